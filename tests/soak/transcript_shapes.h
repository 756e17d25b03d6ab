// The transcripts a START run can leave, as a grammar over the memo's lines.
//
// Written from the test procedure's rules, independently of its code:
//   "Loopback test", then one of
//     - "Nothing found on port" or "Fennock detected", then the EPP advice;
//     - "Pelko TIME OUT" (a code left over from the run before);
//     - "INIT CONTROLLER passed", "EPP mode enabled" or "Not in EPP mode", then
//       "Pelko TIME OUT" in place of "TAP RESET passed", or "TAP RESET passed"
//       and either up to four scan lines and "Pelko TIME OUT", or five scan
//       lines and "Loopback test complete"; "Not in EPP mode" brings the
//       advice at the end.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace soak {

inline const std::regex& transcript_grammar() {
    static const std::regex grammar = [] {
        const std::string scan = "scan io passed - (?:0|[1-9][0-9]*) Msec\n";
        const std::string advice =
            "\n"
            "     EPP MODE NOT FOUND\n"
            "1\\. Make sure Pelko is powered\n"
            "    and attached to port\n"
            "2\\. Check CMOS Setup for EPP Mode\n"
            "\n";
        const std::string after_init = "(?:Pelko TIME OUT\n|TAP RESET passed\n(?:(?:" + scan +
                                       "){0,4}Pelko TIME OUT\n|(?:" + scan + "){5}Loopback test complete\n))";
        return std::regex("Loopback test\n"
                          "(?:(?:Nothing found on port|Fennock detected)\n" + advice +
                          "|Pelko TIME OUT\n"
                          "|INIT CONTROLLER passed\n"
                          "(?:EPP mode enabled\n" + after_init + "|Not in EPP mode\n" + after_init + advice + "))",
                          std::regex::ECMAScript | std::regex::optimize);
    }();
    return grammar;
}

inline bool valid_transcript(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return std::regex_match(text, transcript_grammar());
}

// What a valid transcript tells, read from its lines.
struct TranscriptSummary {
    enum class Outcome { nothing_found, fennock, timeout_at_start, timeout_at_tap_reset, stopped, complete };
    Outcome outcome = Outcome::stopped;
    int scan_lines = 0;
};

inline TranscriptSummary summarize(const std::vector<std::string>& lines) {
    using Outcome = TranscriptSummary::Outcome;
    TranscriptSummary s;
    for (const std::string& line : lines)
        if (line.rfind("scan io passed - ", 0) == 0) ++s.scan_lines;
    if (lines.size() < 2) return s;
    if (lines[1] == "Nothing found on port") {
        s.outcome = Outcome::nothing_found;
    } else if (lines[1] == "Fennock detected") {
        s.outcome = Outcome::fennock;
    } else if (lines[1] == "Pelko TIME OUT") {
        s.outcome = Outcome::timeout_at_start;
    } else if (lines.size() > 3 && lines[3] == "Pelko TIME OUT") {
        s.outcome = Outcome::timeout_at_tap_reset;
    } else {
        bool complete = false;
        for (const std::string& line : lines) complete = complete || line == "Loopback test complete";
        s.outcome = complete ? Outcome::complete : Outcome::stopped;
    }
    return s;
}

inline const char* outcome_name(TranscriptSummary::Outcome o) {
    using Outcome = TranscriptSummary::Outcome;
    switch (o) {
        case Outcome::nothing_found: return "nothing found";
        case Outcome::fennock: return "Fennock";
        case Outcome::timeout_at_start: return "time-out at start";
        case Outcome::timeout_at_tap_reset: return "time-out at TAP reset";
        case Outcome::stopped: return "stopped after a scan";
        case Outcome::complete: return "complete";
    }
    return "?";
}

}  // namespace soak
