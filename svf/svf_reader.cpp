// The SVF reader (Serial Vector Format, revision E). One pass
// over the text, statement by statement: no token list of the whole file,
// each hex value read once into its bits.
#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "read_support.h"
#include "svf.h"

namespace svf {

namespace {

bool same_word(std::string_view a, std::string_view upper) {
    if (a.size() != upper.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (std::toupper(static_cast<unsigned char>(a[k])) != upper[k]) return false;
    return true;
}

bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '+' || c == '-';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class Kind : std::uint8_t { word, value, semicolon, end };

struct Token {
    Kind kind = Kind::end;
    std::string_view text;  // a word, or what stands between '(' and ')'
    std::uint64_t line = 0;
};

// What SIR, SDR, HIR, HDR, TIR and TDR each carry over to their next
// statement of the same kind (rev. E): TDI, MASK and SMASK when the length
// is unchanged; TDO never.
struct Carried {
    std::uint64_t length = 0;
    Bits tdi, mask, smask;
};

// One part of a scan as its statement gives it.
struct Part {
    Bits tdi;
    std::optional<Bits> tdo;
    Bits mask, smask;
};

class Reader {
public:
    Reader(std::string_view text, const std::string& file) : t_(text), file_(file), budget_(text.size()) {}

    Program read() {
        if (t_.size() > kMaxFileBytes)
            fail(1, "the file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB");
        Program p;
        p.file = file_;
        p.format = Format::svf;
        for (;;) {
            const Token cmd = next();
            if (cmd.kind == Kind::end) break;
            if (cmd.kind != Kind::word) fail(cmd.line, "a statement must begin with its command");
            statement(cmd, p);
        }
        return p;
    }

private:
    [[noreturn]] void fail(std::uint64_t line, const std::string& what) const {
        throw ParseError(file_ + ":" + std::to_string(line) + ": " + what, line);
    }

    // --- Tokens --------------------------------------------------------------

    Token next() {
        const std::size_t n = t_.size();
        while (i_ < n) {
            const char c = t_[i_];
            if (c == '\n') {
                ++line_;
                ++i_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++i_;
            } else if (c == '!' || (c == '/' && i_ + 1 < n && t_[i_ + 1] == '/')) {
                const void* nl = std::memchr(t_.data() + i_, '\n', n - i_);
                i_ = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - t_.data()) : n;
            } else {
                break;
            }
        }
        if (i_ >= n) return {Kind::end, {}, line_};
        const char c = t_[i_];
        if (c == ';') {
            ++i_;
            return {Kind::semicolon, {}, line_};
        }
        if (c == '(') {
            const std::size_t from = i_ + 1;
            const void* close = std::memchr(t_.data() + from, ')', n - from);
            if (!close) fail(line_, "a '(' that is never closed");
            const std::size_t to = static_cast<std::size_t>(static_cast<const char*>(close) - t_.data());
            Token tok{Kind::value, t_.substr(from, to - from), line_};
            line_ += static_cast<std::uint64_t>(std::count(t_.begin() + static_cast<std::ptrdiff_t>(from),
                                                           t_.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
            i_ = to + 1;
            return tok;
        }
        if (word_char(c)) {
            const std::size_t from = i_;
            while (i_ < n && word_char(t_[i_])) ++i_;
            if (i_ - from > kMaxWordChars)
                fail(line_, "a word longer than " + std::to_string(kMaxWordChars) + " characters");
            return {Kind::word, t_.substr(from, i_ - from), line_};
        }
        if (c == ')') fail(line_, "a ')' without its '('");
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F) fail(line_, "a character that has no place in an SVF file (byte " + std::to_string(b) + ")");
        fail(line_, std::string("an unexpected '") + c + "'");
    }

    Token word(const char* what) {
        const Token tok = next();
        if (tok.kind != Kind::word) fail(tok.line, std::string("expected ") + what);
        return tok;
    }

    void end_of(const Token& cmd) {
        const Token tok = next();
        if (tok.kind == Kind::end) fail(cmd.line, std::string(cmd.text) + " without its closing ';'");
        if (tok.kind != Kind::semicolon) fail(tok.line, "expected ';' to end " + std::string(cmd.text));
    }

    // --- Values --------------------------------------------------------------

    // A real number as rev. E writes them: 100, 1.5, 50021E-6, 1E6.
    double real(const Token& tok, const char* what) {
        const std::string_view s = tok.text;
        const bool starts_right = !s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.');
        double v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (!starts_right || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
            fail(tok.line, std::string(what) + " must be a number, not '" + std::string(s) + "'");
        return v;
    }

    std::uint64_t length(const Token& tok, const char* cmd) {
        std::uint64_t v = 0;
        const std::string_view s = tok.text;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec == std::errc::result_out_of_range || (ec == std::errc() && end == s.data() + s.size() && v > kMaxScanBits))
            fail(tok.line, std::string(cmd) + " length beyond " + std::to_string(kMaxScanBits) + " bits");
        if (ec != std::errc() || end != s.data() + s.size())
            fail(tok.line, std::string(cmd) + " needs its length in bits, not '" + std::string(s) + "'");
        return v;
    }

    Bits allocate(std::uint64_t bits, std::uint64_t line) {
        if (!budget_.take(bits))
            fail(line, "the program's vectors pass " + std::to_string(budget_.limit_mib(t_.size())) +
                           " MiB (64 MiB and 32 bytes for each byte of the file)");
        return Bits::zeros(bits);
    }

    // The hex digits between the parentheses, least significant last; blanks
    // and line ends may stand between them. Zero digits beyond the length are
    // allowed, 1 bits are not.
    Bits hex(const Token& tok, std::uint64_t bits, std::string_view name, std::string_view cmd) {
        Bits b = allocate(bits, tok.line);
        const std::string_view s = tok.text;
        std::uint64_t nibble = 0;
        bool any = false;
        const std::size_t nbytes = b.bytes.size();
        for (std::size_t k = s.size(); k-- > 0;) {
            const char c = s[k];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
            const int v = hex_value(c);
            if (v < 0) {
                const auto at = tok.line + static_cast<std::uint64_t>(std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(k), '\n'));
                fail(at, std::string(name) + " of " + std::string(cmd) + ": '" + c + "' is not a hex digit");
            }
            any = true;
            const std::uint64_t bit = nibble * 4;
            if (v != 0) {
                const unsigned top = static_cast<unsigned>(std::bit_width(static_cast<unsigned>(v)));
                if (bit + top > bits) {
                    const auto at = tok.line + static_cast<std::uint64_t>(std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(k), '\n'));
                    fail(at, std::string(name) + " of " + std::string(cmd) + " has a 1 bit beyond its length of " +
                                 std::to_string(bits) + " bits");
                }
                const std::size_t j = static_cast<std::size_t>(bit >> 3);
                if (j < nbytes) b.bytes[j] = static_cast<std::uint8_t>(b.bytes[j] | (v << (bit & 7)));
            }
            ++nibble;
        }
        if (!any) fail(tok.line, std::string(name) + " of " + std::string(cmd) + " has no hex digits");
        return b;
    }

    Bits copy(const Bits& b, std::uint64_t line) {
        if (!budget_.take(b.length)) allocate(b.length, line);  // fails with the reason
        return b;
    }

    TapState stable(const Token& tok, const char* what) {
        const auto s = state_from_name(tok.text);
        if (!s) fail(tok.line, std::string(what) + ": '" + std::string(tok.text) + "' is no TAP state");
        if (!is_stable(*s))
            fail(tok.line, std::string(what) + ": " + std::string(state_name(*s)) +
                               " is not a stable state (RESET, IDLE, DRPAUSE, IRPAUSE)");
        return *s;
    }

    // --- Statements ----------------------------------------------------------

    void statement(const Token& cmd, Program& p) {
        const std::string_view c = cmd.text;
        if (same_word(c, "SIR")) return scan(cmd, p, Register::ir, 0);
        if (same_word(c, "SDR")) return scan(cmd, p, Register::dr, 1);
        if (same_word(c, "HIR")) return part(cmd, 2);
        if (same_word(c, "HDR")) return part(cmd, 3);
        if (same_word(c, "TIR")) return part(cmd, 4);
        if (same_word(c, "TDR")) return part(cmd, 5);
        if (same_word(c, "ENDIR") || same_word(c, "ENDDR")) {
            const TapState s = stable(word("a stable state"), same_word(c, "ENDIR") ? "ENDIR" : "ENDDR");
            (same_word(c, "ENDIR") ? endir_ : enddr_) = s;
            return end_of(cmd);
        }
        if (same_word(c, "RUNTEST")) return runtest(cmd, p);
        if (same_word(c, "STATE")) return state(cmd, p);
        if (same_word(c, "FREQUENCY")) return frequency(cmd, p);
        if (same_word(c, "TRST")) return trst(cmd, p);
        if (same_word(c, "PIO") || same_word(c, "PIOMAP"))
            fail(cmd.line, "unsupported statement " + std::string(c) + " (parallel vectors are not played)");
        fail(cmd.line, "unknown statement '" + std::string(c) + "'");
    }

    // Reads "length [TDI (..)] [TDO (..)] [MASK (..)] [SMASK (..)];" with the
    // carry-over of its kind.
    Part fields(const Token& cmd, std::size_t kind) {
        const std::uint64_t len = length(word("a length"), std::string(cmd.text).c_str());
        Carried& was = carried_[kind];
        std::array<std::optional<Token>, 4> given;  // TDI, TDO, MASK, SMASK
        static constexpr std::array<std::string_view, 4> kNames = {"TDI", "TDO", "MASK", "SMASK"};
        for (;;) {
            const Token tok = next();
            if (tok.kind == Kind::semicolon) break;
            if (tok.kind == Kind::end) fail(cmd.line, std::string(cmd.text) + " without its closing ';'");
            if (tok.kind != Kind::word) fail(tok.line, "expected TDI, TDO, MASK or SMASK");
            std::size_t k = 0;
            while (k < kNames.size() && !same_word(tok.text, kNames[k])) ++k;
            if (k == kNames.size())
                fail(tok.line, "'" + std::string(tok.text) + "' is not a field of " + std::string(cmd.text));
            if (given[k]) fail(tok.line, std::string(kNames[k]) + " given twice");
            const Token v = next();
            if (v.kind != Kind::value) fail(v.line, std::string(kNames[k]) + " needs its value in parentheses");
            given[k] = v;
        }
        Part out;
        const bool same_length = len == was.length;
        if (given[0]) {
            out.tdi = hex(*given[0], len, "TDI", cmd.text);
        } else if (same_length) {
            out.tdi = copy(was.tdi, cmd.line);
        } else if (len == 0) {
            out.tdi = Bits::zeros(0);  // a length of 0 removes a header or trailer and needs no value
        } else {
            fail(cmd.line, std::string(cmd.text) + " without TDI: the length changed from " + std::to_string(was.length) +
                               " to " + std::to_string(len) + " bits");
        }
        if (given[1]) out.tdo = hex(*given[1], len, "TDO", cmd.text);
        if (given[2]) {
            out.mask = hex(*given[2], len, "MASK", cmd.text);
        } else if (same_length) {
            out.mask = copy(was.mask, cmd.line);
        } else {
            if (!budget_.take(len)) allocate(len, cmd.line);
            out.mask = Bits::ones(len);
        }
        if (given[3]) {
            out.smask = hex(*given[3], len, "SMASK", cmd.text);
        } else if (same_length) {
            out.smask = copy(was.smask, cmd.line);
        } else {
            if (!budget_.take(len)) allocate(len, cmd.line);
            out.smask = Bits::ones(len);
        }
        was.length = len;
        was.tdi = out.tdi;
        was.mask = out.mask;
        was.smask = out.smask;
        return out;
    }

    void part(const Token& cmd, std::size_t kind) { parts_[kind - 2] = fields(cmd, kind); }

    void scan(const Token& cmd, Program& p, Register reg, std::size_t kind) {
        Part body = fields(cmd, kind);
        const Part& head = parts_[reg == Register::ir ? 0 : 1];
        const Part& tail = parts_[reg == Register::ir ? 2 : 3];
        Scan s;
        s.reg = reg;
        s.end_state = reg == Register::ir ? endir_ : enddr_;
        const std::uint64_t total = head.tdi.length + body.tdi.length + tail.tdi.length;
        if (total > kMaxScanBits)
            fail(cmd.line, std::string(cmd.text) + " with its header and trailer is longer than " +
                               std::to_string(kMaxScanBits) + " bits");
        const bool checked = head.tdo || body.tdo || tail.tdo;
        if (head.tdi.length == 0 && tail.tdi.length == 0) {
            s.tdi = std::move(body.tdi);
            s.smask = std::move(body.smask);
            if (checked) {
                s.tdo = std::move(body.tdo);
                s.mask = std::move(body.mask);
            }
        } else {
            // Header first shifted, then the body, then the trailer.
            const std::array<const Part*, 3> pieces = {&head, &body, &tail};
            s.tdi = allocate(total, cmd.line);
            s.smask = allocate(total, cmd.line);
            if (checked) {
                s.tdo = allocate(total, cmd.line);
                s.mask = allocate(total, cmd.line);
            }
            std::uint64_t at = 0;
            for (const Part* q : pieces) {
                detail::place(s.tdi, at, q->tdi);
                detail::place(s.smask, at, q->smask);
                if (q->tdo) {
                    detail::place(*s.tdo, at, *q->tdo);
                    detail::place(s.mask, at, q->mask);
                }
                at += q->tdi.length;
            }
        }
        s.header_bits = head.tdi.length;
        s.trailer_bits = tail.tdi.length;
        tap_ = s.end_state;
        p.statements.push_back({cmd.line, std::move(s)});
    }

    // RUNTEST [run_state] run_count TCK [min_time SEC [MAXIMUM max_time SEC]] [ENDSTATE end_state];
    // RUNTEST [run_state] min_time SEC [MAXIMUM max_time SEC] [ENDSTATE end_state];
    // The run state carries over from the previous RUNTEST (at first IDLE);
    // the end state is ENDSTATE's, else the run state.
    void runtest(const Token& cmd, Program& p) {
        RunTest r;
        Token tok = next();
        if (tok.kind == Kind::word && state_from_name(tok.text)) {
            run_state_ = stable(tok, "RUNTEST run state");
            tok = next();
        }
        r.run_state = run_state_;
        std::optional<TapState> end;
        int phase = 0;  // 0: count or time may come, 1: time may come, 2: MAXIMUM may come, 3: ENDSTATE may come
        for (;; tok = next()) {
            if (tok.kind == Kind::semicolon) break;
            if (tok.kind == Kind::end) fail(cmd.line, "RUNTEST without its closing ';'");
            if (tok.kind != Kind::word) fail(tok.line, "RUNTEST: unexpected value in parentheses");
            if (same_word(tok.text, "MAXIMUM")) {
                if (phase != 2) fail(tok.line, "RUNTEST: MAXIMUM comes after the minimum time in SEC");
                const double v = real(word("the maximum time"), "RUNTEST MAXIMUM");
                const Token unit = word("SEC");
                if (!same_word(unit.text, "SEC")) fail(unit.line, "RUNTEST MAXIMUM needs its time in SEC");
                if (v < *r.min_seconds) fail(tok.line, "RUNTEST: the maximum time is below the minimum time");
                r.max_seconds = v;
                phase = 3;
            } else if (same_word(tok.text, "ENDSTATE")) {
                if (phase == 0) fail(tok.line, "RUNTEST needs a TCK count or a time in SEC before ENDSTATE");
                end = stable(word("the end state"), "RUNTEST ENDSTATE");
                phase = 4;
            } else {
                if (phase > 1) fail(tok.line, "RUNTEST: unexpected '" + std::string(tok.text) + "'");
                const double v = real(tok, "RUNTEST");
                if (v < 0) fail(tok.line, "RUNTEST: a negative number");
                const Token unit = word("TCK, SCK or SEC");
                if (same_word(unit.text, "TCK") && phase == 0) {
                    if (v != std::floor(v) || v > 4294967295.0)
                        fail(tok.line, "RUNTEST: the TCK count must be a whole number up to 4294967295");
                    r.tck_count = static_cast<std::uint64_t>(v);
                    phase = 1;
                } else if (same_word(unit.text, "SCK") && phase == 0) {
                    fail(unit.line, "unsupported RUNTEST with SCK (the system clock is not driven)");
                } else if (same_word(unit.text, "SEC")) {
                    r.min_seconds = v;
                    phase = 2;
                } else {
                    fail(unit.line, "RUNTEST: expected " + std::string(phase == 0 ? "TCK, SCK or SEC" : "SEC") +
                                        ", not '" + std::string(unit.text) + "'");
                }
            }
        }
        if (phase == 0) fail(cmd.line, "RUNTEST needs a TCK count or a time in SEC");
        r.end_state = end ? *end : r.run_state;
        tap_ = r.end_state;
        p.statements.push_back({cmd.line, r});
    }

    // STATE [path ...] stable_state;
    void state(const Token& cmd, Program& p) {
        StateMove m;
        std::vector<std::pair<TapState, std::uint64_t>> states;
        for (;;) {
            const Token tok = next();
            if (tok.kind == Kind::semicolon) break;
            if (tok.kind == Kind::end) fail(cmd.line, "STATE without its closing ';'");
            if (tok.kind != Kind::word) fail(tok.line, "STATE: expected a TAP state");
            const auto s = state_from_name(tok.text);
            if (!s) fail(tok.line, "STATE: '" + std::string(tok.text) + "' is no TAP state");
            if (states.size() == kMaxPathStates)
                fail(tok.line, "STATE: a path longer than " + std::to_string(kMaxPathStates) + " states");
            states.emplace_back(*s, tok.line);
        }
        if (states.empty()) fail(cmd.line, "STATE needs the state to go to");
        const auto [target, target_line] = states.back();
        if (!is_stable(target))
            fail(target_line, "STATE ends in " + std::string(state_name(target)) +
                                  ", which is not a stable state (RESET, IDLE, DRPAUSE, IRPAUSE)");
        if (states.size() > 1) {
            TapState at = tap_;
            for (const auto& [s, line] : states) {
                if (next_state(at, false) != s && next_state(at, true) != s)
                    fail(line, "STATE path: " + std::string(state_name(s)) + " does not follow " +
                                   std::string(state_name(at)) + " in the TAP state diagram");
                m.path.push_back(s);
                at = s;
            }
        }
        m.target = target;
        tap_ = target;
        p.statements.push_back({cmd.line, std::move(m)});
    }

    // FREQUENCY [cycles HZ];
    void frequency(const Token& cmd, Program& p) {
        Frequency f;
        const Token tok = next();
        if (tok.kind == Kind::word) {
            const double v = real(tok, "FREQUENCY");
            if (!(v > 0)) fail(tok.line, "FREQUENCY must be above 0 HZ");
            const Token unit = word("HZ");
            if (!same_word(unit.text, "HZ")) fail(unit.line, "FREQUENCY needs its value in HZ");
            f.hz = v;
            end_of(cmd);
        } else if (tok.kind == Kind::end) {
            fail(cmd.line, "FREQUENCY without its closing ';'");
        } else if (tok.kind != Kind::semicolon) {
            fail(tok.line, "FREQUENCY: expected a number of HZ or ';'");
        }
        p.statements.push_back({cmd.line, f});
    }

    // TRST ON | OFF | Z | ABSENT;
    void trst(const Token& cmd, Program& p) {
        const Token tok = word("ON, OFF, Z or ABSENT");
        Trst t;
        if (same_word(tok.text, "ON")) {
            t.mode = Trst::Mode::on;
            tap_ = TapState::reset;
        } else if (same_word(tok.text, "OFF")) {
            t.mode = Trst::Mode::off;
        } else if (same_word(tok.text, "ABSENT")) {
            t.mode = Trst::Mode::absent;
        } else if (same_word(tok.text, "Z")) {
            fail(tok.line, "unsupported TRST Z (the controller cannot leave TRST floating)");
        } else {
            fail(tok.line, "TRST: expected ON, OFF, Z or ABSENT, not '" + std::string(tok.text) + "'");
        }
        end_of(cmd);
        p.statements.push_back({cmd.line, t});
    }

    std::string_view t_;
    const std::string& file_;
    detail::Budget budget_;
    std::size_t i_ = 0;
    std::uint64_t line_ = 1;
    std::array<Carried, 6> carried_;  // SIR, SDR, HIR, HDR, TIR, TDR
    std::array<Part, 4> parts_;       // HIR, HDR, TIR, TDR as they stand
    TapState endir_ = TapState::idle, enddr_ = TapState::idle, run_state_ = TapState::idle;
    TapState tap_ = TapState::reset;
};

}  // namespace

Program parse_svf(std::string_view text, const std::string& file) { return Reader(text, file).read(); }

}  // namespace svf
