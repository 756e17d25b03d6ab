#include "line_summary.h"

#include "shown_text.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <unordered_map>

namespace pelko_summary {

namespace {

struct UnitState {
    std::size_t starts = 0;
    bool first_clean = false, last_clean = false, ever_clean = false;
    std::uint32_t last_kind = 0;
};

// The figures of the STARTs for which `group_of` answers the same group,
// `starts` in the order of time.
template <typename GroupOf>
std::vector<Yield> yields(const std::vector<Start>& starts, const std::vector<std::uint32_t>& order, std::size_t groups,
                          GroupOf group_of) {
    std::vector<Yield> out(groups);
    std::unordered_map<std::uint64_t, UnitState> units;
    units.reserve(starts.size());
    for (std::uint32_t i : order) {
        const Start& s = starts[i];
        const std::uint32_t g = group_of(s);
        Yield& y = out[g];
        ++y.starts;
        if (s.unit == kNoUnit) {
            ++y.no_unit;
            continue;
        }
        UnitState& u = units[(static_cast<std::uint64_t>(g) << 32) | s.unit];
        if (u.starts++ == 0) {
            ++y.units;
            u.first_clean = s.clean;
        } else {
            ++y.retests;
        }
        u.last_clean = s.clean;
    }
    for (const auto& [key, u] : units) {
        Yield& y = out[key >> 32];
        y.first_pass += u.first_clean;
        y.final_pass += u.last_clean;
    }
    return out;
}

std::string printable(const std::string& text) { return file_rules::shown_text(text); }

std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string number(double v) {
    return format("%.10g", v);
}

}  // namespace

double percentile(const std::vector<double>& sorted, unsigned percent) {
    if (sorted.empty()) return 0;
    std::size_t rank = (static_cast<std::size_t>(percent) * sorted.size() + 99) / 100;
    if (rank < 1) rank = 1;
    if (rank > sorted.size()) rank = sorted.size();
    return sorted[rank - 1];
}

std::string percent(std::size_t part, std::size_t whole) {
    if (whole == 0) return "-";
    return format("%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

Summary summarize(Records& records) {
    Summary s;
    s.files = records.files;
    s.unreadable_files = records.unreadable_files;
    s.lines = records.lines;
    s.bad_lines = records.bad_lines;
    s.other_records = records.other_records;
    const std::vector<Start>& starts = records.starts;
    const Names& names = records.names;

    std::vector<std::uint32_t> order(starts.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return starts[a].utc < starts[b].utc; });

    s.all = yields(starts, order, 1, [](const Start&) { return 0u; })[0];

    // Groups by a name id: numbered in the order of the names' texts.
    auto grouped = [&](auto name_of, std::vector<Group>& out) {
        std::vector<std::uint32_t> ids;
        for (const Start& st : starts) ids.push_back(name_of(st));
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        std::sort(ids.begin(), ids.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return names.text(a) < names.text(b); });
        std::unordered_map<std::uint32_t, std::uint32_t> index;
        for (std::uint32_t i = 0; i < ids.size(); ++i) index[ids[i]] = i;
        const std::vector<Yield> y =
            yields(starts, order, ids.size(), [&](const Start& st) { return index[name_of(st)]; });
        for (std::size_t i = 0; i < ids.size(); ++i) out.push_back({names.text(ids[i]), y[i]});
    };
    grouped([](const Start& st) { return st.station; }, s.stations);
    grouped([](const Start& st) { return st.day; }, s.days);
    {
        const std::vector<Yield> y = yields(starts, order, kSpeeds, [](const Start& st) { return st.speed; });
        for (int speed = 0; speed < kSpeeds; ++speed)
            if (y[speed].starts) s.speeds.push_back({std::to_string(speed), y[speed]});
    }

    std::unordered_map<std::uint32_t, std::size_t> kinds;
    for (const Start& st : starts)
        if (!st.clean) {
            ++kinds[st.kind];
            ++s.failed_starts;
        }
    for (const auto& [kind, count] : kinds) s.pareto.push_back({names.text(kind), count});
    std::sort(s.pareto.begin(), s.pareto.end(), [](const KindCount& a, const KindCount& b) {
        return a.starts != b.starts ? a.starts > b.starts : a.kind < b.kind;
    });

    for (int speed = 0; speed < kSpeeds; ++speed) {
        std::vector<double>& v = records.scan_ms[speed];
        if (v.empty()) continue;
        std::sort(v.begin(), v.end());
        s.scan_times.push_back({speed, v.size(), v.front(), percentile(v, 50), percentile(v, 90),
                                percentile(v, 99), v.back()});
    }

    std::unordered_map<std::uint32_t, UnitState> units;
    for (std::uint32_t i : order) {
        const Start& st = starts[i];
        if (st.unit == kNoUnit) continue;
        UnitState& u = units[st.unit];
        ++u.starts;
        u.ever_clean |= st.clean;
        u.last_kind = st.kind;
    }
    for (const auto& [unit, u] : units)
        if (!u.ever_clean) s.never_passed.push_back({names.text(unit), u.starts, names.text(u.last_kind)});
    std::sort(s.never_passed.begin(), s.never_passed.end(),
              [](const NeverPassed& a, const NeverPassed& b) { return a.unit < b.unit; });
    return s;
}

std::string summary_text(const Summary& s) {
    std::string t;
    t += format("Read %zu file%s, %zu lines: %zu STARTs, %zu other records, %zu bad lines skipped", s.files,
                s.files == 1 ? "" : "s", s.lines, s.all.starts, s.other_records, s.bad_lines);
    if (s.unreadable_files) t += format(", %zu files not read", s.unreadable_files);
    t += "\n\n";
    t += format("STARTs %zu", s.all.starts);
    if (s.all.no_unit)
        t += format(" (%zu without a unit: counted as STARTs, in the failure kinds and scan times, not in the "
                    "units and yields)",
                    s.all.no_unit);
    t += "\n";
    t += format("Units %zu   first-pass yield %s (%zu)   final yield %s (%zu)   retests %zu\n", s.all.units,
                percent(s.all.first_pass, s.all.units).c_str(), s.all.first_pass,
                percent(s.all.final_pass, s.all.units).c_str(), s.all.final_pass, s.all.retests);

    auto groups = [&](const char* title, const char* name, const std::vector<Group>& list) {
        t += format("\nPer %s:\n", title);
        t += format("  %7s %7s %16s %16s %8s  %s\n", "STARTs", "units", "first-pass", "final", "retests", name);
        for (const Group& g : list) {
            const Yield& y = g.yield;
            t += format("  %7zu %7zu %7zu %8s %7zu %8s %8zu  ", y.starts, y.units, y.first_pass,
                        percent(y.first_pass, y.units).c_str(), y.final_pass, percent(y.final_pass, y.units).c_str(),
                        y.retests);
            t += printable(g.name) + "\n";
        }
    };
    groups("station", "station", s.stations);
    groups("day", "day", s.days);
    groups("speed", "speed", s.speeds);

    t += format("\nFailure kinds (%zu STARTs not clean, most first):\n", s.failed_starts);
    t += format("  %7s %7s %7s  %s\n", "STARTs", "share", "cum.", "kind");
    std::size_t cumulative = 0;
    for (const KindCount& k : s.pareto) {
        cumulative += k.starts;
        t += format("  %7zu %7s %7s  ", k.starts, percent(k.starts, s.failed_starts).c_str(),
                    percent(cumulative, s.failed_starts).c_str());
        t += printable(k.kind) + "\n";
    }

    t += "\nScan time per speed (ms, every iteration's timed scan):\n";
    t += format("  %5s %8s %7s %7s %7s %7s %7s\n", "speed", "scans", "min", "p50", "p90", "p99", "max");
    for (const ScanTimes& st : s.scan_times)
        t += format("  %5d %8zu %7s %7s %7s %7s %7s\n", st.speed, st.scans, number(st.min).c_str(),
                    number(st.p50).c_str(), number(st.p90).c_str(), number(st.p99).c_str(), number(st.max).c_str());

    t += format("\nUnits that never passed (%zu):\n", s.never_passed.size());
    for (const NeverPassed& n : s.never_passed)
        t += format("  %7zu  ", n.starts) + printable(n.unit) + "  (last: " + printable(n.last_kind) + ")\n";
    return t;
}

}  // namespace pelko_summary
