#include "line_summary.h"
#include "printf_text.h"

#include "shown_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace pelko_summary {

namespace {

struct UnitState {
    std::size_t starts = 0;
    bool ever_clean = false;
    std::uint32_t last_kind = 0;
};

// A unit's STARTs at one step: where its first ran, how its first and last
// ended.
struct UnitStep {
    std::uint32_t unit = 0;
    std::uint32_t first = 0;  // index in starts of its first START at the step
    bool first_clean = false, last_clean = false;
};

// What the production definitions need of every START, worked out once: the
// (unit, step) pairs and which STARTs are retests.
struct Attempts {
    std::vector<UnitStep> unit_steps;
    std::vector<bool> retest;  // by index in starts
};

std::uint64_t key(std::uint32_t a, std::uint32_t b) { return (static_cast<std::uint64_t>(a) << 32) | b; }

Attempts attempts(const std::vector<Start>& starts, const std::vector<std::uint32_t>& order) {
    Attempts a;
    a.retest.assign(starts.size(), false);
    struct State {
        std::size_t index;
        bool failed_before;
    };
    std::unordered_map<std::uint64_t, State> seen;  // (step, unit)
    seen.reserve(starts.size());
    for (std::uint32_t i : order) {
        const Start& st = starts[i];
        if (st.unit == kNoUnit) continue;
        const auto [it, added] = seen.try_emplace(key(st.step, st.unit), State{a.unit_steps.size(), false});
        if (added) a.unit_steps.push_back({st.unit, i, st.clean, st.clean});
        else if (it->second.failed_before) a.retest[i] = true;
        it->second.failed_before |= !st.clean;
        a.unit_steps[it->second.index].last_clean = st.clean;
    }
    // By unit, so that a unit's steps are next to one another.
    std::sort(a.unit_steps.begin(), a.unit_steps.end(),
              [](const UnitStep& x, const UnitStep& y) { return x.unit < y.unit; });
    return a;
}

// The figures of the STARTs for which `group_of` answers the same group. A
// unit counts in a group when its first START at some step ran there; it is
// a first pass there when each such first START was clean, a final pass
// when its last START at each such step (wherever it ran) was.
template <typename GroupOf>
std::vector<Yield> yields(const std::vector<Start>& starts, const Attempts& a, std::size_t groups, GroupOf group_of) {
    std::vector<Yield> out(groups);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const Start& s = starts[i];
        Yield& y = out[group_of(s)];
        ++y.starts;
        y.simulated += s.simulated;
        y.no_unit += s.unit == kNoUnit;
        y.retests += a.retest[i];
    }
    // A unit's steps are next to one another (attempts sorts them), and a
    // unit meets few steps: its groups are found among them.
    struct UnitInGroup {
        std::size_t group;
        bool first_ok, final_ok;
    };
    std::vector<UnitInGroup> unit_groups;
    const std::vector<UnitStep>& us = a.unit_steps;
    for (std::size_t i = 0; i < us.size();) {
        unit_groups.clear();
        std::size_t end = i;
        for (; end < us.size() && us[end].unit == us[i].unit; ++end) {
            const std::size_t group = group_of(starts[us[end].first]);
            auto u = std::find_if(unit_groups.begin(), unit_groups.end(),
                                  [group](const UnitInGroup& g) { return g.group == group; });
            if (u == unit_groups.end()) unit_groups.push_back({group, us[end].first_clean, us[end].last_clean});
            else {
                u->first_ok &= us[end].first_clean;
                u->final_ok &= us[end].last_clean;
            }
        }
        for (const UnitInGroup& u : unit_groups) {
            Yield& y = out[u.group];
            ++y.units;
            y.first_pass += u.first_ok;
            y.final_pass += u.final_ok;
        }
        i = end;
    }
    return out;
}

std::string printable(const std::string& text) { return file_rules::shown_text(text); }

template <typename... Values>
std::string format(const char* pattern, Values... values) {
    return printf_text(pattern, values...);
}

std::string number(double v) {
    return format("%.10g", v);
}

}  // namespace

bool station_fault(const std::string& cause, const std::string& kind) {
    static const char* const kinds[] = {"nothing found", "Fennock cable", "Brisel cable", "port error", "output error"};
    for (const char* k : kinds)
        if (kind == k) return true;
    return cause == "no-epp";
}

namespace {

void production_figures(const Records& records, const std::vector<std::uint32_t>& order, const Attempts& tries,
                        const SummaryOptions& options, Summary& s) {
    const std::vector<Start>& starts = records.starts;
    const Names& names = records.names;

    // Steps in the order of their first START.
    std::vector<std::uint32_t> step_ids;
    std::unordered_map<std::uint32_t, std::size_t> step_index;
    for (std::uint32_t i : order)
        if (step_index.try_emplace(starts[i].step, step_ids.size()).second) step_ids.push_back(starts[i].step);
    s.steps.resize(step_ids.size());
    std::vector<std::unordered_map<std::uint32_t, StepYield>> at_station(step_ids.size());
    struct OperatorState {
        std::size_t starts = 0, retests = 0, units = 0;
    };
    std::unordered_map<std::uint32_t, OperatorState> operators;
    // (operator, unit) of every START with a unit; the distinct pairs are
    // counted once all are in (a sorted list costs far less than a set of
    // units per operator).
    std::vector<std::uint64_t> operator_units;
    operator_units.reserve(starts.size());

    for (std::uint32_t i : order) {
        const Start& st = starts[i];
        const std::size_t k = step_index[st.step];
        StepYield& y = s.steps[k].yield;
        StepYield& here = at_station[k][st.station];
        OperatorState& op = operators[st.operator_name];
        ++op.starts;
        op.retests += st.unit != kNoUnit && tries.retest[i];
        // The step's figures and its station's, where the START ran.
        for (StepYield* t : {&y, &here}) {
            ++t->starts;
            t->simulated += st.simulated;
            t->clean_starts += st.clean;
            if (st.unit == kNoUnit)
                ++t->no_unit;
            else
                t->retests += tries.retest[i];
        }
        if (st.unit != kNoUnit) operator_units.push_back(key(st.operator_name, st.unit));
    }
    std::sort(operator_units.begin(), operator_units.end());
    for (std::size_t i = 0; i < operator_units.size(); ++i)
        if (i == 0 || operator_units[i] != operator_units[i - 1])
            ++operators[static_cast<std::uint32_t>(operator_units[i] >> 32)].units;
    std::vector<std::uint64_t>().swap(operator_units);
    // A unit counts at its step, and at the station of its first START there.
    for (const UnitStep& us : tries.unit_steps) {
        const Start& first = starts[us.first];
        const std::size_t k = step_index[first.step];
        StepYield& y = s.steps[k].yield;
        StepYield& first_station = at_station[k][first.station];
        for (StepYield* t : {&y, &first_station}) {
            ++t->units;
            t->first_pass += us.first_clean;
            t->final_pass += us.last_clean;
        }
    }
    for (std::size_t k = 0; k < step_ids.size(); ++k) {
        s.steps[k].name = names.text(step_ids[k]);
        for (const auto& [station, y] : at_station[k]) s.steps[k].stations.push_back({names.text(station), y});
        std::sort(s.steps[k].stations.begin(), s.steps[k].stations.end(),
                  [](const StationAtStep& a, const StationAtStep& b) { return a.station < b.station; });
    }

    // Rolled throughput yield: the product of the first-pass yields of the
    // steps that test units, in the order asked for or of appearance.
    std::vector<const Step*> rolled;
    if (options.steps.empty()) {
        for (const Step& step : s.steps)
            if (step.yield.units) rolled.push_back(&step);
    } else {
        for (const std::string& name : options.steps)
            for (const Step& step : s.steps)
                if (step.name == name && step.yield.units) rolled.push_back(&step);
    }
    s.rty = 1;
    for (const Step* step : rolled) {
        s.rty_steps.push_back(step->name);
        s.rty *= static_cast<double>(step->yield.first_pass) / static_cast<double>(step->yield.units);
    }
    s.rty_known = !rolled.empty();

    for (const auto& [name, op] : operators)
        s.operators.push_back({name == kNoUnit ? std::string() : names.text(name), op.starts, op.units,
                               op.retests});
    std::sort(s.operators.begin(), s.operators.end(), [](const OperatorFigures& a, const OperatorFigures& b) {
        if (a.name.empty() != b.name.empty()) return b.name.empty();
        return a.name < b.name;
    });

    // Causes, by the failure analysis's kind beside the outcome's.
    struct CauseState {
        std::size_t starts = 0;
        std::unordered_set<std::uint32_t> units;
    };
    std::unordered_map<std::uint64_t, CauseState> causes;
    for (const Start& st : starts) {
        if (st.clean) continue;
        CauseState& c = causes[key(st.cause, st.kind)];
        ++c.starts;
        if (st.unit != kNoUnit) c.units.insert(st.unit);
    }
    for (const auto& [cause_key, c] : causes) {
        Cause cause{names.text(static_cast<std::uint32_t>(cause_key >> 32)),
                    names.text(static_cast<std::uint32_t>(cause_key & 0xFFFFFFFF)), c.starts, c.units.size()};
        if (station_fault(cause.cause, cause.kind)) {
            s.station_cause_starts += cause.starts;
            s.station_causes.push_back(std::move(cause));
        } else {
            s.unit_cause_starts += cause.starts;
            s.unit_causes.push_back(std::move(cause));
        }
    }
    for (std::vector<Cause>* list : {&s.unit_causes, &s.station_causes})
        std::sort(list->begin(), list->end(), [](const Cause& a, const Cause& b) {
            if (a.starts != b.starts) return a.starts > b.starts;
            return a.cause != b.cause ? a.cause < b.cause : a.kind < b.kind;
        });

    // Each station's numbers: a gap is a record lost between two read. The
    // stations go by their names' order, kept as a rank.
    std::vector<std::uint32_t> station_ids;
    for (const Start& st : starts)
        if (st.seq) station_ids.push_back(st.station);
    for (const auto& [station, seq] : records.numbers) station_ids.push_back(station);
    std::sort(station_ids.begin(), station_ids.end());
    station_ids.erase(std::unique(station_ids.begin(), station_ids.end()), station_ids.end());
    std::sort(station_ids.begin(), station_ids.end(),
              [&](std::uint32_t a, std::uint32_t b) { return names.text(a) < names.text(b); });
    std::unordered_map<std::uint32_t, std::uint32_t> rank;
    for (std::uint32_t i = 0; i < station_ids.size(); ++i) rank[station_ids[i]] = i;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> numbered;
    numbered.reserve(starts.size() + records.numbers.size());
    for (const Start& st : starts)
        if (st.seq) numbered.emplace_back(rank[st.station], st.seq);
    for (const auto& [station, seq] : records.numbers) numbered.emplace_back(rank[station], seq);
    std::sort(numbered.begin(), numbered.end());
    for (std::size_t i = 1; i < numbered.size(); ++i) {
        if (numbered[i].first != numbered[i - 1].first) continue;
        if (numbered[i].second == numbered[i - 1].second) ++s.repeated_seqs;
        else if (numbered[i].second > numbered[i - 1].second + 1)
            s.gaps.push_back({names.text(station_ids[numbered[i].first]), numbered[i - 1].second, numbered[i].second});
    }
}

// Scan times per station and day, before the per-speed lists are sorted:
// the k-th scan of a speed belongs to the k-th START of that speed (in read
// order) that has scans. One group's scans are copied at a time, so that the
// summary holds every scan once.
void drift(const Records& records, Summary& s) {
    const std::vector<Start>& starts = records.starts;
    std::vector<std::uint32_t> first_scan(starts.size());
    std::size_t next[kSpeeds] = {};
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_day;  // (station, day): STARTs with scans
    for (std::uint32_t i = 0; i < starts.size(); ++i) {
        const Start& st = starts[i];
        first_scan[i] = static_cast<std::uint32_t>(next[st.speed]);
        next[st.speed] += st.scans;
        if (st.scans) by_day[key(st.station, st.day)].push_back(i);
    }
    std::vector<double> scans;
    for (const auto& [k, list] : by_day) {
        scans.clear();
        for (std::uint32_t i : list) {
            const std::vector<double>& all = records.scan_ms[starts[i].speed];
            for (std::size_t n = first_scan[i]; n < first_scan[i] + starts[i].scans && n < all.size(); ++n)
                scans.push_back(all[n]);
        }
        if (scans.empty()) continue;
        std::sort(scans.begin(), scans.end());
        DriftDay d;
        d.station = records.names.text(static_cast<std::uint32_t>(k >> 32));
        d.day = records.names.text(static_cast<std::uint32_t>(k & 0xFFFFFFFF));
        d.scans = scans.size();
        d.p50 = percentile(scans, 50);
        d.p90 = percentile(scans, 90);
        s.drift.push_back(std::move(d));
    }
    std::sort(s.drift.begin(), s.drift.end(), [](const DriftDay& a, const DriftDay& b) {
        return a.station != b.station ? a.station < b.station : a.day < b.day;
    });
    for (std::size_t i = 0; i < s.drift.size();) {
        std::size_t end = i;
        while (end < s.drift.size() && s.drift[end].station == s.drift[i].station) ++end;
        for (std::size_t j = i + kDriftEarlierDays; j < end; ++j) {
            const std::size_t n = j - i;
            double sum = 0;
            for (std::size_t e = i; e < j; ++e) sum += s.drift[e].p50;
            const double mean = sum / static_cast<double>(n);
            double squares = 0;
            for (std::size_t e = i; e < j; ++e) squares += (s.drift[e].p50 - mean) * (s.drift[e].p50 - mean);
            DriftDay& d = s.drift[j];
            d.judged = true;
            d.mean = mean;
            d.sigma = std::sqrt(squares / static_cast<double>(n - 1));
            d.flagged = d.p50 > mean + 3 * d.sigma || d.p50 < mean - 3 * d.sigma;
        }
        i = end;
    }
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

std::string selection_text(const Selection& sel) {
    std::vector<std::string> parts;
    if (sel.from_day != kNoBound) parts.push_back("from " + date_text(sel.from_day));
    if (sel.from != kNoBound) parts.push_back("from " + date_time_text(sel.from));
    if (sel.to_day != kNoBound) parts.push_back("to " + date_text(sel.to_day));
    if (sel.to != kNoBound) parts.push_back("to " + date_time_text(sel.to));
    for (const std::string& st : sel.stations) parts.push_back("station " + printable(st));
    for (const std::string& st : sel.steps) parts.push_back("step " + printable(st));
    if (sel.no_simulated) parts.push_back("without simulated records");
    if (sel.day_starts) parts.push_back(format("days start at %02d:%02d", sel.day_starts / 60, sel.day_starts % 60));
    std::string t;
    for (std::size_t i = 0; i < parts.size(); ++i) t += (i ? ", " : "") + parts[i];
    return t;
}

Summary summarize(Records& records, const SummaryOptions& options) {
    Summary s;
    s.selection_text = selection_text(records.selection);
    s.duplicates = records.duplicates;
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

    s.left_out = records.left_out;
    s.simulated_left_out = records.simulated_left_out;
    s.selection = records.selection.any();
    if (!order.empty()) {
        s.first_local = s.last_local = starts[order.front()].local;
        for (const Start& st : starts) {
            s.first_local = std::min(s.first_local, st.local);
            s.last_local = std::max(s.last_local, st.local);
        }
    }
    const Attempts tries = attempts(starts, order);
    s.all = yields(starts, tries, 1, [](const Start&) { return 0u; })[0];
    drift(records, s);
    production_figures(records, order, tries, options, s);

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
            yields(starts, tries, ids.size(), [&](const Start& st) { return index[name_of(st)]; });
        for (std::size_t i = 0; i < ids.size(); ++i) out.push_back({names.text(ids[i]), y[i]});
    };
    grouped([](const Start& st) { return st.station; }, s.stations);
    grouped([](const Start& st) { return st.day; }, s.days);
    {
        std::unordered_map<std::uint64_t, std::uint32_t> index;
        std::vector<std::uint64_t> pairs;
        for (const Start& st : starts)
            if (index.try_emplace(key(st.station, st.day), 0).second) pairs.push_back(key(st.station, st.day));
        auto text_of = [&](std::uint64_t k) {
            return std::make_pair(std::cref(names.text(static_cast<std::uint32_t>(k >> 32))),
                                  std::cref(names.text(static_cast<std::uint32_t>(k & 0xFFFFFFFF))));
        };
        std::sort(pairs.begin(), pairs.end(), [&](std::uint64_t a, std::uint64_t b) { return text_of(a) < text_of(b); });
        for (std::uint32_t i = 0; i < pairs.size(); ++i) index[pairs[i]] = i;
        const std::vector<Yield> y =
            yields(starts, tries, pairs.size(), [&](const Start& st) { return index[key(st.station, st.day)]; });
        for (std::size_t i = 0; i < pairs.size(); ++i)
            s.station_days.push_back({names.text(static_cast<std::uint32_t>(pairs[i] >> 32)),
                                      names.text(static_cast<std::uint32_t>(pairs[i] & 0xFFFFFFFF)), y[i]});
    }
    {
        const std::vector<Yield> y = yields(starts, tries, kSpeeds, [](const Start& st) { return st.speed; });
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
    t += "\n";
    if (s.duplicates)
        t += format("%zu duplicate record%s (an id read before) counted once\n", s.duplicates,
                    s.duplicates == 1 ? "" : "s");
    for (const SeqGap& g : s.gaps) {
        const std::uint64_t missing = g.before - g.after - 1;
        t += printable(g.station) +
             format(": %llu record%s missing between %llu and %llu\n", static_cast<unsigned long long>(missing),
                    missing == 1 ? "" : "s", static_cast<unsigned long long>(g.after),
                    static_cast<unsigned long long>(g.before));
    }
    if (s.repeated_seqs)
        t += format("%zu record number%s of a station carried by records of different ids (a counter started "
                    "again)\n",
                    s.repeated_seqs, s.repeated_seqs == 1 ? "" : "s");
    if (!s.selection_text.empty()) t += "Selected: " + s.selection_text + "\n";
    if (s.left_out)
        t += format("%zu START%s outside the selection left out%s\n", s.left_out, s.left_out == 1 ? "" : "s",
                    s.simulated_left_out ? format(" (%zu of them simulated)", s.simulated_left_out).c_str() : "");
    if (s.all.starts)
        t += "STARTs from " + date_time_text(s.first_local) + " to " + date_time_text(s.last_local) +
             " (the stations' local times)\n";
    t += "\n";
    t += format("STARTs %zu", s.all.starts);
    if (s.all.simulated) t += format(" (%zu simulated)", s.all.simulated);
    if (s.all.no_unit)
        t += format(" (%zu without a unit: counted as STARTs, in the failure kinds and scan times, not in the "
                    "units and yields)",
                    s.all.no_unit);
    t += "\n";
    t += format("Units %zu   first-pass yield %s (%zu)   final yield %s (%zu)   retests %zu\n"
                "  (a unit passes first when its first START at each step was clean, finally when its last one "
                "was; per station, day and speed it counts where its first START at a step ran, retests where "
                "they ran)\n",
                s.all.units,
                percent(s.all.first_pass, s.all.units).c_str(), s.all.first_pass,
                percent(s.all.final_pass, s.all.units).c_str(), s.all.final_pass, s.all.retests);

    t += "\nPer step (a unit's first and last START at the step, wherever it ran; retests: STARTs after one "
         "that was not clean):\n";
    t += format("  %7s %7s %7s %16s %16s %8s %6s  %s\n", "STARTs", "clean", "units", "first-pass", "final", "retests",
                "sim.", "step / station (units where their first START at the step ran)");
    auto step_line = [&](const StepYield& y, const std::string& name, const char* indent) {
        t += format("  %7zu %7zu %7zu %7zu %8s %7zu %8s %8zu %6zu  %s", y.starts, y.clean_starts, y.units,
                    y.first_pass, percent(y.first_pass, y.units).c_str(), y.final_pass,
                    percent(y.final_pass, y.units).c_str(), y.retests, y.simulated, indent);
        t += printable(name);
        if (y.no_unit) t += format(" (%zu without a unit)", y.no_unit);
        t += "\n";
    };
    for (const Step& step : s.steps) {
        step_line(step.yield, step.name, "");
        for (const StationAtStep& st : step.stations) step_line(st.yield, st.station, "  ");
    }
    if (s.rty_known) {
        t += "Rolled throughput yield over ";
        for (std::size_t i = 0; i < s.rty_steps.size(); ++i) t += (i ? ", " : "") + printable(s.rty_steps[i]);
        t += format(": %.1f%%\n", 100.0 * s.rty);
    } else {
        t += "Rolled throughput yield: - (no step tested a unit)\n";
    }

    t += "\nPer operator:\n";
    t += format("  %7s %7s %8s %8s  %s\n", "STARTs", "units", "retests", "rate", "operator");
    for (const OperatorFigures& op : s.operators)
        t += format("  %7zu %7zu %8zu %8s  ", op.starts, op.units, op.retests, percent(op.retests, op.starts).c_str()) +
             (op.name.empty() ? std::string("(none)") : printable(op.name)) + "\n";

    auto groups = [&](const char* title, const char* name, const std::vector<Group>& list) {
        // The layout of these tables is the one scripts read since before
        // steps: the simulated STARTs are in the step table and the page.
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

    t += "\nStation trend (first-pass yield per station and day, units where their first START at a step ran):\n";
    t += format("  %7s %7s %16s %16s %8s  %s\n", "STARTs", "units", "first-pass", "final", "retests", "station / day");
    for (const Summary::StationDay& sd : s.station_days) {
        const Yield& y = sd.yield;
        t += format("  %7zu %7zu %7zu %8s %7zu %8s %8zu  ", y.starts, y.units, y.first_pass,
                    percent(y.first_pass, y.units).c_str(), y.final_pass, percent(y.final_pass, y.units).c_str(),
                    y.retests) +
             printable(sd.station) + " " + printable(sd.day) + "\n";
    }

    t += format("\nFailure kinds (%zu STARTs not clean, most first):\n", s.failed_starts);
    t += format("  %7s %7s %7s  %s\n", "STARTs", "share", "cum.", "kind");
    std::size_t cumulative = 0;
    for (const KindCount& k : s.pareto) {
        cumulative += k.starts;
        t += format("  %7zu %7s %7s  ", k.starts, percent(k.starts, s.failed_starts).c_str(),
                    percent(cumulative, s.failed_starts).c_str());
        t += printable(k.kind) + "\n";
    }

    auto causes = [&](const char* title, const std::vector<Cause>& list, std::size_t total) {
        t += format("\n%s (%zu STARTs, most first):\n", title, total);
        t += format("  %7s %7s %7s %7s  %s\n", "STARTs", "share", "cum.", "units", "cause (kind)");
        std::size_t cumulative = 0;
        for (const Cause& c : list) {
            cumulative += c.starts;
            t += format("  %7zu %7s %7s %7zu  ", c.starts, percent(c.starts, total).c_str(),
                        percent(cumulative, total).c_str(), c.units) +
                 printable(c.cause);
            if (c.kind != c.cause) t += " (" + printable(c.kind) + ")";
            t += "\n";
        }
    };
    causes("Causes at the unit, by the failure analysis", s.unit_causes, s.unit_cause_starts);
    causes("Station faults (no controller, a wrong cable, the port, no EPP mode, the host's output)",
           s.station_causes, s.station_cause_starts);

    t += "\nScan time per speed (ms, every iteration's timed scan):\n";
    t += format("  %5s %8s %7s %7s %7s %7s %7s\n", "speed", "scans", "min", "p50", "p90", "p99", "max");
    for (const ScanTimes& st : s.scan_times)
        t += format("  %5d %8zu %7s %7s %7s %7s %7s\n", st.speed, st.scans, number(st.min).c_str(),
                    number(st.p50).c_str(), number(st.p90).c_str(), number(st.p99).c_str(), number(st.max).c_str());

    t += "\nScan time per station and day (ms; a day is flagged when its median leaves the mean +/- 3 sigma of the "
         "station's earlier days' medians, judged from five earlier days on):\n";
    t += format("  %8s %7s %7s %7s %7s  %s\n", "scans", "p50", "p90", "mean", "sigma", "station / day");
    for (const DriftDay& d : s.drift) {
        t += format("  %8zu %7s %7s ", d.scans, number(d.p50).c_str(), number(d.p90).c_str());
        t += d.judged ? format("%7.2f %7.2f", d.mean, d.sigma) : format("%7s %7s", "-", "-");
        t += "  " + printable(d.station) + " " + d.day + (d.flagged ? "  DRIFT" : "") + "\n";
    }

    t += format("\nUnits that never passed (%zu):\n", s.never_passed.size());
    for (const NeverPassed& n : s.never_passed)
        t += format("  %7zu  ", n.starts) + printable(n.unit) + "  (last: " + printable(n.last_kind) + ")\n";
    return t;
}

}  // namespace pelko_summary
