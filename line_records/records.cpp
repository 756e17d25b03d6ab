#include "records.h"

#include "file_system.h"
#include "shown_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pelko_summary {

std::uint32_t Names::id(std::string_view text) {
    if ((texts_.size() + 1) * 2 > slots_.size()) {
        std::vector<std::uint32_t> bigger(slots_.empty() ? 64 : slots_.size() * 2, 0);
        const std::size_t mask = bigger.size() - 1;
        for (std::uint32_t id = 0; id < texts_.size(); ++id) {
            std::size_t i = std::hash<std::string_view>{}(texts_[id]) & mask;
            while (bigger[i]) i = (i + 1) & mask;
            bigger[i] = id + 1;
        }
        slots_.swap(bigger);
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(text) & mask;; i = (i + 1) & mask) {
        const std::uint32_t slot = slots_[i];
        if (slot == 0) {
            texts_.emplace_back(text);
            slots_[i] = static_cast<std::uint32_t>(texts_.size());
            return slots_[i] - 1;
        }
        if (texts_[slot - 1] == text) return slot - 1;
    }
}

bool Records::first_sight(const std::string& id) {
    // 32 hex digits, as the program writes them, are kept as their 128 bits.
    if (id.size() == 32) {
        std::uint64_t half[2] = {0, 0};
        bool hex = true;
        for (std::size_t i = 0; i < 32 && hex; ++i) {
            const char c = id[i];
            const int v = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (v < 0) hex = false;
            else half[i / 16] = half[i / 16] << 4 | static_cast<std::uint64_t>(v);
        }
        if (hex) return binary_ids_.insert(half[0], half[1]);
    }
    return text_ids_.insert(id).second;
}

void Records::finish_reading() {
    binary_ids_ = IdSet();
    std::unordered_set<std::string>().swap(text_ids_);
    // Each list of scan times is copied in turn; the STARTs are not, as a
    // copy of them would cost more than the room it gives back.
    for (std::vector<double>& v : scan_ms) v.shrink_to_fit();
}

bool Records::IdSet::insert(std::uint64_t high, std::uint64_t low) {
    if (high == 0 && low == 0) {  // the empty slot's value: kept apart
        const bool added = !zero_;
        zero_ = true;
        return added;
    }
    if ((size_ + 1) * 2 > slots_.size()) {
        // At most half full, so that a probe ends soon.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> old(slots_.empty() ? 1024 : slots_.size() * 2);
        old.swap(slots_);
        size_ = 0;
        for (const auto& [h, l] : old)
            if (h != 0 || l != 0) insert(h, l);
    }
    // Ids made by the program are random, but a site's own may not be: mix
    // every bit into the slot.
    std::uint64_t x = high ^ (low * 0x9E3779B97F4A7C15ull);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(x) & mask;; i = (i + 1) & mask) {
        auto& slot = slots_[i];
        if (slot.first == high && slot.second == low) return false;
        if (slot.first == 0 && slot.second == 0) {
            slot = {high, low};
            ++size_;
            return true;
        }
    }
}

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

long long days_from_civil(long long y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int days_in_month(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

const char* type_name(nlohmann::json::value_t t) {
    using V = nlohmann::json::value_t;
    switch (t) {
    case V::null: return "null";
    case V::object: return "an object";
    case V::array: return "an array";
    case V::string: return "a string";
    case V::boolean: return "true or false";
    case V::binary: return "binary";
    case V::discarded: return "discarded";
    default: return "a number";
    }
}

// Takes the few fields a summary needs from one record as the parser meets
// them, without building the record: the transcript and the rest are only
// stepped over.
class StartReader : public nlohmann::json_sax<nlohmann::json> {
public:
    using V = nlohmann::json::value_t;
    enum class Field {
        none, time, unit, station, host, speed, clean, kind, iterations, survey, scan_ms,
        id, seq, step, operator_name, diagnosis, diagnosis_kind, simulated
    };

    std::string error;
    bool has_time = false, has_clean = false, has_kind = false, has_speed = false, has_station = false,
         has_host = false, has_unit = false, is_other = false, has_id = false, has_step = false,
         has_operator = false, has_diagnosis_kind = false;
    std::string time, unit, station, host, kind, id, step, operator_name, diagnosis_kind;
    std::uint64_t seq = 0;
    long long speed = -1;
    bool clean = false;
    bool simulated = false;
    std::vector<double>* scans = nullptr;

    bool null() override { return value(V::null); }
    bool boolean(bool v) override {
        if (depth_ == 1 && field_ == Field::clean) {
            clean = v;
            has_clean = true;
            return true;
        }
        if (depth_ == 1 && field_ == Field::simulated) {
            simulated = v;
            return true;
        }
        return value(V::boolean);
    }
    bool number_integer(number_integer_t v) override {
        seq_value_ = v > 0 ? static_cast<std::uint64_t>(v) : 0;
        return number(static_cast<double>(v), true, v);
    }
    bool number_unsigned(number_unsigned_t v) override {
        seq_value_ = v;
        return number(static_cast<double>(v), true, v > 1000 ? 1000 : static_cast<long long>(v));
    }
    bool number_float(number_float_t v, const string_t&) override { return float_value(v); }
    bool float_value(double v) { return number(v, false, 0); }
    bool string(string_t& v) override { return text(v); }
    // A string value, from the parser or from the plain scanner below.
    bool text(std::string_view v) {
        if (depth_ == 1) {
            switch (field_) {
            case Field::time: time = v; has_time = true; return true;
            case Field::unit: unit = v; has_unit = true; return true;
            case Field::station: station = v; has_station = true; return true;
            case Field::host: host = v; has_host = true; return true;
            case Field::kind: kind = v; has_kind = true; return true;
            case Field::id: id = v; has_id = true; return true;
            case Field::step: step = v; has_step = true; return true;
            case Field::operator_name: operator_name = v; has_operator = true; return true;
            default: break;
            }
        }
        if (depth_ == 2 && in_diagnosis_ && field_ == Field::diagnosis_kind) {
            diagnosis_kind = v;
            has_diagnosis_kind = true;
            return true;
        }
        return value(V::string);
    }
    bool binary(binary_t&) override { return value(V::binary); }

    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            ++depth_;
            return true;
        }
        if (!value(V::object)) return false;
        if (depth_ == 1 && field_ == Field::diagnosis) in_diagnosis_ = true;
        if (depth_ == 2 && in_iterations_) iteration_has_scan_ = false;
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        if (depth_ == 1) {
            field_ = Field::none;
            in_diagnosis_ = false;
        }
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return fail("not a JSON object but an array");
        if (depth_ == 1 && field_ == Field::iterations) {
            in_iterations_ = true;
            ++depth_;
            return true;
        }
        if (!value(V::array)) return false;
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        if (depth_ == 1) {
            in_iterations_ = false;
            field_ = Field::none;
        }
        return true;
    }
    bool key(string_t& k) override { return key_text(k); }
    bool key_text(std::string_view k) {
        if (depth_ == 1) {
            field_ = k == "time"         ? Field::time
                     : k == "unit"       ? Field::unit
                     : k == "station"    ? Field::station
                     : k == "host"       ? Field::host
                     : k == "speed"      ? Field::speed
                     : k == "clean"      ? Field::clean
                     : k == "kind"       ? Field::kind
                     : k == "iterations" ? Field::iterations
                     : k == "survey"     ? Field::survey
                     : k == "id"         ? Field::id
                     : k == "seq"        ? Field::seq
                     : k == "step"       ? Field::step
                     : k == "operator"   ? Field::operator_name
                     : k == "diagnosis"  ? Field::diagnosis
                     : k == "simulated"  ? Field::simulated
                                         : Field::none;
            // A key given twice counts once, as its last value: forget the first.
            switch (field_) {
            case Field::time: has_time = false; break;
            case Field::unit: has_unit = unit_null_ = false; break;
            case Field::station: has_station = false; break;
            case Field::host: has_host = false; break;
            case Field::speed: has_speed = false; break;
            case Field::clean: has_clean = false; break;
            case Field::kind: has_kind = false; break;
            case Field::iterations: iteration_scans_.clear(); break;
            case Field::survey: is_other = true; break;
            case Field::id: has_id = false; break;
            case Field::seq: seq = 0; break;
            case Field::step: has_step = false; break;
            case Field::operator_name: has_operator = false; break;
            case Field::diagnosis: has_diagnosis_kind = false; break;
            case Field::simulated: simulated = false; break;
            default: break;
            }
        } else if (depth_ == 2 && in_diagnosis_) {
            field_ = k == "kind" ? Field::diagnosis_kind : Field::none;
        } else if (depth_ == 3 && in_iterations_) {
            field_ = k == "scan_ms" ? Field::scan_ms : Field::none;
        } else {
            field_ = Field::none;
        }
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
        // The parser's own message may quote the line's bytes; the reason
        // names the position only, so that binary never reaches a terminal.
        if (e.id == 101 && position > line_size) error = "cut short: the JSON object does not end";
        else error = "not JSON (syntax error at byte " + std::to_string(position) + ")";
        return false;
    }

    std::size_t line_size = 0;
    std::vector<double> iteration_scans_;

private:
    bool fail(std::string reason) {
        if (error.empty()) error = std::move(reason);
        return false;
    }
    bool number(double v, bool integral, long long whole) {
        if (depth_ == 1 && field_ == Field::speed) {
            if (!integral || whole < 0 || whole >= kSpeeds)
                return fail("\"speed\" is not an integer 0 to 7");
            speed = whole;
            has_speed = true;
            return true;
        }
        if (depth_ == 1 && field_ == Field::seq) {
            if (!integral || whole < 1) return fail("\"seq\" is not a whole number from 1");
            seq = seq_value_;
            return true;
        }
        if (depth_ == 3 && in_iterations_ && field_ == Field::scan_ms) {
            // A key given twice in one iteration: the last one holds, as
            // for every other key.
            if (iteration_has_scan_) iteration_scans_.back() = v;
            else iteration_scans_.push_back(v);
            iteration_has_scan_ = true;
            return true;
        }
        return value(V::number_float);
    }
    // A value of a type the field does not take, or any value of no interest.
    bool value(V type) {
        if (depth_ == 0) return fail(std::string("not a JSON object but ") + type_name(type));
        if (depth_ == 1) {
            switch (field_) {
            case Field::time: return fail(std::string("\"time\" is ") + type_name(type) + ", not a string");
            case Field::unit:
                if (type == V::null) {
                    unit_null_ = true;
                    return true;
                }
                return fail(std::string("\"unit\" is ") + type_name(type) + ", not a string or null");
            case Field::station: return fail(std::string("\"station\" is ") + type_name(type) + ", not a string");
            case Field::host: return fail(std::string("\"host\" is ") + type_name(type) + ", not a string");
            case Field::speed: return fail(std::string("\"speed\" is ") + type_name(type) + ", not an integer 0 to 7");
            case Field::clean: return fail(std::string("\"clean\" is ") + type_name(type) + ", not true or false");
            case Field::kind: return fail(std::string("\"kind\" is ") + type_name(type) + ", not a string");
            case Field::iterations:
                return fail(std::string("\"iterations\" is ") + type_name(type) + ", not an array");
            case Field::id: return fail(std::string("\"id\" is ") + type_name(type) + ", not a string");
            case Field::seq: return fail(std::string("\"seq\" is ") + type_name(type) + ", not a whole number from 1");
            case Field::step: return fail(std::string("\"step\" is ") + type_name(type) + ", not a string");
            case Field::operator_name:
                if (type == V::null) return true;
                return fail(std::string("\"operator\" is ") + type_name(type) + ", not a string or null");
            default: return true;
            }
        }
        if (depth_ == 2 && in_iterations_ && type != V::object)
            return fail(std::string("an element of \"iterations\" is ") + type_name(type) + ", not an object");
        if (depth_ == 3 && in_iterations_ && field_ == Field::scan_ms)
            return fail(std::string("\"scan_ms\" is ") + type_name(type) + ", not a number");
        return true;
    }

    int depth_ = 0;
    Field field_ = Field::none;
    bool in_iterations_ = false;
    bool iteration_has_scan_ = false;  // this iteration's "scan_ms" is in iteration_scans_
    bool in_diagnosis_ = false;
    bool unit_null_ = false;
    std::uint64_t seq_value_ = 0;  // the last integer met, whole
};

// The records as the program writes them are plain JSON: no escapes, only
// ASCII text, numbers of the usual forms. This scanner reads such a line
// several times faster than the general parser and hands the reader the
// same calls, in the same order, with the same values. At anything else (an
// escape, a byte outside printable ASCII in a string, a syntax error, a
// number it does not take, a field the reader refuses) it gives up, and the
// line is read again from its start by the general parser, which then gives
// the result and the reason as before.
class PlainScanner {
public:
    PlainScanner(std::string_view line, StartReader& reader)
        : p_(line.data()), end_(line.data() + line.size()), r_(reader) {}

    // True when the whole line was read; false: read it with the parser.
    bool read() {
        space();
        if (!value(0)) return false;
        space();
        return p_ == end_;
    }

private:
    static constexpr int kMaxDepth = 64;

    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    // A string's text after its opening quote, up to its closing one.
    bool string(std::string_view& text) {
        const char* begin = p_;
        for (; p_ != end_; ++p_) {
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                text = std::string_view(begin, static_cast<std::size_t>(p_ - begin));
                ++p_;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80) return false;
        }
        return false;
    }
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, given to the reader as
    // the parser would: an integer without a sign as unsigned, with one as
    // signed, anything with a fraction or an exponent as a double.
    bool number() {
        const char* begin = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || !digit(*p_)) return false;
        if (*p_ == '0') ++p_;
        else
            while (p_ != end_ && digit(*p_)) ++p_;
        const std::size_t whole_digits = static_cast<std::size_t>(p_ - begin) - negative;
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (integral) {
            // Within 18 digits every value fits either type.
            if (whole_digits > 18) return false;
            std::uint64_t v = 0;
            for (const char* c = begin + negative; c != p_; ++c) v = v * 10 + static_cast<std::uint64_t>(*c - '0');
            return negative ? r_.number_integer(-static_cast<std::int64_t>(v)) : r_.number_unsigned(v);
        }
        double v = 0;
        const auto [ptr, ec] = std::from_chars(begin, p_, v);
        if (ec != std::errc() || ptr != p_) return false;  // out of range: the parser decides
        return r_.float_value(v);
    }
    bool value(int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': {
            if (depth >= kMaxDepth || !r_.start_object(static_cast<std::size_t>(-1))) return false;
            ++p_;
            space();
            if (p_ != end_ && *p_ == '}') {
                ++p_;
                return r_.end_object();
            }
            for (;;) {
                std::string_view k;
                if (p_ == end_ || *p_ != '"') return false;
                ++p_;
                if (!string(k) || !r_.key_text(k)) return false;
                space();
                if (p_ == end_ || *p_ != ':') return false;
                ++p_;
                space();
                if (!value(depth + 1)) return false;
                space();
                if (p_ == end_) return false;
                if (*p_ == '}') {
                    ++p_;
                    return r_.end_object();
                }
                if (*p_ != ',') return false;
                ++p_;
                space();
            }
        }
        case '[': {
            if (depth >= kMaxDepth || !r_.start_array(static_cast<std::size_t>(-1))) return false;
            ++p_;
            space();
            if (p_ != end_ && *p_ == ']') {
                ++p_;
                return r_.end_array();
            }
            for (;;) {
                if (!value(depth + 1)) return false;
                space();
                if (p_ == end_) return false;
                if (*p_ == ']') {
                    ++p_;
                    return r_.end_array();
                }
                if (*p_ != ',') return false;
                ++p_;
                space();
            }
        }
        case '"': {
            std::string_view v;
            ++p_;
            return string(v) && r_.text(v);
        }
        case 't': return literal("true") && r_.boolean(true);
        case 'f': return literal("false") && r_.boolean(false);
        case 'n': return literal("null") && r_.null();
        default: return (*p_ == '-' || digit(*p_)) && number();
        }
    }

    const char* p_;
    const char* end_;
    StartReader& r_;
};

}  // namespace

bool parse_time(std::string_view s, long long& utc, long long* local) {
    // YYYY-MM-DDTHH:MM:SS+hh:mm
    if (s.size() != 25 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
        (s[19] != '+' && s[19] != '-') || s[22] != ':')
        return false;
    int y, mo, d, h, mi, se, oh, om;
    if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
        !digits(s, 14, 2, mi) || !digits(s, 17, 2, se) || !digits(s, 20, 2, oh) || !digits(s, 23, 2, om))
        return false;
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || se > 59 ||
        oh > 15 || om > 59)
        return false;
    const long long offset = (oh * 3600LL + om * 60LL) * (s[19] == '-' ? -1 : 1);
    const long long here = days_from_civil(y, mo, d) * 86400LL + h * 3600LL + mi * 60LL + se;
    utc = here - offset;
    if (local) *local = here;
    return true;
}

bool parse_bound(std::string_view s, long long& day, long long& local) {
    day = local = kNoBound;
    int y, mo, d, h = 0, mi = 0, se = 0;
    if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, y) || !digits(s, 5, 2, mo) ||
        !digits(s, 8, 2, d) || y < 1 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo))
        return false;
    if (s.size() == 10) {
        day = days_from_civil(y, mo, d);
        return true;
    }
    if ((s.size() != 16 && s.size() != 19) || (s[10] != 'T' && s[10] != ' ') || s[13] != ':' ||
        !digits(s, 11, 2, h) || !digits(s, 14, 2, mi) || h > 23 || mi > 59)
        return false;
    if (s.size() == 19 && (s[16] != ':' || !digits(s, 17, 2, se) || se > 59)) return false;
    local = days_from_civil(y, mo, d) * 86400LL + h * 3600LL + mi * 60LL + se;
    return true;
}

namespace {

// The date of days since 1970 (the inverse of days_from_civil).
void civil_from_days(long long z, long long& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::string date_text(long long days) {
    long long y;
    int m, d;
    civil_from_days(days, y, m, d);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d", y, m, d);
    return text;
}

std::string date_time_text(long long seconds) {
    const long long days = floor_div(seconds, 86400);
    const long long rest = seconds - days * 86400;
    char text[48];
    std::snprintf(text, sizeof text, "%s %02lld:%02lld", date_text(days).c_str(), rest / 3600, rest / 60 % 60);
    return text;
}

std::string parse_start(std::string_view line, Records& records, Start& start, std::vector<double>& scans,
                        std::string* id) {
    StartReader r;
    r.line_size = line.size();
    if (!PlainScanner(line, r).read()) {
        r = StartReader();
        r.line_size = line.size();
        const bool parsed = nlohmann::json::sax_parse(line.begin(), line.end(), &r);
        if (!parsed) return r.error.empty() ? "not JSON" : r.error;
    }
    if (r.is_other) return "other";
    if (!r.has_time) return "no \"time\"";
    if (!r.has_clean) return "no \"clean\"";
    if (!r.has_kind) return "no \"kind\"";
    if (!r.has_speed) return "no \"speed\"";
    if (!r.has_station && !r.has_host) return "no \"station\" nor \"host\"";
    if (r.has_unit && r.unit.empty()) return "\"unit\" is empty";
    if (r.has_step && r.step.empty()) return "\"step\" is empty";
    if (!parse_time(r.time, start.utc, &start.local))
        return "\"time\" is not a date and time YYYY-MM-DDTHH:MM:SS+hh:mm";
    start.unit = r.has_unit ? records.names.id(r.unit) : kNoUnit;
    start.station = records.names.id(r.has_station ? r.station : r.host);
    // The day: the local date, a START before the day's start counting for
    // the date before.
    const long long day_number = floor_div(start.local - records.selection.day_starts * 60LL, 86400);
    start.day = records.selection.day_starts ? records.names.id(date_text(day_number))
                                             : records.names.id(std::string_view(r.time).substr(0, 10));
    start.kind = records.names.id(r.kind);
    start.speed = static_cast<std::uint8_t>(r.speed);
    start.clean = r.clean;
    // Records from before the test step count as a unit's test, or the
    // station's self-check when they name no unit.
    start.step = records.names.id(r.has_step ? std::string_view(r.step)
                                             : std::string_view(r.has_unit ? "test" : "self-check"));
    start.operator_name = r.has_operator && !r.operator_name.empty() ? records.names.id(r.operator_name) : kNoUnit;
    start.cause = records.names.id(r.has_diagnosis_kind && !r.diagnosis_kind.empty() ? r.diagnosis_kind : r.kind);
    start.diagnosed = r.has_diagnosis_kind && !r.diagnosis_kind.empty();
    start.seq = r.seq;
    start.simulated = r.simulated;
    if (id) *id = r.has_id ? std::move(r.id) : std::string();
    scans = std::move(r.iteration_scans_);
    start.scans = static_cast<std::uint16_t>(scans.size() > 0xFFFF ? 0xFFFF : scans.size());
    if (scans.size() > 0xFFFF) scans.resize(0xFFFF);
    return "";
}

namespace {

bool named(const std::vector<std::string>& names, const std::string& name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// Whether a START read is one the selection takes; a record left out by
// --no-simulated alone is counted apart.
bool selected(const Start& st, Records& records) {
    const Selection& sel = records.selection;
    if (!named(sel.stations, records.names.text(st.station))) return false;
    const long long day = floor_div(st.local - sel.day_starts * 60LL, 86400);
    const bool in = named(sel.steps, records.names.text(st.step)) && (sel.from == kNoBound || st.local >= sel.from) &&
                    (sel.to == kNoBound || st.local <= sel.to) && (sel.from_day == kNoBound || day >= sel.from_day) &&
                    (sel.to_day == kNoBound || day <= sel.to_day);
    if (in && sel.no_simulated && st.simulated) ++records.simulated_left_out;
    const bool kept = in && !(sel.no_simulated && st.simulated);
    // The numbers of a station's records left out by a date, a step or
    // --no-simulated are kept: they are no gap.
    if (!kept && st.seq) records.numbers.emplace_back(st.station, st.seq);
    return kept;
}

}  // namespace

namespace {

// Reads lines of at most kMaxLineBytes; a longer one is stepped over and
// reported by its length.
class LineReader {
public:
    explicit LineReader(std::istream& in) : in_(in) { buffer_.resize(1 << 16); }
    // Answers false at the end of the input. `too_long` tells a skipped line;
    // `ended` whether it had a line end.
    bool next(std::string& line, bool& too_long, bool& ended) {
        line.clear();
        too_long = false;
        ended = false;
        bool any = false;
        for (;;) {
            if (pos_ == end_) {
                if (!fill()) return any;
            }
            any = true;
            const char* begin = buffer_.data() + pos_;
            const char* nl = static_cast<const char*>(std::memchr(begin, '\n', end_ - pos_));
            const std::size_t n = nl ? static_cast<std::size_t>(nl - begin) : end_ - pos_;
            if (!too_long) {
                if (line.size() + n > kMaxLineBytes) {
                    too_long = true;
                    line.clear();
                } else {
                    line.append(begin, n);
                }
            }
            pos_ += n;
            if (nl) {
                ++pos_;
                ended = true;
                return true;
            }
        }
    }
    bool failed() const { return in_.bad(); }

private:
    bool fill() {
        if (!in_) return false;
        in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        pos_ = 0;
        end_ = static_cast<std::size_t>(in_.gcount());
        return end_ > 0;
    }
    std::istream& in_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0, end_ = 0;
};

}  // namespace

bool read_records(std::istream& in, const std::string& name, Records& records, const Complaints& complaints) {
    ++records.files;
    LineReader reader(in);
    std::string line;
    bool too_long = false, ended = false;
    std::size_t number = 0, told = 0, bad_here = 0;
    std::vector<double> scans;
    std::string id;
    auto complain = [&](const std::string& reason) {
        ++records.bad_lines;
        ++bad_here;
        if (complaints.err && told < complaints.limit_per_file) {
            *complaints.err << file_rules::shown_path(name) << ':' << number << ": " << reason << ", skipped\n";
            ++told;
        }
    };
    while (reader.next(line, too_long, ended)) {
        ++number;
        ++records.lines;
        if (!ended && !line.empty() && line.back() == '\r') line.pop_back();
        if (too_long) {
            complain("longer than " + std::to_string(kMaxLineBytes) + " bytes");
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;  // an empty line holds no record
        Start start;
        const std::string reason = parse_start(line, records, start, scans, &id);
        if (reason == "other") {
            ++records.other_records;
        } else if (reason.empty() && !id.empty() && !records.first_sight(id)) {
            ++records.duplicates;  // the same record read again: counted once
        } else if (!reason.empty()) {
            complain(!ended && reason.rfind("cut short", 0) != 0 ? reason + " (the last line, without a line end)"
                                                                 : reason);
        } else if (!selected(start, records)) {
            ++records.left_out;
        } else {
            records.starts.push_back(start);
            for (double ms : scans) records.scan_ms[start.speed].push_back(ms);
        }
    }
    if (complaints.err && bad_here > told)
        *complaints.err << file_rules::shown_path(name) << ": " << bad_here - told << " more bad lines skipped (" << bad_here
                        << " in all)\n";
    if (reader.failed()) {
        ++records.unreadable_files;
        if (complaints.err) *complaints.err << file_rules::shown_path(name) << ": read error after line " << number << "\n";
        return false;
    }
    return true;
}

namespace {

bool unreadable(const std::string& path, Records& records, const Complaints& complaints, const std::string& why) {
    ++records.files;
    ++records.unreadable_files;
    if (complaints.err) *complaints.err << file_rules::shown_path(path) << ": " << why << "\n";
    return false;
}

#if !defined(_WIN32)
// A file's bytes up to the size it had when opened: a file that grows while
// it is read (a station appending) ends where it stood, and never keeps the
// summary reading. A failed read throws, which the stream turns into its
// bad state.
class FileInput : public std::streambuf {
public:
    FileInput(int fd, long long size) : fd_(fd), left_(size) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (left_ <= 0) return traits_type::eof();
        const std::size_t want = left_ < static_cast<long long>(sizeof buffer_) ? static_cast<std::size_t>(left_)
                                                                                : sizeof buffer_;
        long n;
        do {
            n = static_cast<long>(::read(fd_, buffer_, want));
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw std::system_error(errno, std::generic_category());
        if (n == 0) return traits_type::eof();
        left_ -= n;
        setg(buffer_, buffer_, buffer_ + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    int fd_;
    long long left_;
    char buffer_[1 << 16];
};

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}
#endif

}  // namespace

bool read_records(const std::string& path, Records& records, const Complaints& complaints) {
#if defined(_WIN32)
    const auto type = file_rules::file_system::kind_of(path);
    if (type == file_rules::file_system::Kind::directory)
        return unreadable(path, records, complaints, "cannot read: Is a directory");
    if (type == file_rules::file_system::Kind::other)
        return unreadable(path, records, complaints, "cannot read: not a regular file");
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno;
        return unreadable(path, records, complaints,
                          std::string("cannot open: ") + (error ? std::strerror(error) : "unknown error"));
    }
    return read_records(in, path, records, complaints);
#else
    // Only a regular file is read: a FIFO without a writer, a terminal or a
    // device (/dev/zero) would keep the summary waiting or reading for ever.
    // O_NONBLOCK: opening a FIFO does not wait for a writer; the type is then
    // told from the open file, so that nothing can change between the look
    // and the read.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return unreadable(path, records, complaints, std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return unreadable(path, records, complaints, std::string("cannot read: ") + std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) return unreadable(path, records, complaints, "cannot read: Is a directory");
        return unreadable(path, records, complaints,
                          std::string("cannot read: not a regular file but ") + kind_of(st.st_mode));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FileInput input(fd, static_cast<long long>(st.st_size));
    std::istream in(&input);
    const bool read = read_records(in, path, records, complaints);
    ::close(fd);
    return read;
#endif
}

}  // namespace pelko_summary
