// The figures of many STARTs, as a line's lead reads them: yields, retests,
// the failure kinds that cost the most, scan times, the units that never
// passed. A pure function of the records, so that one station's file, many
// stations' files and the line database's views give the same numbers.
//
// STARTs are put in order by "time" (equal times: the order in which the
// records were read). At each test step, a unit's first-pass result is its
// first START at that step, its final result its last, wherever they ran; a
// retest is a START at the step after one of that unit at that step that was
// not clean. Over all steps, and per station, day and speed, a unit counts in
// the group of its first START at each step it met (so once per group): it is
// a first pass there when every such first START was clean, a final pass when
// its last START at each such step was clean; retests are the group's STARTs
// that are retests at their step. STARTs without a unit count as STARTs, in
// the failure kinds and in the scan times, but in no unit figure: a yield is
// a share of units.
#pragma once

#include <cstddef>
#include <cstdint>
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
    std::size_t retests = 0;     // STARTs at a step after a START of the unit at that step that was not clean
    std::size_t simulated = 0;   // STARTs of the simulator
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

// A test step's figures as a line's production engineers define them. A
// unit's first-pass result at a step is its first START at that step
// anywhere in the records, its final result its last; a retest is a START at
// the step after a START of that unit at that step that was not clean (so a
// burn-in's clean repeats are no retests). STARTs without a unit (a
// self-check) count as STARTs and clean STARTs only.
struct StepYield {
    std::size_t starts = 0;
    std::size_t clean_starts = 0;
    std::size_t no_unit = 0;  // STARTs without a unit
    std::size_t units = 0;
    std::size_t first_pass = 0, final_pass = 0;
    std::size_t retests = 0;
    std::size_t simulated = 0;  // STARTs of the simulator
};

struct StationAtStep {
    std::string station;
    // A unit counts at the station of its first START at the step; starts,
    // clean_starts and retests are the STARTs that ran at this station.
    StepYield yield;
};

struct Step {
    std::string name;
    StepYield yield;
    std::vector<StationAtStep> stations;  // by name
};

struct OperatorFigures {
    std::string name;  // "" for STARTs that name no operator
    std::size_t starts = 0, units = 0, retests = 0;
};

// A cause of STARTs that were not clean: the failure analysis's kind
// ("stuck-1"), or the outcome's kind ("time-out") when there is no analysis.
struct Cause {
    std::string cause;
    std::string kind;  // the outcome's kind beside it
    std::size_t starts = 0;
    std::size_t units = 0;  // distinct units with a START of this cause
};

// Missing records: numbers of a station that no record read carries, between
// two that are.
struct SeqGap {
    std::string station;
    std::uint64_t after = 0, before = 0;  // the numbers read either side
};

// Scan times of one station on one day (every iteration's timed scan), and
// whether the day's median left the band of the station's earlier days: from
// the sixth day with scans on (five earlier days), the mean of the earlier
// days' medians ± 3 standard deviations (sample, n - 1).
struct DriftDay {
    std::string station, day;
    std::size_t scans = 0;
    double p50 = 0, p90 = 0;
    bool judged = false;   // five earlier days or more
    double mean = 0, sigma = 0;  // of the earlier days' medians, when judged
    bool flagged = false;  // judged, and the median outside mean ± 3 sigma
};

inline constexpr std::size_t kDriftEarlierDays = 5;

struct SummaryOptions {
    // The order of the steps in the rolled throughput yield; empty: the order
    // in which steps first appear (by time). With it, only these steps.
    std::vector<std::string> steps;
    // Which records are read (set on Records before reading).
    Selection selection;
};

// True for a cause that is the station's, not the unit's: no controller
// found, a Fennock or Brisel cable where the controller should be, an error
// of the port itself, a port not in EPP mode ("no-epp"), the host's own
// output failing.
bool station_fault(const std::string& cause, const std::string& kind);

struct Summary {
    std::size_t files = 0, unreadable_files = 0, lines = 0, bad_lines = 0, other_records = 0;
    std::size_t duplicates = 0;
    std::size_t left_out = 0, simulated_left_out = 0;  // START records outside the selection
    bool selection = false;                           // any filter given
    std::string selection_text;  // "from 2027-01-04, station ST2, ..." ("" for none); day_starts: "day starts 06:00"
    long long first_local = 0, last_local = 0;        // local date-times of the first and last START (seconds)
    std::vector<DriftDay> drift;  // by station, then day
    std::vector<Step> steps;            // in the order of first appearance
    std::vector<std::string> rty_steps; // the steps the rolled throughput yield multiplies, in order
    double rty = 0;                     // product of their first-pass yields; rty_known: any step had units
    bool rty_known = false;
    std::vector<OperatorFigures> operators;  // by name, "" last
    std::vector<Cause> unit_causes, station_causes;  // most STARTs first, then by cause and kind
    std::size_t unit_cause_starts = 0, station_cause_starts = 0;
    std::vector<SeqGap> gaps;  // by station, then number
    std::size_t repeated_seqs = 0;  // numbers carried by more than one record (of different ids)
    Yield all;
    std::vector<Group> stations, days, speeds;  // by name, days in date order, speeds 0 to 7 as met
    // The stations' trend: per station and day, as per station (by station, then day).
    struct StationDay {
        std::string station, day;
        Yield yield;
    };
    std::vector<StationDay> station_days;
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
Summary summarize(Records& records, const SummaryOptions& options = {});

// The summary as text for a terminal; record strings with control characters
// show them as '?'.
std::string summary_text(const Summary& summary);

// The selection as the summary tells it: "from 2027-01-04 to 2027-01-08
// 18:30, station ST2, step test, without simulated records, days start at
// 06:00"; "" for none.
std::string selection_text(const Selection& selection);

// "85.0%" of part in whole, or "-" when whole is 0.
std::string percent(std::size_t part, std::size_t whole);

}  // namespace pelko_summary
