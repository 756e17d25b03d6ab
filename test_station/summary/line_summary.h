// The figures of many STARTs, as a line's lead reads them: yields, retests,
// the failure kinds that cost the most, scan times, the units that never
// passed. A pure function of the records, so that one station's file, many
// stations' files and the line database's views give the same numbers.
//
// A unit's first START is its earliest by "time" (equal times: the order in
// which the records were read); its first-pass START is clean when that one
// was, its final START when its latest was. Per station, per day and per
// speed, the same figures are taken over the STARTs of that group alone (a
// unit tested at two stations counts at each). STARTs without a unit count as
// STARTs, in the failure kinds and in the scan times, but in no unit figure:
// a yield is a share of units.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "records.h"

namespace pelko_summary {

struct Yield {
    std::size_t starts = 0;
    std::size_t no_unit = 0;     // STARTs without a unit
    std::size_t units = 0;
    std::size_t first_pass = 0;  // units whose first START was clean
    std::size_t final_pass = 0;  // units whose last START was clean
    std::size_t retests = 0;     // STARTs of a unit after its first
};

struct Group {
    std::string name;  // station, day (YYYY-MM-DD, the station's local date) or speed
    Yield yield;
};

struct KindCount {
    std::string kind;
    std::size_t starts = 0;
};

// Nearest-rank percentiles: the smallest scan time that at least that share
// of the scans did not exceed.
struct ScanTimes {
    int speed = 0;
    std::size_t scans = 0;
    double min = 0, p50 = 0, p90 = 0, p99 = 0, max = 0;
};

struct NeverPassed {
    std::string unit;
    std::size_t starts = 0;
    std::string last_kind;
};

struct Summary {
    std::size_t files = 0, unreadable_files = 0, lines = 0, bad_lines = 0, other_records = 0;
    Yield all;
    std::vector<Group> stations, days, speeds;  // by name, days in date order, speeds 0 to 7 as met
    std::size_t failed_starts = 0;
    std::vector<KindCount> pareto;  // most STARTs first, then by name
    std::vector<ScanTimes> scan_times;
    std::vector<NeverPassed> never_passed;  // by unit
};

// The nearest-rank percentile `percent` (1 to 100) of sorted values, as the
// database's percentile_disc gives it: the value at rank ceil(percent/100 * n).
// The rank is worked out in whole numbers, so that every build gives the same
// answer (with the 32-bit x87 unit, 0.9 * 10 is a little over 9).
double percentile(const std::vector<double>& sorted, unsigned percent);

// Sorts the scan times in place.
Summary summarize(Records& records);

// The summary as text for a terminal; record strings with control characters
// show them as '?'.
std::string summary_text(const Summary& summary);

// "85.0%" of part in whole, or "-" when whole is 0.
std::string percent(std::size_t part, std::size_t whole);

}  // namespace pelko_summary
