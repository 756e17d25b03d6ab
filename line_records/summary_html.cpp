#include "summary_html.h"
#include "printf_text.h"

#include "shown_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pelko_summary {

namespace {

template <typename... Values>
std::string fmt(const char* pattern, Values... values) {
    return printf_text(pattern, values...);
}

// 12,345: counts with thousands separators.
std::string count(std::size_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

double share(std::size_t part, std::size_t whole) {
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

std::string cell(const std::string& text, bool number = false) {
    return std::string(number ? "<td class=n>" : "<td>") + html_escape(text) + "</td>";
}

std::string weekday(const std::string& day);
std::string drift_chart(const std::vector<DriftDay>& drift);

std::string yield_table(const char* title, const std::vector<Group>& groups) {
    std::string h = "<h2>Per " + std::string(title) + "</h2>\n<table><tr><th>" + title +
                    "</th><th>STARTs</th><th>units</th><th>first pass</th><th>first-pass yield</th>"
                    "<th>final pass</th><th>final yield</th><th>retests</th><th>simulated STARTs</th></tr>\n";
    for (const Group& g : groups) {
        const Yield& y = g.yield;
        h += "<tr>" + cell(g.name) + cell(count(y.starts), true) + cell(count(y.units), true) +
             cell(count(y.first_pass), true) + cell(percent(y.first_pass, y.units), true) +
             cell(count(y.final_pass), true) + cell(percent(y.final_pass, y.units), true) +
             cell(count(y.retests), true) + cell(count(y.simulated), true) + "</tr>\n";
    }
    return h + "</table>\n";
}

std::string step_row(const std::string& step, const std::string& station, const StepYield& y) {
    return "<tr>" + cell(step) + cell(station) + cell(count(y.starts), true) +
           cell(count(y.clean_starts), true) + cell(count(y.no_unit), true) +
           cell(count(y.units), true) +
           cell(percent(y.first_pass, y.units) + " (" + count(y.first_pass) + ")", true) +
           cell(percent(y.final_pass, y.units) + " (" + count(y.final_pass) + ")", true) +
           cell(count(y.retests), true) + cell(count(y.simulated), true) + "</tr>\n";
}

// First-pass yield per station and day: a unit counts at the station and on
// the day of its first START at a step; a cell under the day's yield of the
// whole line is shaded.
std::string station_trend(const Summary& s) {
    std::vector<std::string> stations;
    for (const Summary::StationDay& sd : s.station_days) stations.push_back(sd.station);
    stations.erase(std::unique(stations.begin(), stations.end()), stations.end());  // by station
    std::string h = "<h2>Station trend: first-pass yield per day</h2>\n<div class=wide><table id=station-trend><tr>"
                    "<th>station</th>";
    for (const Group& d : s.days)
        h += "<th>" + html_escape(d.name.size() == 10 ? d.name.substr(5) : d.name) + " " + html_escape(weekday(d.name)) +
             "</th>";
    h += "<th>all days</th></tr>\n";
    for (const std::string& station : stations) {
        h += "<tr>" + cell(station);
        for (const Group& d : s.days) {
            const Summary::StationDay* found = nullptr;
            for (const Summary::StationDay& sd : s.station_days)
                if (sd.station == station && sd.day == d.name) found = &sd;
            if (!found || !found->yield.units) {
                h += "<td class=n>-</td>";
                continue;
            }
            const Yield& y = found->yield;
            const bool low = share(y.first_pass, y.units) < share(d.yield.first_pass, d.yield.units);
            h += std::string(low ? "<td class=\"n low\"" : "<td class=n") + " title=\"" +
                 html_escape(station + " " + d.name) +
                 fmt(": %s of %s units passed first time, %s retests\">", count(y.first_pass).c_str(),
                     count(y.units).c_str(), count(y.retests).c_str()) +
                 html_escape(percent(y.first_pass, y.units) + " (" + count(y.units) + ")") + "</td>";
        }
        for (const Group& g : s.stations)
            if (g.name == station) h += cell(percent(g.yield.first_pass, g.yield.units) + " (" + count(g.yield.units) + ")", true);
        h += "</tr>\n";
    }
    return h + "</table></div>\n<p class=note>Each cell: first-pass yield (units). Shaded: below the whole line's yield "
               "that day.</p>\n";
}

std::string drift_section(const std::vector<DriftDay>& drift) {
    std::string h = "<h2>Scan time per station and day (drift)</h2>\n" + drift_chart(drift);
    h += "<table id=drift><tr><th>station</th><th>day</th><th>scans</th><th>median (ms)</th><th>p90 (ms)</th>"
         "<th>earlier days' mean</th><th>&sigma;</th><th>band (mean &plusmn; 3&sigma;)</th><th>drift</th></tr>\n";
    for (const DriftDay& d : drift) {
        h += std::string(d.flagged ? "<tr class=flag>" : "<tr>") + cell(d.station) + cell(d.day) +
             cell(count(d.scans), true) + cell(fmt("%g", d.p50), true) + cell(fmt("%g", d.p90), true);
        if (d.judged)
            h += cell(fmt("%.2f", d.mean), true) + cell(fmt("%.2f", d.sigma), true) +
                 cell(fmt("%.2f to %.2f", d.mean - 3 * d.sigma, d.mean + 3 * d.sigma), true) +
                 cell(d.flagged ? "DRIFT" : "no");
        else
            h += "<td class=n>-</td><td class=n>-</td><td class=n>-</td><td>not judged (under five earlier days)</td>";
        h += "</tr>\n";
    }
    return h + "</table>\n<p class=note>Every iteration's timed scan of the station's STARTs that day; a day is "
               "judged from the station's sixth day with scans on, against the medians of all its earlier days "
               "(sample standard deviation).</p>\n";
}

std::string production_tables(const Summary& s) {
    std::string h;
    if (s.duplicates || !s.gaps.empty() || s.repeated_seqs) {
        h += "<ul id=record-checks>\n";
        if (s.duplicates)
            h += "<li>" + html_escape(fmt("%zu duplicate record%s (an id read before) counted once", s.duplicates,
                                          s.duplicates == 1 ? "" : "s")) +
                 "</li>\n";
        for (const SeqGap& g : s.gaps) {
            const unsigned long long missing = g.before - g.after - 1;
            h += "<li>" + html_escape(g.station) +
                 html_escape(fmt(": %llu record%s missing between %llu and %llu", missing, missing == 1 ? "" : "s",
                                 static_cast<unsigned long long>(g.after),
                                 static_cast<unsigned long long>(g.before))) +
                 "</li>\n";
        }
        if (s.repeated_seqs)
            h += "<li>" + html_escape(fmt("%zu record numbers of a station carried by records of different ids",
                                          s.repeated_seqs)) +
                 "</li>\n";
        h += "</ul>\n";
    }
    h += "<h2>Per test step</h2>\n<table id=steps><tr><th>step</th><th>station</th><th>STARTs</th><th>clean</th>"
         "<th>without a unit</th><th>units</th><th>first-pass yield</th><th>final yield</th><th>retests</th>"
         "<th>simulated</th></tr>\n";
    for (const Step& step : s.steps) {
        h += step_row(step.name, "all", step.yield);
        for (const StationAtStep& st : step.stations) h += step_row(step.name, st.station, st.yield);
    }
    h += "</table>\n<p>At each step a unit's first-pass result is its first START at that step wherever it ran, "
         "its final result its last; it counts at the station of its first START there. A retest is a START after "
         "one of that unit at that step that was not clean.</p>\n<p id=rty>Rolled throughput yield";
    if (s.rty_known) {
        h += " over ";
        for (std::size_t i = 0; i < s.rty_steps.size(); ++i) h += (i ? ", " : "") + html_escape(s.rty_steps[i]);
        h += ": " + fmt("%.1f%%", 100.0 * s.rty);
    } else {
        h += ": - (no step tested a unit)";
    }
    h += "</p>\n" + station_trend(s) + "<h2>Per operator</h2>\n<table id=operators><tr><th>operator</th><th>STARTs</th><th>units</th>"
         "<th>retests</th><th>retest rate</th></tr>\n";
    for (const OperatorFigures& op : s.operators)
        h += "<tr>" + cell(op.name.empty() ? "(none)" : op.name) + cell(count(op.starts), true) +
             cell(count(op.units), true) + cell(count(op.retests), true) +
             cell(percent(op.retests, op.starts), true) + "</tr>\n";
    h += "</table>\n";
    auto causes = [&](const char* id, const char* title, const std::vector<Cause>& list, std::size_t total) {
        h += std::string("<h2>") + title + "</h2>\n<table id=" + id +
             "><tr><th>cause</th><th>kind</th><th>STARTs</th><th>share</th><th>cumulative</th><th>units</th></tr>\n";
        std::size_t cumulative = 0;
        for (const Cause& c : list) {
            cumulative += c.starts;
            h += "<tr>" + cell(c.cause) + cell(c.kind) + cell(count(c.starts), true) +
                 cell(percent(c.starts, total), true) + cell(percent(cumulative, total), true) +
                 cell(count(c.units), true) + "</tr>\n";
        }
        h += "</table>\n";
    };
    causes("unit-causes", "Causes at the unit (the failure analysis's kind)", s.unit_causes, s.unit_cause_starts);
    causes("station-faults", "Station faults", s.station_causes, s.station_cause_starts);
    return h;
}

// Day of the week of "YYYY-MM-DD" (Mon..Sun), "" when it is not a date.
std::string weekday(const std::string& day) {
    long long d, local;
    if (!parse_bound(day, d, local) || d == kNoBound) return "";
    static const char* const names[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // 1970-01-01 was a Thursday
    return names[((d % 7) + 7) % 7];
}

// Grid steps of a percent axis from `low` to 100: the lines at multiples of
// the step, at most 8 of them.
int grid_step(int low) {
    for (int step : {1, 2, 5, 10, 20, 25})
        if ((100 - low) / step <= 8) return step;
    return 25;
}

// The lowest yield shown on a day's chart, rounded down to 5 % with a margin,
// so that a dip from 92 to 85 % takes a good part of the chart's height
// instead of the top sliver of 0 to 100 %.
int axis_low(const std::vector<double>& values) {
    double low = 100;
    for (double v : values) low = std::min(low, v);
    int axis = static_cast<int>(std::floor((low - 3) / 5)) * 5;
    return std::clamp(axis, 0, 90);
}

// Bars of first-pass and final yield for each day, each with its value; the
// y-axis starts near the lowest yield (told below the chart). Dates as MM-DD
// with the day of the week, one label every so many days when they would
// touch.
std::string yield_chart(const std::vector<Group>& days) {
    const int n = static_cast<int>(days.size());
    const int group = n ? std::clamp(1080 / std::max(n, 1), 24, 120) : 44;
    const int bar = std::min(26, (group - 6) / 2);
    const int left = 48, top = 34, height = 220;
    const int width = std::max(left + n * group + 20, 320);
    std::vector<double> shown;
    for (const Group& d : days)
        if (d.yield.units) {
            shown.push_back(share(d.yield.first_pass, d.yield.units));
            shown.push_back(share(d.yield.final_pass, d.yield.units));
        }
    const int low = axis_low(shown);
    const int step = grid_step(low);
    auto y_of = [&](double percent) { return top + height - height * (percent - low) / (100 - low); };
    std::string s = fmt("<svg id=chart-yield class=chart xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" "
                        "height=\"%d\" role=img aria-label=\"Yield per day\">\n",
                        width, top + height + 76);
    for (int p = low; p <= 100; p = (p / step + 1) * step)
        s += fmt("<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/>"
                 "<text x=\"%d\" y=\"%.1f\" font-size=\"11\" text-anchor=\"end\">%d%%</text>\n",
                 left, y_of(p), width - 10, y_of(p), left - 5, y_of(p) + 4, p);
    s += fmt("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#555\"/>\n", left, top, left, top + height);
    const int every = std::max(1, (46 + group - 1) / group);  // a label needs about 46 px
    for (int i = 0; i < n; ++i) {
        const Group& d = days[i];
        const int x = left + i * group + (group - 2 * bar) / 2;
        const int centre = left + i * group + group / 2;
        if (d.yield.units) {
            const double values[2] = {share(d.yield.first_pass, d.yield.units), share(d.yield.final_pass, d.yield.units)};
            const char* const colours[2] = {"#4a7ebb", "#5aa05a"};
            const char* const what[2] = {"first-pass yield", "final yield"};
            for (int k = 0; k < 2; ++k) {
                const double y = y_of(values[k]);
                s += fmt("<rect class=bar x=\"%d\" y=\"%.1f\" width=\"%d\" height=\"%.1f\" fill=\"%s\">", x + k * bar, y,
                         bar, top + height - y, colours[k]);
                s += "<title>" + html_escape(d.name) + fmt(": %s %.1f%% of %s units</title></rect>\n", what[k],
                                                           values[k], count(d.yield.units).c_str());
                // Beside a narrow bar the value stands upright, so that two never touch.
                if (bar >= 22)
                    s += fmt("<text class=value x=\"%.1f\" y=\"%.1f\" font-size=\"10\" text-anchor=\"middle\">%s"
                             "</text>\n",
                             x + k * bar + bar / 2.0, y - 3, fmt("%.1f", values[k]).c_str());
                else
                    s += fmt("<text class=value x=\"%.1f\" y=\"%.1f\" font-size=\"9\" text-anchor=\"start\" "
                             "transform=\"rotate(-90 %.1f %.1f)\">%s</text>\n",
                             x + k * bar + bar / 2.0 + 3, y - 3, x + k * bar + bar / 2.0 + 3, y - 3,
                             fmt("%.1f", values[k]).c_str());
            }
        }
        if (i % every == 0) {
            const std::string md = d.name.size() == 10 ? d.name.substr(5) : d.name;
            s += fmt("<text x=\"%d\" y=\"%d\" font-size=\"11\" text-anchor=\"middle\">", centre, top + height + 15) +
                 html_escape(md) + "</text>";
            s += fmt("<text x=\"%d\" y=\"%d\" font-size=\"10\" fill=\"#666\" text-anchor=\"middle\">", centre,
                     top + height + 28) +
                 html_escape(weekday(d.name)) + fmt("</text><text x=\"%d\" y=\"%d\" font-size=\"10\" fill=\"#666\" "
                                                    "text-anchor=\"middle\">%s</text>\n",
                                                    centre, top + height + 40,
                                                    d.yield.units ? (count(d.yield.units) + " u.").c_str() : "-");
        }
    }
    const int legend = top + height + 56;
    s += fmt("<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"10\" fill=\"#4a7ebb\"/><text x=\"%d\" y=\"%d\" "
             "font-size=\"11\">first pass</text>",
             left, legend, left + 14, legend + 9);
    s += fmt("<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"10\" fill=\"#5aa05a\"/><text x=\"%d\" y=\"%d\" "
             "font-size=\"11\">final</text>",
             left + 90, legend, left + 104, legend + 9);
    s += fmt("<text x=\"%d\" y=\"%d\" font-size=\"11\" fill=\"#666\">%s; u.: units whose first START at a step ran "
             "that day</text>\n",
             left + 160, legend + 9,
             low > 0 ? fmt("the axis starts at %d %%, not 0", low).c_str() : "the axis starts at 0 %");
    return s + "</svg>\n";
}

// Per station a line of its daily median scan time, the 90th percentile as
// a dashed line, the flagged days marked; one linear scale of milliseconds
// from 0.
std::string drift_chart(const std::vector<DriftDay>& drift) {
    std::vector<std::string> days, stations;
    double top = 1;
    for (const DriftDay& d : drift) {
        days.push_back(d.day);
        stations.push_back(d.station);
        top = std::max(top, d.p90);
    }
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    stations.erase(std::unique(stations.begin(), stations.end()), stations.end());  // drift is by station
    top = std::ceil(top * 1.15);
    const int n = static_cast<int>(days.size());
    const int group = n ? std::clamp(1080 / std::max(n, 1), 24, 120) : 44;
    const int left = 48, top_margin = 20, height = 200;
    const int width = std::max(left + n * group + 20, 320);
    auto x_of = [&](const std::string& day) {
        const long i = std::lower_bound(days.begin(), days.end(), day) - days.begin();
        return left + static_cast<double>(i) * group + group / 2.0;
    };
    auto y_of = [&](double ms) { return top_margin + height - height * ms / top; };
    std::string s = fmt("<svg id=chart-drift class=chart xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" "
                        "height=\"%d\" role=img aria-label=\"Scan time per station and day\">\n",
                        width, top_margin + height + 48 + 16 * static_cast<int>((stations.size() + 3) / 4));
    for (int i = 0; i <= 4; ++i) {
        const double v = top * i / 4;
        s += fmt("<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/><text x=\"%d\" y=\"%.1f\" "
                 "font-size=\"11\" text-anchor=\"end\">%g ms</text>\n",
                 left, y_of(v), width - 10, y_of(v), left - 5, y_of(v) + 4, v);
    }
    const int every = std::max(1, (46 + group - 1) / group);
    for (int i = 0; i < n; i += every)
        s += fmt("<text x=\"%.1f\" y=\"%d\" font-size=\"11\" text-anchor=\"middle\">", x_of(days[i]),
                 top_margin + height + 15) +
             html_escape(days[i].size() == 10 ? days[i].substr(5) : days[i]) + "</text>\n";
    static const char* const colours[] = {"#4a7ebb", "#c0504d", "#5aa05a", "#8064a2", "#f79646", "#4bacc6"};
    for (std::size_t k = 0; k < stations.size(); ++k) {
        const char* colour = colours[k % 6];
        std::string median, p90;
        for (const DriftDay& d : drift) {
            if (d.station != stations[k]) continue;
            median += fmt("%.1f,%.1f ", x_of(d.day), y_of(d.p50));
            p90 += fmt("%.1f,%.1f ", x_of(d.day), y_of(d.p90));
        }
        s += fmt("<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"2\" points=\"%s\"/>", colour, median.c_str());
        s += fmt("<polyline fill=\"none\" stroke=\"%s\" stroke-dasharray=\"4 3\" points=\"%s\"/>\n", colour, p90.c_str());
        for (const DriftDay& d : drift) {
            if (d.station != stations[k]) continue;
            s += fmt("<circle class=point cx=\"%.1f\" cy=\"%.1f\" r=\"%d\" fill=\"%s\"><title>", x_of(d.day), y_of(d.p50),
                     d.flagged ? 6 : 3, d.flagged ? "#d00" : colour) +
                 html_escape(d.station + " " + d.day) +
                 fmt(": median %g ms, p90 %g ms%s</title></circle>", d.p50, d.p90, d.flagged ? ", drifted" : "");
            if (d.flagged)
                s += fmt("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" fill=\"#d00\" text-anchor=\"middle\">%g ms "
                         "drift</text>",
                         x_of(d.day), y_of(d.p50) - 9, d.p50);
            s += "\n";
        }
        const int lx = left + static_cast<int>(k % 4) * 200, ly = top_margin + height + 30 + 16 * static_cast<int>(k / 4);
        s += fmt("<rect x=\"%d\" y=\"%d\" width=\"14\" height=\"3\" fill=\"%s\"/><text x=\"%d\" y=\"%d\" "
                 "font-size=\"11\">",
                 lx, ly + 4, colour, lx + 18, ly + 9) +
             html_escape(stations[k]) + "</text>\n";
    }
    return s + "</svg>\n";
}

// Characters (UTF-8 code points) of a text.
std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The most characters of a failure kind its label shows; a longer kind is
// cut there with an ellipsis, the whole of it in the label's title.
constexpr std::size_t kLabelCharacters = 48;

std::string shown_label(const std::string& kind) {
    if (characters(kind) <= kLabelCharacters) return kind;
    std::size_t kept = 0, at = 0;
    while (at < kind.size()) {
        if ((static_cast<unsigned char>(kind[at]) & 0xC0) != 0x80 && ++kept == kLabelCharacters) break;
        ++at;
    }
    return kind.substr(0, at) + "\xE2\x80\xA6";  // the first 47 characters and U+2026
}

// Horizontal bars of the failure kinds, most first, and the cumulative share
// as a line. The labels' column is as wide as the longest label needs (at 11
// px, a character takes at most about 7 px), within bounds.
std::string pareto_chart(const std::vector<KindCount>& pareto, std::size_t failed) {
    std::size_t longest = 0;
    for (const KindCount& k : pareto) longest = std::max(longest, characters(shown_label(k.kind)));
    const int label_width = 7 * static_cast<int>(longest) + 12;
    const int row = 22, left = std::clamp(label_width, 60, 7 * static_cast<int>(kLabelCharacters) + 12),
              barmax = 300, width = left + barmax + 170;
    const int height = 20 + static_cast<int>(pareto.size()) * row + 10;
    std::string s = fmt("<svg id=chart-pareto class=chart xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" "
                        "height=\"%d\" role=img aria-label=\"Failure kinds\">\n",
                        width, height);
    const std::size_t top_count = pareto.empty() ? 1 : pareto.front().starts;
    int y = 20;
    std::size_t cumulative = 0;
    for (const KindCount& k : pareto) {
        cumulative += k.starts;
        const double w = static_cast<double>(barmax) * static_cast<double>(k.starts) / static_cast<double>(top_count);
        const std::string label = shown_label(k.kind);
        s += fmt("<text x=\"%d\" y=\"%d\" font-size=\"11\" text-anchor=\"end\">", left - 6, y + 13) +
             (label == k.kind ? "" : "<title>" + html_escape(k.kind) + "</title>") + html_escape(label) + "</text>";
        s += fmt("<rect class=bar x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"16\" fill=\"#c0504d\"><title>", left, y,
                 w) +
             html_escape(k.kind) + fmt(": %zu</title></rect>", k.starts);
        s += fmt("<text x=\"%.1f\" y=\"%d\" font-size=\"11\">%zu (cum. %.1f%%)</text>\n", left + w + 4, y + 13,
                 k.starts, share(cumulative, failed));
        y += row;
    }
    if (pareto.empty()) s += "<text x=\"10\" y=\"20\" font-size=\"12\">every START was clean</text>\n";
    return s + "</svg>\n";
}

// For each speed, a box from p50 to p90 with whiskers to min and p99 and a
// mark at max, on one linear scale of milliseconds.
std::string scan_chart(const std::vector<ScanTimes>& scans) {
    const int row = 26, left = 70, plot = 420, width = left + plot + 40;
    const int height = 30 + static_cast<int>(scans.size()) * row + 30;
    double top = 1;
    for (const ScanTimes& st : scans) top = std::max(top, st.max);
    auto at = [&](double v) { return left + plot * v / top; };
    std::string s = fmt("<svg id=chart-scan class=chart xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" "
                        "height=\"%d\" role=img aria-label=\"Scan time per speed\">\n",
                        width, height);
    int y = 20;
    for (const ScanTimes& st : scans) {
        const int mid = y + 9;
        s += fmt("<text x=\"%d\" y=\"%d\" font-size=\"11\" text-anchor=\"end\">speed %d</text>", left - 8, mid + 4,
                 st.speed);
        s += fmt("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#555\"/>", at(st.min), mid, at(st.p99),
                 mid);
        s += fmt("<rect class=bar x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"18\" fill=\"#8064a2\"><title>speed %d: "
                 "min %g, p50 %g, p90 %g, p99 %g, max %g ms (%zu scans)</title></rect>",
                 at(st.p50), y, std::max(1.0, at(st.p90) - at(st.p50)), st.speed, st.min, st.p50, st.p90, st.p99,
                 st.max, st.scans);
        s += fmt("<circle cx=\"%.1f\" cy=\"%d\" r=\"3\" fill=\"#000\"/>\n", at(st.max), mid);
        y += row;
    }
    for (int i = 0; i <= 4; ++i) {
        const double v = top * i / 4;
        s += fmt("<text x=\"%.1f\" y=\"%d\" font-size=\"10\" text-anchor=\"middle\">%g ms</text>", at(v), y + 14, v);
    }
    return s + "</svg>\n";
}

}  // namespace

std::string html_escape(const std::string& raw) {
    // Controls and reordering marks as every other shown text has them.
    const std::string text = file_rules::shown_text(raw);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string summary_html(const Summary& s, const std::string& generated_by, const std::string& made_at) {
    std::string h =
        "<!DOCTYPE html>\n<html lang=en>\n<head>\n<meta charset=utf-8>\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
        "img-src data:\">\n<title>Pelko line records</title>\n<style>\n"
        "body{font-family:sans-serif;margin:1.5em;color:#222;max-width:1220px}"
        "table{border-collapse:collapse;margin-bottom:1em}"
        "td,th{border:1px solid #bbb;padding:2px 8px}th{background:#eee}td.n{text-align:right}"
        "tr.flag td{background:#fde0e0}td.low{background:#fde9d9}p.note{color:#555;font-size:90%;max-width:60em}"
        ".chart{display:block;margin:0.5em 0 1.5em 0}div.wide{overflow-x:auto}\n</style>\n"
        "</head>\n<body>\n<h1>Pelko line records</h1>\n";
    h += "<p id=range><strong>" +
         (s.all.starts ? html_escape("STARTs from " + date_time_text(s.first_local) + " to " +
                                     date_time_text(s.last_local) + " (the stations' local times)")
                       : std::string("No START read")) +
         "</strong>" + (made_at.empty() ? "" : html_escape("; made " + made_at)) + ".</p>\n";
    if (!s.selection_text.empty()) h += "<p id=selection>Selected: " + html_escape(s.selection_text) + ".</p>\n";
    h += "<p id=read>" +
         html_escape(fmt("Read %s file%s, %s lines: %s STARTs, %s other records, %s bad lines skipped",
                         count(s.files).c_str(), s.files == 1 ? "" : "s", count(s.lines).c_str(),
                         count(s.all.starts).c_str(), count(s.other_records).c_str(), count(s.bad_lines).c_str())) +
         (s.unreadable_files ? html_escape(fmt(", %zu files not read", s.unreadable_files)) : "") +
         (s.left_out ? html_escape(fmt("; %s STARTs outside the selection left out", count(s.left_out).c_str())) +
                           (s.simulated_left_out
                                ? html_escape(fmt(" (%s of them simulated)", count(s.simulated_left_out).c_str()))
                                : "")
                     : "") +
         ".</p>\n";
    h += "<table id=totals><tr><th>STARTs</th><th>simulated</th><th>without a unit</th><th>units</th>"
         "<th>first-pass yield</th><th>final yield</th><th>retests</th><th>never passed</th></tr>\n<tr>" +
         cell(count(s.all.starts), true) + cell(count(s.all.simulated), true) + cell(count(s.all.no_unit), true) +
         cell(count(s.all.units), true) +
         cell(percent(s.all.first_pass, s.all.units) + " (" + count(s.all.first_pass) + ")", true) +
         cell(percent(s.all.final_pass, s.all.units) + " (" + count(s.all.final_pass) + ")", true) +
         cell(count(s.all.retests), true) + cell(count(s.never_passed.size()), true) +
         "</tr>\n</table>\n<p class=note>A unit passes first time when its first START at each test step was clean, "
         "finally when its last one was; a retest is a START at a step after one of that unit at that step that was "
         "not clean. STARTs without a unit count as STARTs, in the failure kinds and the scan times, not in the "
         "yields.</p>\n";
    h += "<h2>Yield per day</h2>\n" + yield_chart(s.days);
    h += production_tables(s);
    h += "<h2>Failure kinds</h2>\n" + pareto_chart(s.pareto, s.failed_starts);
    h += "<table id=pareto><tr><th>kind</th><th>STARTs</th><th>share</th><th>cumulative</th></tr>\n";
    std::size_t cumulative = 0;
    for (const KindCount& k : s.pareto) {
        cumulative += k.starts;
        h += "<tr>" + cell(k.kind) + cell(count(k.starts), true) +
             cell(percent(k.starts, s.failed_starts), true) + cell(percent(cumulative, s.failed_starts), true) +
             "</tr>\n";
    }
    h += "</table>\n";
    h += "<h2>Scan time per speed</h2>\n" + scan_chart(s.scan_times);
    h += "<table id=scan-times><tr><th>speed</th><th>scans</th><th>min</th><th>p50</th><th>p90</th><th>p99</th>"
         "<th>max</th></tr>\n";
    for (const ScanTimes& st : s.scan_times)
        h += "<tr>" + cell(std::to_string(st.speed), true) + cell(count(st.scans), true) +
             cell(fmt("%g", st.min), true) + cell(fmt("%g", st.p50), true) + cell(fmt("%g", st.p90), true) +
             cell(fmt("%g", st.p99), true) + cell(fmt("%g", st.max), true) + "</tr>\n";
    h += "</table>\n";
    h += drift_section(s.drift);
    h += yield_table("station", s.stations);
    h += yield_table("day", s.days);
    h += yield_table("speed", s.speeds);
    h += "<h2>Units that never passed (" + count(s.never_passed.size()) +
         ")</h2>\n<table id=never-passed><tr><th>unit</th><th>STARTs</th><th>last kind</th></tr>\n";
    for (const NeverPassed& n : s.never_passed)
        h += "<tr>" + cell(n.unit) + cell(count(n.starts), true) + cell(n.last_kind) + "</tr>\n";
    h += "</table>\n<p>" + html_escape(generated_by) + "</p>\n</body>\n</html>\n";
    return h;
}

}  // namespace pelko_summary
