#include "summary_html.h"

#include "shown_text.h"

#include <algorithm>
#include <cstdio>

namespace pelko_summary {

namespace {

std::string fmt(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

double share(std::size_t part, std::size_t whole) {
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

std::string cell(const std::string& text, bool number = false) {
    return std::string(number ? "<td class=n>" : "<td>") + html_escape(text) + "</td>";
}

std::string yield_table(const char* title, const std::vector<Group>& groups) {
    std::string h = "<h2>Per " + std::string(title) + "</h2>\n<table><tr><th>" + title +
                    "</th><th>STARTs</th><th>units</th><th>first pass</th><th>first-pass yield</th>"
                    "<th>final pass</th><th>final yield</th><th>retests</th></tr>\n";
    for (const Group& g : groups) {
        const Yield& y = g.yield;
        h += "<tr>" + cell(g.name) + cell(std::to_string(y.starts), true) + cell(std::to_string(y.units), true) +
             cell(std::to_string(y.first_pass), true) + cell(percent(y.first_pass, y.units), true) +
             cell(std::to_string(y.final_pass), true) + cell(percent(y.final_pass, y.units), true) +
             cell(std::to_string(y.retests), true) + "</tr>\n";
    }
    return h + "</table>\n";
}

std::string step_row(const std::string& step, const std::string& station, const StepYield& y) {
    return "<tr>" + cell(step) + cell(station) + cell(std::to_string(y.starts), true) +
           cell(std::to_string(y.clean_starts), true) + cell(std::to_string(y.no_unit), true) +
           cell(std::to_string(y.units), true) +
           cell(percent(y.first_pass, y.units) + " (" + std::to_string(y.first_pass) + ")", true) +
           cell(percent(y.final_pass, y.units) + " (" + std::to_string(y.final_pass) + ")", true) +
           cell(std::to_string(y.retests), true) + "</tr>\n";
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
         "<th>without a unit</th><th>units</th><th>first-pass yield</th><th>final yield</th><th>retests</th></tr>\n";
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
    h += "</p>\n<h2>Per operator</h2>\n<table id=operators><tr><th>operator</th><th>STARTs</th><th>units</th>"
         "<th>retests</th><th>retest rate</th></tr>\n";
    for (const OperatorFigures& op : s.operators)
        h += "<tr>" + cell(op.name.empty() ? "(none)" : op.name) + cell(std::to_string(op.starts), true) +
             cell(std::to_string(op.units), true) + cell(std::to_string(op.retests), true) +
             cell(percent(op.retests, op.starts), true) + "</tr>\n";
    h += "</table>\n";
    auto causes = [&](const char* id, const char* title, const std::vector<Cause>& list, std::size_t total) {
        h += std::string("<h2>") + title + "</h2>\n<table id=" + id +
             "><tr><th>cause</th><th>kind</th><th>STARTs</th><th>share</th><th>cumulative</th><th>units</th></tr>\n";
        std::size_t cumulative = 0;
        for (const Cause& c : list) {
            cumulative += c.starts;
            h += "<tr>" + cell(c.cause) + cell(c.kind) + cell(std::to_string(c.starts), true) +
                 cell(percent(c.starts, total), true) + cell(percent(cumulative, total), true) +
                 cell(std::to_string(c.units), true) + "</tr>\n";
        }
        h += "</table>\n";
    };
    causes("unit-causes", "Causes at the unit (the failure analysis's kind)", s.unit_causes, s.unit_cause_starts);
    causes("station-faults", "Station faults", s.station_causes, s.station_cause_starts);
    return h;
}

// Bars of first-pass and final yield for each day, 0 to 100 %.
std::string yield_chart(const std::vector<Group>& days) {
    const int bar = 14, gap = 10, left = 40, top = 10, height = 160;
    const int width = left + static_cast<int>(days.size()) * (2 * bar + gap) + 20;
    std::string s = fmt("<svg id=chart-yield class=chart xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" "
                        "height=\"%d\" role=img aria-label=\"Yield per day\">\n",
                        std::max(width, 260), top + height + 60);
    for (int p = 0; p <= 100; p += 25) {
        const int y = top + height - height * p / 100;
        s += fmt("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#ccc\"/>"
                 "<text x=\"%d\" y=\"%d\" font-size=\"10\" text-anchor=\"end\">%d%%</text>\n",
                 left, y, std::max(width, 260) - 10, y, left - 4, y + 3, p);
    }
    int x = left + gap / 2;
    for (const Group& d : days) {
        const double first = share(d.yield.first_pass, d.yield.units), last = share(d.yield.final_pass, d.yield.units);
        const double h1 = height * first / 100, h2 = height * last / 100;
        s += fmt("<rect class=bar x=\"%d\" y=\"%.1f\" width=\"%d\" height=\"%.1f\" fill=\"#4a7ebb\">", x,
                 top + height - h1, bar, h1);
        s += "<title>" + html_escape(d.name) + fmt(": first-pass yield %.1f%%</title></rect>\n", first);
        s += fmt("<rect class=bar x=\"%d\" y=\"%.1f\" width=\"%d\" height=\"%.1f\" fill=\"#5aa05a\">", x + bar,
                 top + height - h2, bar, h2);
        s += "<title>" + html_escape(d.name) + fmt(": final yield %.1f%%</title></rect>\n", last);
        s += fmt("<text x=\"%d\" y=\"%d\" font-size=\"10\" text-anchor=\"end\" transform=\"rotate(-45 %d %d)\">", x + bar,
                 top + height + 14, x + bar, top + height + 14) +
             html_escape(d.name) + "</text>\n";
        x += 2 * bar + gap;
    }
    s += fmt("<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"10\" fill=\"#4a7ebb\"/><text x=\"%d\" y=\"%d\" "
             "font-size=\"11\">first pass</text>",
             left, top + height + 44, left + 14, top + height + 53);
    s += fmt("<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"10\" fill=\"#5aa05a\"/><text x=\"%d\" y=\"%d\" "
             "font-size=\"11\">final</text>\n",
             left + 90, top + height + 44, left + 104, top + height + 53);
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

std::string summary_html(const Summary& s, const std::string& generated_by) {
    std::string h =
        "<!DOCTYPE html>\n<html lang=en>\n<head>\n<meta charset=utf-8>\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
        "img-src data:\">\n<title>Pelko line records</title>\n<style>\n"
        "body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:collapse;margin-bottom:1em}"
        "td,th{border:1px solid #bbb;padding:2px 8px}th{background:#eee}td.n{text-align:right}"
        ".chart{display:block;margin:0.5em 0 1.5em 0}\n</style>\n</head>\n<body>\n<h1>Pelko line records</h1>\n";
    h += "<p id=read>" +
         html_escape(fmt("Read %zu file%s, %zu lines: %zu STARTs, %zu other records, %zu bad lines skipped", s.files,
                         s.files == 1 ? "" : "s", s.lines, s.all.starts, s.other_records, s.bad_lines)) +
         (s.unreadable_files ? html_escape(fmt(", %zu files not read", s.unreadable_files)) : "") + ".</p>\n";
    h += "<table id=totals><tr><th>STARTs</th><th>without a unit</th><th>units</th><th>first-pass yield</th>"
         "<th>final yield</th><th>retests</th><th>never passed</th></tr>\n<tr>" +
         cell(std::to_string(s.all.starts), true) + cell(std::to_string(s.all.no_unit), true) +
         cell(std::to_string(s.all.units), true) +
         cell(percent(s.all.first_pass, s.all.units) + " (" + std::to_string(s.all.first_pass) + ")", true) +
         cell(percent(s.all.final_pass, s.all.units) + " (" + std::to_string(s.all.final_pass) + ")", true) +
         cell(std::to_string(s.all.retests), true) + cell(std::to_string(s.never_passed.size()), true) +
         "</tr>\n</table>\n<p>A unit passes first time when its first START was clean, finally when its last one "
         "was. STARTs without a unit count as STARTs, in the failure kinds and the scan times, not in the yields.</p>\n";

    h += production_tables(s);
    h += "<h2>Yield per day</h2>\n" + yield_chart(s.days);
    h += "<h2>Failure kinds</h2>\n" + pareto_chart(s.pareto, s.failed_starts);
    h += "<table id=pareto><tr><th>kind</th><th>STARTs</th><th>share</th><th>cumulative</th></tr>\n";
    std::size_t cumulative = 0;
    for (const KindCount& k : s.pareto) {
        cumulative += k.starts;
        h += "<tr>" + cell(k.kind) + cell(std::to_string(k.starts), true) +
             cell(percent(k.starts, s.failed_starts), true) + cell(percent(cumulative, s.failed_starts), true) +
             "</tr>\n";
    }
    h += "</table>\n";
    h += "<h2>Scan time per speed</h2>\n" + scan_chart(s.scan_times);
    h += "<table id=scan-times><tr><th>speed</th><th>scans</th><th>min</th><th>p50</th><th>p90</th><th>p99</th>"
         "<th>max</th></tr>\n";
    for (const ScanTimes& st : s.scan_times)
        h += "<tr>" + cell(std::to_string(st.speed), true) + cell(std::to_string(st.scans), true) +
             cell(fmt("%g", st.min), true) + cell(fmt("%g", st.p50), true) + cell(fmt("%g", st.p90), true) +
             cell(fmt("%g", st.p99), true) + cell(fmt("%g", st.max), true) + "</tr>\n";
    h += "</table>\n";
    h += yield_table("station", s.stations);
    h += yield_table("day", s.days);
    h += yield_table("speed", s.speeds);
    h += "<h2>Units that never passed (" + std::to_string(s.never_passed.size()) +
         ")</h2>\n<table id=never-passed><tr><th>unit</th><th>STARTs</th><th>last kind</th></tr>\n";
    for (const NeverPassed& n : s.never_passed)
        h += "<tr>" + cell(n.unit) + cell(std::to_string(n.starts), true) + cell(n.last_kind) + "</tr>\n";
    h += "</table>\n<p>" + html_escape(generated_by) + "</p>\n</body>\n</html>\n";
    return h;
}

}  // namespace pelko_summary
