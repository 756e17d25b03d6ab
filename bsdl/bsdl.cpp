#include "bsdl.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>

namespace bsdl {

namespace {

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

std::string lower(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return u;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (std::toupper(static_cast<unsigned char>(a[k])) != std::toupper(static_cast<unsigned char>(b[k]))) return false;
    return true;
}

// A character of the file as a message may show it: printable ASCII as it
// is, anything else by its byte value, so that no control character of a
// hostile file reaches the terminal.
std::string shown(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) return std::string(1, c);
    return "byte " + std::to_string(b);
}

// How often the cancellation check is asked: every this many tokens, string
// items, cells or pins. A 4 MiB file has under two million of them, read in
// well under a second, so a check is never more than a few milliseconds away.
constexpr unsigned kPollEvery = 4096;

// --- The file's tokens -------------------------------------------------------

enum class Kind : std::uint8_t { word, string, punct };

struct Token {
    Kind kind;
    std::string text;  // a word as written, a string's contents, one punctuation character
    int line;
    bool is(std::string_view word) const { return kind == Kind::word && same_word(text, word); }
    bool punct(char c) const { return kind == Kind::punct && text.size() == 1 && text[0] == c; }
    // As a message may quote it: a string's contents are not repeated.
    std::string quoted() const { return kind == Kind::string ? "a string" : "'" + text + "'"; }
};

class Reader {
public:
    Reader(std::string_view text, std::string file, const CancelCheck& cancel)
        : text_(text), file_(std::move(file)), cancel_(cancel) {}

    [[noreturn]] void fail(int line, const std::string& what) const { throw ParseError(file_, line, what); }

    // Counts one step of the reading and, on the first and then every
    // kPollEvery-th, asks the caller whether to go on.
    void poll() const {
        if (cancel_ && steps_++ % kPollEvery == 0 && cancel_()) throw Cancelled(file_);
    }

    // Lines end in LF, CR LF or a lone CR (old Mac files). A UTF-8 byte-order
    // mark at the start is passed over; so is a first line that begins with
    // '!', the stamp that board-test systems' libraries put before the file
    // proper (noted in `notes`).
    std::vector<Token> tokens(std::vector<std::string>& notes) {
        std::vector<Token> out;
        int line = 1;
        std::size_t i = 0;
        const std::size_t n = text_.size();
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
        if (i < n && text_[i] == '!') {
            while (i < n && text_[i] != '\n' && text_[i] != '\r') ++i;
            notes.push_back("line 1: a test-system stamp line, ignored");
        }
        while (i < n) {
            poll();
            const char c = text_[i];
            if (c == '\n' || c == '\r') {
                ++line;
                ++i;
                if (c == '\r' && i < n && text_[i] == '\n') ++i;
            } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
                ++i;
            } else if (c == '-' && i + 1 < n && text_[i + 1] == '-') {
                while (i < n && text_[i] != '\n' && text_[i] != '\r') ++i;
            } else if (c == '"') {
                std::string s;
                ++i;
                for (;;) {
                    if (i >= n || text_[i] == '\n' || text_[i] == '\r') fail(line, "a string without its closing quote");
                    const auto b = static_cast<unsigned char>(text_[i]);
                    if ((b < 0x20 && b != '\t') || b == 0x7F)
                        fail(line, "a control character in a string (byte " + std::to_string(b) + ")");
                    if (text_[i] == '"') {
                        if (i + 1 < text_.size() && text_[i + 1] == '"') {
                            s += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    s += text_[i++];
                }
                out.push_back({Kind::string, std::move(s), line});
            } else if (word_char(c)) {
                const std::size_t from = i;
                // Numbers such as 1.0e6 stay one word.
                while (i < text_.size() && (word_char(text_[i]) ||
                                            (text_[i] == '.' && std::isdigit(static_cast<unsigned char>(text_[from])) &&
                                             i + 1 < text_.size() &&
                                             std::isdigit(static_cast<unsigned char>(text_[i + 1])))))
                    ++i;
                if (i - from > kMaxNameChars) fail(line, "a name longer than " + std::to_string(kMaxNameChars) + " characters");
                out.push_back({Kind::word, std::string(text_.substr(from, i - from)), line});
            } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
                fail(line, "a character that has no place in a BSDL file (byte " + std::to_string(static_cast<unsigned char>(c)) + ")");
            } else {
                out.push_back({Kind::punct, std::string(1, c), line});
                ++i;
            }
        }
        return out;
    }

private:
    std::string_view text_;
    std::string file_;
    const CancelCheck& cancel_;
    mutable unsigned steps_ = 0;
};

// Statements: the tokens up to each ';' outside parentheses.
std::vector<std::vector<Token>> statements(std::vector<Token> tokens, const Reader& r) {
    std::vector<std::vector<Token>> out;
    std::vector<Token> current;
    int depth = 0;
    int opened_at = 0;
    for (Token& t : tokens) {
        r.poll();
        if (t.punct('(')) {
            if (++depth > kMaxNesting) r.fail(t.line, "parentheses nested deeper than " + std::to_string(kMaxNesting));
            if (depth == 1) opened_at = t.line;
        } else if (t.punct(')')) {
            if (--depth < 0) r.fail(t.line, "a ')' without its '('");
        }
        if (t.punct(';') && depth == 0) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(std::move(t));
        }
    }
    if (depth > 0) r.fail(opened_at, "a '(' that is never closed");
    if (!current.empty()) r.fail(current.front().line, "a statement without its closing ';'");
    return out;
}

// A string value made of "..." & "..." parts, with the line each part began on.
struct Text {
    std::string s;
    std::vector<std::pair<std::size_t, int>> starts;  // offset in s, line; offsets rising
    // The line of the part that holds `offset`: the last part starting at or
    // before it, found by halving (a register may come in 200,000 parts).
    int line_at(std::size_t offset) const {
        if (starts.empty()) return 0;
        const auto after = std::upper_bound(starts.begin(), starts.end(), offset,
                                            [](std::size_t o, const std::pair<std::size_t, int>& p) { return o < p.first; });
        return after == starts.begin() ? starts.front().second : std::prev(after)->second;
    }
};

// --- The words inside a string value ----------------------------------------

struct Item {
    std::string text;  // a word, or one punctuation character
    bool word;
    int line;
};

class Items {
public:
    Items(const Text& t, const Reader& r, std::string what) : r_(r), what_(std::move(what)) {
        std::size_t i = 0;
        const std::string& s = t.s;
        while (i < s.size()) {
            r.poll();
            const char c = s[i];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (word_char(c)) {
                const std::size_t from = i;
                while (i < s.size() && word_char(s[i])) ++i;
                if (i - from > kMaxNameChars)
                    r.fail(t.line_at(from), what_ + ": a name longer than " + std::to_string(kMaxNameChars) + " characters");
                items_.push_back({s.substr(from, i - from), true, t.line_at(from)});
            } else {
                items_.push_back({std::string(1, c), false, t.line_at(i)});
                ++i;
            }
        }
        end_line_ = t.line_at(s.size());
    }
    bool done() const { return at_ >= items_.size(); }
    int line() const { return done() ? end_line_ : items_[at_].line; }
    bool peek(char c) const { return !done() && !items_[at_].word && items_[at_].text[0] == c; }
    bool take(char c) {
        if (!peek(c)) return false;
        ++at_;
        return true;
    }
    void expect(char c) {
        if (!take(c))
            r_.fail(line(), what_ + ": '" + std::string(1, c) + "' expected" + found());
    }
    std::string word(const char* what) {
        if (done() || !items_[at_].word) r_.fail(line(), what_ + ": " + what + " expected" + found());
        return items_[at_++].text;
    }
    [[noreturn]] void fail(const std::string& what) const { r_.fail(line(), what_ + ": " + what); }

private:
    std::string found() const {
        if (done()) return ", found the end of the string";
        const std::string& t = items_[at_].text;
        return items_[at_].word ? ", found '" + t + "'" : ", found '" + shown(t[0]) + "'";
    }
    const Reader& r_;
    std::string what_;
    std::vector<Item> items_;
    std::size_t at_ = 0;
    int end_line_ = 0;
};

int to_int(const std::string& text, int low, int high, int line, const Reader& r, const std::string& what) {
    bool digits = !text.empty() && text.size() <= 9;
    for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    const long v = digits ? std::stol(text) : -1;
    if (!digits || v < low || v > high)
        r.fail(line, what + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                         ", not '" + text + "'");
    return static_cast<int>(v);
}

std::string bit_pattern(const std::string& text, std::size_t length, int line, const Reader& r, const std::string& what) {
    std::string p = upper(text);
    for (char c : p)
        if (c != '0' && c != '1' && c != 'X') r.fail(line, what + " '" + text + "' is not made of 0, 1 and X");
    if (p.size() != length)
        r.fail(line, what + " '" + text + "' has " + std::to_string(p.size()) + " bits, not " + std::to_string(length));
    return p;
}

// --- The parser ---------------------------------------------------------------

class Parser {
public:
    Parser(std::string_view text, const std::string& file, const CancelCheck& cancel) : r_(text, file, cancel) {
        d_.file = file;
    }

    Description run(std::string_view text) {
        r_.poll();
        if (text.size() > kMaxFileBytes)
            r_.fail(1, "the file is larger than " + std::to_string(kMaxFileBytes) + " bytes");
        for (const auto& st : statements(r_.tokens(d_.notes), r_)) statement(st);
        finish();
        return std::move(d_);
    }

private:
    void statement(const std::vector<Token>& st) {
        const Token& first = st.front();
        if (!entity_line_) before_entity(st);
        if (first.is("entity")) {
            if (entity_line_) r_.fail(first.line, "a second entity; a file describes one");
            if (st.size() < 3 || st[1].kind != Kind::word || !st[2].is("is"))
                r_.fail(first.line, "'entity NAME is' expected");
            d_.entity = st[1].text;
            entity_line_ = first.line;
            clauses(st, 3);
        } else if (first.is("generic") || first.is("port")) {
            if (!entity_line_) r_.fail(first.line, "a " + lower(first.text) + " clause outside an entity");
            clauses(st, 0);
        } else if (first.is("attribute")) {
            attribute(st);
        } else if (first.is("constant")) {
            constant(st);
        }
        // Everything else (use clauses, the end of the entity, other
        // declarations) says nothing the bench needs.
    }

    // Before the entity a file holds comments, context clauses (library, use)
    // and perhaps a package; text that cannot begin a statement there, or
    // that runs into the entity's own first words, is not BSDL and is refused
    // where it stands rather than swallowed with the entity's statement.
    void before_entity(const std::vector<Token>& st) {
        const Token& first = st.front();
        const bool starts_a_statement = first.kind == Kind::word && std::isalpha(static_cast<unsigned char>(first.text[0]));
        bool runs_into_entity = false;
        for (std::size_t k = 1; k + 2 < st.size() && !runs_into_entity; ++k)
            runs_into_entity = st[k].is("entity") && st[k + 1].kind == Kind::word && st[k + 2].is("is");
        if (!starts_a_statement || runs_into_entity)
            r_.fail(first.line, "text that is not BSDL before the entity (" + first.quoted() + ")");
    }

    // "generic (...)" and "port (...)" from token `from` of an entity statement.
    void clauses(const std::vector<Token>& st, std::size_t from) {
        for (std::size_t i = from; i < st.size(); ++i) {
            if (!(st[i].is("generic") || st[i].is("port"))) continue;
            if (i + 1 >= st.size() || !st[i + 1].punct('(')) r_.fail(st[i].line, "'(' expected after " + st[i].text);
            std::size_t end = i + 2;
            for (int depth = 1; end < st.size(); ++end) {
                if (st[end].punct('(')) ++depth;
                if (st[end].punct(')') && --depth == 0) break;
            }
            if (end >= st.size()) r_.fail(st[i].line, "the " + lower(st[i].text) + " clause is not closed");
            std::vector<Token> inner(st.begin() + static_cast<long>(i) + 2, st.begin() + static_cast<long>(end));
            if (st[i].is("port"))
                port_clause(inner, st[i].line);
            else
                generic_clause(inner);
            i = end;
        }
    }

    void generic_clause(const std::vector<Token>& inner) {
        for (std::size_t i = 0; i + 1 < inner.size(); ++i)
            if (inner[i].is("PHYSICAL_PIN_MAP"))
                for (std::size_t k = i + 1; k < inner.size() && !inner[k].punct(';'); ++k)
                    if (inner[k].kind == Kind::string) default_map_ = upper(inner[k].text);
    }

    void port_clause(const std::vector<Token>& inner, int line) {
        if (port_line_) r_.fail(line, "a second port clause");
        port_line_ = line;
        std::size_t i = 0;
        while (i < inner.size()) {
            std::vector<std::string> names;
            const int at = inner[i].line;
            for (;;) {
                if (i >= inner.size() || inner[i].kind != Kind::word) r_.fail(at, "port clause: a port name expected");
                names.push_back(inner[i++].text);
                if (i < inner.size() && inner[i].punct(',')) {
                    ++i;
                    continue;
                }
                break;
            }
            if (i >= inner.size() || !inner[i].punct(':')) r_.fail(at, "port clause: ':' expected after the names");
            ++i;
            if (i >= inner.size() || inner[i].kind != Kind::word) r_.fail(at, "port clause: the mode expected");
            const std::string mode = lower(inner[i++].text);
            if (mode != "in" && mode != "out" && mode != "inout" && mode != "buffer" && mode != "linkage")
                r_.fail(at, "port clause: '" + mode + "' is not a mode (in, out, inout, buffer, linkage)");
            if (i >= inner.size() || inner[i].kind != Kind::word) r_.fail(at, "port clause: the type expected");
            Port p;
            p.mode = mode;
            p.type = lower(inner[i].text);
            const bool vector_type = port_type(p, inner[i].line);
            ++i;
            const bool ranged = i < inner.size() && inner[i].punct('(');
            if (ranged != vector_type)
                r_.fail(at, "port clause: " + (vector_type ? "a " + p.type + " needs its range" : p.type + " takes no range"));
            if (ranged) {
                if (i + 4 >= inner.size() || inner[i + 1].kind != Kind::word || inner[i + 3].kind != Kind::word ||
                    !inner[i + 4].punct(')') || !(inner[i + 2].is("to") || inner[i + 2].is("downto")))
                    r_.fail(at, "port clause: a range is (LOW to HIGH) or (HIGH downto LOW)");
                p.vector = true;
                p.left = to_int(inner[i + 1].text, 0, kMaxBoundaryLength, at, r_, "a port index");
                p.right = to_int(inner[i + 3].text, 0, kMaxBoundaryLength, at, r_, "a port index");
                if (inner[i + 2].is("to") ? p.left > p.right : p.left < p.right)
                    r_.fail(at, "port clause: the range (" + inner[i + 1].text + " " + inner[i + 2].text + " " +
                                    inner[i + 3].text + ") is empty");
                i += 5;
            }
            if (i < inner.size()) {
                if (!inner[i].punct(';')) r_.fail(inner[i].line, "port clause: ';' expected, found " + inner[i].quoted());
                ++i;
            }
            for (const std::string& n : names) {
                if (!port_index_.emplace(upper(n), d_.ports.size()).second) r_.fail(at, "port '" + n + "' declared twice");
                if (d_.ports.size() >= kMaxPorts) r_.fail(at, "more than " + std::to_string(kMaxPorts) + " ports");
                p.name = n;
                d_.ports.push_back(p);
            }
        }
    }

    // The port types of the standard's packages: bit and bit_vector for any
    // mode, and for linkage ports (power, ground, references, pins the
    // boundary register does not reach) the linkage types, each with its
    // vector form. Answers whether the type is a vector type.
    bool port_type(const Port& p, int line) const {
        static const std::set<std::string> kLinkage{"power_0",       "power_pos",      "power_neg",
                                                    "vref_in",       "vref_out",       "linkage_in",
                                                    "linkage_out",   "linkage_inout",  "linkage_buffer",
                                                    "linkage_mechanical"};
        if (p.type == "bit") return false;
        if (p.type == "bit_vector") return true;
        const bool vector = p.type.size() > 7 && p.type.compare(p.type.size() - 7, 7, "_vector") == 0;
        const std::string base = vector ? p.type.substr(0, p.type.size() - 7) : p.type;
        if (!kLinkage.count(base))
            r_.fail(line, "port clause: '" + p.type + "' is not a port type (bit, bit_vector, or a linkage type such as "
                                                     "power_0 for a linkage port)");
        if (p.mode != "linkage") r_.fail(line, "port clause: " + p.type + " is a type for linkage ports, not " + p.mode);
        return vector;
    }

    // The port a cell or pin names (upper case), or nullptr.
    const Port* port_named(const std::string& upper_name) const {
        const auto it = port_index_.find(upper_name);
        return it == port_index_.end() ? nullptr : &d_.ports[it->second];
    }

    // "..." & "..." from token `i` to the end of the statement.
    Text string_value(const std::vector<Token>& st, std::size_t i, const std::string& what) {
        Text t;
        const int line = st[std::min(i, st.size() - 1)].line;
        for (;;) {
            if (i >= st.size() || st[i].kind != Kind::string) r_.fail(i < st.size() ? st[i].line : line, what + ": a string expected");
            t.starts.push_back({t.s.size(), st[i].line});
            t.s += st[i].text;
            t.s += ' ';  // parts are separate words: "...1" & "2..." is not "12"
            if (t.s.size() > kMaxFileBytes) r_.fail(st[i].line, what + ": too long");
            ++i;
            if (i == st.size()) return t;
            if (!st[i].punct('&')) r_.fail(st[i].line, what + ": '&' or ';' expected, found " + st[i].quoted());
            ++i;
        }
    }

    void constant(const std::vector<Token>& st) {
        // constant NAME : PIN_MAP_STRING := "..." & ...;
        if (st.size() < 6 || st[1].kind != Kind::word || !st[2].punct(':') || !st[3].is("PIN_MAP_STRING")) return;
        if (!st[4].punct(':') || !st[5].punct('=')) r_.fail(st[0].line, "constant " + st[1].text + ": ':=' expected");
        maps_.push_back({upper(st[1].text), string_value(st, 6, "PIN_MAP_STRING " + st[1].text)});
    }

    void attribute(const std::vector<Token>& st) {
        // attribute NAME of TARGET : CLASS is VALUE;
        if (st.size() < 2 || st[1].kind != Kind::word) r_.fail(st[0].line, "attribute: a name expected");
        if (st.size() < 3 || !st[2].is("of")) return;  // a declaration, not a value
        const std::string name = upper(st[1].text);
        const int line = st[1].line;
        std::size_t i = 3;
        while (i < st.size() && !st[i].is("is")) ++i;
        if (i >= st.size()) r_.fail(line, "attribute " + name + ": 'is' expected");
        ++i;
        if (i >= st.size()) r_.fail(line, "attribute " + name + ": a value expected");
        const bool ours = name == "INSTRUCTION_LENGTH" || name == "INSTRUCTION_OPCODE" ||
                          name == "INSTRUCTION_CAPTURE" || name == "IDCODE_REGISTER" || name == "BOUNDARY_LENGTH" ||
                          name == "BOUNDARY_REGISTER" || name == "REGISTER_ACCESS";
        if (!ours) return;
        if (!given_.insert(name).second) r_.fail(line, "attribute " + name + " given twice");
        if (name == "INSTRUCTION_LENGTH" || name == "BOUNDARY_LENGTH") {
            if (i + 1 != st.size() || st[i].kind != Kind::word) r_.fail(line, name + ": a whole number expected");
            if (name == "INSTRUCTION_LENGTH")
                d_.instruction_length = to_int(st[i].text, 2, kMaxInstructionLength, line, r_, name);
            else
                d_.boundary_length = to_int(st[i].text, 1, kMaxBoundaryLength, line, r_, name);
            return;
        }
        raw_[name] = {string_value(st, i, name), line};
    }

    struct Raw {
        Text text;
        int line = 0;
    };

    // REGISTER_ACCESS: "NAME[LENGTH] (INSTRUCTION, ...), ..."; the length
    // only for registers other than the standard's four, whose lengths are
    // known. Every instruction named must be one of INSTRUCTION_OPCODE's.
    void register_access(const Raw& raw) {
        Items it(raw.text, r_, "REGISTER_ACCESS");
        std::set<std::string> names;
        while (!it.done()) {
            r_.poll();
            RegisterAccess reg;
            const int at = it.line();
            reg.name = upper(it.word("a register name"));
            if (!names.insert(reg.name).second) r_.fail(at, "REGISTER_ACCESS: " + reg.name + " given twice");
            if (d_.registers.size() >= kMaxInstructions) r_.fail(at, "REGISTER_ACCESS: too many registers");
            const bool standard = reg.name == "BOUNDARY" || reg.name == "BYPASS" || reg.name == "DEVICE_ID" ||
                                  reg.name == "USERCODE";
            if (it.take('[')) {
                reg.length = to_int(it.word("a register length"), 1, kMaxRegisterLength, at, r_,
                                    "REGISTER_ACCESS " + reg.name);
                it.expect(']');
            } else if (!standard) {
                r_.fail(at, "REGISTER_ACCESS: " + reg.name + " needs its length, as " + reg.name + "[LENGTH]");
            }
            const int known = reg.name == "BYPASS" ? 1 : reg.name == "BOUNDARY" ? d_.boundary_length
                              : standard ? 32 : reg.length;
            if (standard && reg.length && reg.length != known && !(reg.name == "BOUNDARY" && known == 0))
                r_.fail(at, "REGISTER_ACCESS: " + reg.name + " is " + std::to_string(known) + " bits, not " +
                                std::to_string(reg.length));
            if (!reg.length) reg.length = known;
            it.expect('(');
            do {
                const std::string ins = upper(it.word("an instruction name"));
                if (!d_.instruction(ins))
                    r_.fail(at, "REGISTER_ACCESS: " + reg.name + " names " + ins + ", which INSTRUCTION_OPCODE lacks");
                reg.instructions.push_back(ins);
            } while (it.take(','));
            it.expect(')');
            d_.registers.push_back(std::move(reg));
            if (!it.done()) it.expect(',');
        }
    }

    void opcodes(const Raw& raw) {
        Items it(raw.text, r_, "INSTRUCTION_OPCODE");
        std::set<std::string> names;
        while (!it.done()) {
            r_.poll();
            Instruction ins;
            const int at = it.line();
            ins.name = upper(it.word("an instruction name"));
            if (!names.insert(ins.name).second) r_.fail(at, "INSTRUCTION_OPCODE: " + ins.name + " given twice");
            if (d_.instructions.size() >= kMaxInstructions)
                r_.fail(at, "INSTRUCTION_OPCODE: more than " + std::to_string(kMaxInstructions) + " instructions");
            it.expect('(');
            do {
                const int l = it.line();
                const std::string p = it.word("an opcode");
                if (ins.opcodes.size() >= kMaxInstructions) r_.fail(l, "INSTRUCTION_OPCODE: too many opcodes for " + ins.name);
                ins.opcodes.push_back(bit_pattern(p, static_cast<std::size_t>(d_.instruction_length), l, r_,
                                                  "INSTRUCTION_OPCODE: the opcode of " + ins.name));
            } while (it.take(','));
            it.expect(')');
            d_.instructions.push_back(std::move(ins));
            if (!it.done()) it.expect(',');
        }
    }

    void boundary(const Raw& raw) {
        Items it(raw.text, r_, "BOUNDARY_REGISTER");
        const auto length = static_cast<std::size_t>(d_.boundary_length);
        d_.cells.assign(length, Cell{});
        std::vector<int> line_of(length, 0);  // where each cell was first given; 0: not yet
        while (!it.done()) {
            r_.poll();
            Cell c;
            const int at = it.line();
            c.number = to_int(it.word("a cell number"), 0, d_.boundary_length - 1, at, r_,
                              "BOUNDARY_REGISTER: a cell number (BOUNDARY_LENGTH " + std::to_string(d_.boundary_length) + ")");
            it.expect('(');
            c.cell = it.word("a cell name");
            it.expect(',');
            const int port_line = it.line();
            if (it.take('*')) {
                c.port = "*";
            } else {
                const std::string port = it.word("a port or '*'");
                c.port = upper(port);
                if (it.take('(')) {
                    const int l = it.line();
                    const int index = to_int(it.word("a port index"), 0, kMaxBoundaryLength, l, r_, "a port index");
                    it.expect(')');
                    c.port += "(" + std::to_string(index) + ")";
                }
                check_element(c.port, port_line, "BOUNDARY_REGISTER: cell " + std::to_string(c.number));
            }
            it.expect(',');
            const int function_line = it.line();
            c.function = lower(it.word("a cell function"));
            static const std::set<std::string> kFunctions{"input", "output2", "output3", "control", "controlr",
                                                          "internal", "bidir", "clock", "observe_only"};
            if (!kFunctions.count(c.function))
                r_.fail(function_line, "BOUNDARY_REGISTER: cell " + std::to_string(c.number) + ": '" + c.function +
                                "' is not a cell function");
            it.expect(',');
            const int safe_line = it.line();
            c.safe = safe_bit(it.word("a safe value"), safe_line);
            if (it.take(',')) {
                const int l = it.line();
                c.ccell = to_int(it.word("a control cell"), 0, d_.boundary_length - 1, l, r_,
                                 "BOUNDARY_REGISTER: the control cell of cell " + std::to_string(c.number));
                it.expect(',');
                c.disval = safe_bit(it.word("a disable value"), l);
                if (it.take(',')) {
                    c.rslt = upper(it.word("a disable result"));
                    static const std::set<std::string> kResults{"Z", "WEAK0", "WEAK1", "PULL0", "PULL1", "KEEPER"};
                    if (!kResults.count(c.rslt)) r_.fail(l, "BOUNDARY_REGISTER: '" + c.rslt + "' is not a disable result");
                }
            }
            it.expect(')');
            const auto k = static_cast<std::size_t>(c.number);
            if (line_of[k])
                merge(d_.cells[k], std::move(c), at);
            else
                d_.cells[k] = std::move(c);
            if (!line_of[k]) line_of[k] = at;
            if (!it.done()) it.expect(',');
        }
        for (std::size_t k = 0; k < length; ++k)
            if (!line_of[k])
                r_.fail(raw.line, "BOUNDARY_REGISTER: cell " + std::to_string(k) + " of the " +
                                      std::to_string(d_.boundary_length) + " (BOUNDARY_LENGTH) is missing");
        for (std::size_t k = 0; k < length; ++k) {
            const Cell& c = d_.cells[k];
            if (c.ccell >= 0 && !d_.cells[static_cast<std::size_t>(c.ccell)].is_control())
                r_.fail(line_of[k], "BOUNDARY_REGISTER: cell " + std::to_string(c.number) + " names cell " +
                                        std::to_string(c.ccell) + " as its control cell, which is not a control cell");
        }
    }

    // A cell number given a second time. The one description a register may
    // give twice is a merged cell: one entry with the data function (the
    // pin's input, output or bidir cell, which stays the cell) and one with
    // control or controlr and no port, both of the same cell design. Every
    // other repeat is refused.
    void merge(Cell& kept, Cell&& again, int line) {
        static const std::set<std::string> kData{"input", "clock", "observe_only", "output2", "output3", "bidir"};
        auto controls = [](const Cell& c) { return c.function == "control" || c.function == "controlr"; };
        const std::string what = "BOUNDARY_REGISTER: cell " + std::to_string(kept.number) + " given twice";
        if (kept.merged_control) r_.fail(line, what + " already, as a data and a control cell; a third time is one too many");
        const bool kept_controls = controls(kept);
        if (kept_controls == controls(again))
            r_.fail(line, what + " (a cell given twice must be once a data cell and once a control cell)");
        Cell& data = kept_controls ? again : kept;
        const Cell& control = kept_controls ? kept : again;
        if (!kData.count(data.function))
            r_.fail(line, what + ": " + (std::string("aeiou").find(data.function[0]) != std::string::npos ? "an " : "a ") +
                              data.function + " cell cannot also be a control cell");
        if (control.port != "*")
            r_.fail(line, what + ": its control description names a port (" + control.port + "); it takes '*'");
        if (!same_word(data.cell, control.cell))
            r_.fail(line, what + " as two cell designs (" + data.cell + ", " + control.cell + "); a merged cell is one");
        data.merged_control = true;
        data.control_function = control.function;
        data.control_safe = control.safe;
        if (kept_controls) kept = std::move(data);
    }

    char safe_bit(const std::string& w, int line) {
        const std::string u = upper(w);
        if (u != "0" && u != "1" && u != "X") r_.fail(line, "BOUNDARY_REGISTER: '" + w + "' is not 0, 1 or X");
        return u[0];
    }

    // A port element NAME or NAME(INDEX) that the port clause declares.
    void check_element(const std::string& element, int line, const std::string& what) {
        const std::size_t paren = element.find('(');
        const std::string name = element.substr(0, paren);
        const Port* p = port_named(name);
        if (!p) r_.fail(line, what + " names port " + name + ", which the entity does not declare");
        if ((paren != std::string::npos) != p->vector)
            r_.fail(line, what + ": port " + name + (p->vector ? " is a vector and needs an index" : " is not a vector"));
        if (paren != std::string::npos) {
            const int index = std::stoi(element.substr(paren + 1));
            if (index < std::min(p->left, p->right) || index > std::max(p->left, p->right))
                r_.fail(line, what + ": " + element + " is outside the port's range");
        }
    }

    void pin_map() {
        if (maps_.empty()) return;
        auto chosen = maps_.begin();
        for (auto m = maps_.begin(); m != maps_.end(); ++m)
            if (m->first == default_map_) chosen = m;
        d_.pin_map_name = chosen->first;
        Items it(chosen->second, r_, "PIN_MAP_STRING " + chosen->first);
        std::set<std::string> named;
        while (!it.done()) {
            r_.poll();
            const int at = it.line();
            const std::string port = upper(it.word("a port name"));
            it.expect(':');
            const Port* p = port_named(port);
            if (!p) it.fail("port " + port + " is not declared by the entity");
            if (!named.insert(port).second) it.fail("port " + port + " mapped twice");
            std::vector<std::string> pins;
            if (it.take('(')) {
                do pins.push_back(it.word("a pin"));
                while (it.take(','));
                it.expect(')');
            } else {
                pins.push_back(it.word("a pin"));
            }
            if (p->vector) {
                const std::vector<int> indexes = p->indexes();
                if (pins.size() != indexes.size())
                    r_.fail(at, "PIN_MAP_STRING " + chosen->first + ": port " + port + " has " +
                                    std::to_string(indexes.size()) + " elements, the map gives " +
                                    std::to_string(pins.size()) + " pins");
                for (std::size_t k = 0; k < pins.size(); ++k)
                    d_.pins.push_back({port + "(" + std::to_string(indexes[k]) + ")", pins[k]});
            } else {
                if (pins.size() != 1) r_.fail(at, "PIN_MAP_STRING " + chosen->first + ": port " + port + " is one pin");
                d_.pins.push_back({port, pins[0]});
            }
            if (!it.done()) it.expect(',');
        }
    }

    void finish() {
        if (!entity_line_) r_.fail(1, "no entity: not a BSDL file");
        auto need = [&](const char* name) {
            if (!given_.count(name)) r_.fail(entity_line_, "entity " + d_.entity + ": attribute " + name + " is missing");
        };
        need("INSTRUCTION_LENGTH");
        need("INSTRUCTION_OPCODE");
        need("INSTRUCTION_CAPTURE");
        opcodes(raw_["INSTRUCTION_OPCODE"]);
        if (!d_.instruction("BYPASS"))
            r_.fail(raw_["INSTRUCTION_OPCODE"].line, "INSTRUCTION_OPCODE: BYPASS, which every device has, is missing");
        {
            const Raw& raw = raw_["INSTRUCTION_CAPTURE"];
            Items it(raw.text, r_, "INSTRUCTION_CAPTURE");
            const int at = it.line();
            d_.instruction_capture = bit_pattern(it.word("the capture pattern"),
                                                 static_cast<std::size_t>(d_.instruction_length), at, r_, "INSTRUCTION_CAPTURE");
            if (!it.done()) it.fail("one pattern expected");
            const std::string& c = d_.instruction_capture;
            if (c[c.size() - 1] == '0' || c[c.size() - 2] == '1')
                r_.fail(at, "INSTRUCTION_CAPTURE '" + c + "' does not end in 01, as every instruction register's capture does");
        }
        if (given_.count("IDCODE_REGISTER")) {
            const Raw& raw = raw_["IDCODE_REGISTER"];
            // Alternatives may be listed with commas; the words of one
            // pattern may be split over several strings.
            std::string current;
            int at = raw.line;
            Items it(raw.text, r_, "IDCODE_REGISTER");
            auto close = [&] {
                const std::string p = bit_pattern(current, 32, at, r_, "IDCODE_REGISTER");
                if (p[31] != '1') r_.fail(at, "IDCODE_REGISTER '" + p + "' does not end in 1, as every IDCODE does");
                if (d_.idcodes.size() >= kMaxInstructions) r_.fail(at, "IDCODE_REGISTER: too many patterns");
                d_.idcodes.push_back(p);
                current.clear();
            };
            while (!it.done()) {
                if (current.empty()) at = it.line();
                if (it.take(',')) {
                    close();
                    continue;
                }
                current += it.word("an IDCODE pattern");
                if (current.size() > 64) it.fail("a pattern longer than 32 bits");
            }
            close();
        }
        if (given_.count("BOUNDARY_LENGTH") != given_.count("BOUNDARY_REGISTER"))
            r_.fail(entity_line_, std::string("entity ") + d_.entity + ": " +
                                      (given_.count("BOUNDARY_LENGTH") ? "BOUNDARY_REGISTER" : "BOUNDARY_LENGTH") +
                                      " is missing beside the other");
        if (given_.count("BOUNDARY_REGISTER")) boundary(raw_["BOUNDARY_REGISTER"]);
        if (given_.count("REGISTER_ACCESS")) register_access(raw_["REGISTER_ACCESS"]);
        pin_map();
    }

    Reader r_;
    Description d_;
    int entity_line_ = 0;
    int port_line_ = 0;
    std::unordered_map<std::string, std::size_t> port_index_;  // upper-case name -> index in d_.ports
    std::set<std::string> given_;
    std::map<std::string, Raw> raw_;
    std::string default_map_;
    std::vector<std::pair<std::string, Text>> maps_;
};

}  // namespace

std::vector<int> Port::indexes() const {
    std::vector<int> v;
    if (!vector) return v;
    if (left <= right)
        for (int k = left; k <= right; ++k) v.push_back(k);
    else
        for (int k = left; k >= right; --k) v.push_back(k);
    return v;
}

const Instruction* Description::instruction(std::string_view name) const {
    const std::string u = upper(name);
    for (const Instruction& i : instructions)
        if (i.name == u) return &i;
    return nullptr;
}

std::optional<std::uint64_t> Description::opcode(std::string_view name) const {
    const Instruction* i = instruction(name);
    if (!i || i->opcodes.empty()) return std::nullopt;
    return pattern_bits(i->opcodes.front()).value;
}

Pattern pattern_bits(const std::string& pattern) {
    Pattern p;
    const std::size_t n = std::min<std::size_t>(pattern.size(), 64);
    for (std::size_t k = 0; k < n; ++k) {
        const char c = pattern[pattern.size() - 1 - k];
        if (c == '1') p.value |= std::uint64_t{1} << k;
        if (c != 'X' && c != 'x') p.care |= std::uint64_t{1} << k;
    }
    return p;
}

bool Description::matches_idcode(std::uint32_t idcode) const {
    for (const std::string& pattern : idcodes) {
        const Pattern p = pattern_bits(pattern);
        if (((idcode ^ p.value) & p.care) == 0) return true;
    }
    return false;
}

std::string Description::pin_of(const std::string& element) const {
    for (const auto& [e, pin] : pins)
        if (e == element) return pin;
    return {};
}

Description parse(std::string_view text, const std::string& file, const CancelCheck& cancel) {
    Parser p(text, file, cancel);
    return p.run(text);
}

}  // namespace bsdl
