// A strict reader of the Value Change Dumps that --vcd writes, for tests: it
// checks the header's shape, that time only moves forward and that every
// change names a declared signal with a value of the declared width, and it
// answers a signal's level at any time. Times are in ns, whatever the
// file's timescale.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

class VcdReader {
public:
    struct Change {
        std::uint64_t time;
        std::string value;  // "0", "1", "x", or the bits of a vector ("10100101", "x")
    };
    struct Signal {
        std::string scope, name, kind;
        int width = 1;
        std::vector<Change> changes;
    };

    // Throws std::runtime_error naming the line that breaks the format.
    explicit VcdReader(const std::string& text) {
        std::istringstream in(text);
        std::string token;
        std::vector<std::string> scopes;
        bool definitions_done = false;
        bool have_time = false;
        line_ = 0;
        std::string line;
        while (std::getline(in, line)) {
            ++line_;
            if (line.empty()) continue;
            if (!definitions_done) {
                std::istringstream words(line);
                std::string keyword;
                words >> keyword;
                if (keyword == "$timescale") {
                    // "1 us" or "1us": a number of 1, 10 or 100 and a unit.
                    std::string part;
                    while (words >> part && part != "$end") timescale += part;
                    const std::size_t digits = timescale.find_first_not_of("0123456789");
                    if (digits == 0 || digits == std::string::npos) fail("bad timescale " + timescale);
                    const std::string unit = timescale.substr(digits);
                    const std::uint64_t scale = unit == "ns" ? 1 : unit == "us" ? 1000 : unit == "ms" ? 1000000 : 0;
                    if (scale == 0) fail("timescale unit " + unit);
                    ns_per_tick = std::stoull(timescale.substr(0, digits)) * scale;
                } else if (keyword == "$scope") {
                    std::string type, name;
                    words >> type >> name;
                    scopes.push_back(name);
                } else if (keyword == "$upscope") {
                    if (scopes.empty()) fail("$upscope without $scope");
                    scopes.pop_back();
                } else if (keyword == "$var") {
                    Signal s;
                    std::string id, end;
                    words >> s.kind >> s.width >> id >> s.name;
                    if (scopes.empty()) fail("$var outside a scope");
                    if (s.kind != "wire" && s.kind != "reg") fail("unknown var kind " + s.kind);
                    s.scope = scopes.back();
                    if (ids_.count(id)) fail("identifier used twice: " + id);
                    ids_[id] = signals.size();
                    by_name_[s.scope + "." + s.name] = signals.size();
                    signals.push_back(s);
                } else if (keyword == "$enddefinitions") {
                    if (!scopes.empty()) fail("scope left open");
                    definitions_done = true;
                } else if (keyword != "$version" && keyword != "$comment" && keyword != "$date") {
                    fail("unexpected header line");
                }
                continue;
            }
            if (line == "$dumpvars" || line == "$end") continue;
            if (line[0] == '#') {
                const std::uint64_t t = std::stoull(line.substr(1)) * ns_per_tick;
                if (have_time && t <= end_time) fail("time does not move forward");
                end_time = t;
                have_time = true;
                continue;
            }
            if (!have_time) fail("value before the first time");
            if (line[0] == 'b') {
                const std::size_t space = line.find(' ');
                if (space == std::string::npos) fail("vector change without identifier");
                record(line.substr(space + 1), line.substr(1, space - 1), true);
            } else {
                record(line.substr(1), line.substr(0, 1), false);
            }
        }
        if (!definitions_done) fail("no $enddefinitions");
    }

    bool has(const std::string& scoped_name) const { return by_name_.count(scoped_name) != 0; }
    const Signal& signal(const std::string& scoped_name) const {
        const auto it = by_name_.find(scoped_name);
        if (it == by_name_.end()) throw std::runtime_error("no signal " + scoped_name);
        return signals[it->second];
    }
    // The level after every change at or before `time`.
    std::string at(const std::string& scoped_name, std::uint64_t time) const {
        std::string value = "?";
        for (const Change& c : signal(scoped_name).changes) {
            if (c.time > time) break;
            value = c.value;
        }
        return value;
    }
    // Times at which the signal changed to `value`.
    std::size_t count_changes_to(const std::string& scoped_name, const std::string& value) const {
        std::size_t n = 0;
        for (const Change& c : signal(scoped_name).changes) n += c.value == value;
        return n;
    }

    std::string timescale;         // as declared, without blanks: "1us"
    std::uint64_t ns_per_tick = 1;  // times below are in ns
    std::uint64_t end_time = 0;
    std::vector<Signal> signals;

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("VCD line " + std::to_string(line_) + ": " + what);
    }
    void record(const std::string& id, const std::string& value, bool vector) {
        const auto it = ids_.find(id);
        if (it == ids_.end()) fail("change of an undeclared identifier '" + id + "'");
        Signal& s = signals[it->second];
        if (vector != (s.width > 1)) fail("scalar/vector mismatch for " + s.name);
        const bool valid = value == "x" || (vector ? value.size() == static_cast<std::size_t>(s.width) : value.size() == 1);
        if (!valid || value.find_first_not_of(vector ? "01x" : "01xz") != std::string::npos)
            fail("bad value '" + value + "' for " + s.name);
        s.changes.push_back({end_time, value});
    }

    std::map<std::string, std::size_t> ids_, by_name_;
    std::size_t line_ = 0;
};

}  // namespace testing_support
