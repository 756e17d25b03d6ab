// What one START came to, judged from the run record, and the tally of many
// STARTs that --repeat prints at the end.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "loopback.h"

namespace pelko_tstr {

struct StartOutcome {
    bool completed = false;  // no error ended the START (the window's message box)
    std::string error;       // that error's text, when one did
    // A controller fault taken by no report point: a time-out in the last
    // untimed scan waits for the next START (0: none).
    std::uint8_t pending_status = 0;
    bool clean = false;
    // "clean", or why not: "time-out", "wrong bytes", "nothing found",
    // "Fennock cable", "Brisel cable", "controller fault", "port error",
    // "interrupted", or "previous time-out": the START stopped at its first
    // report on the time-out that the previous START's last scan left
    // untaken. That time-out is the previous START's ("time-out"), so a
    // summary counts it once.
    std::string kind;
    // The status code that ended the run: the stopping report's code, else a
    // fault left pending, else 0.
    std::uint8_t status_code = 0;
};

// Judges the START that `record` describes. `pass_count` is the clean
// iterations it counted. A START is clean when it completed all five
// iterations clean and left no fault pending.
StartOutcome judge_start(const pelko_tstr_m::RunRecord& record, std::uint16_t pass_count, bool completed,
                         std::uint8_t pending_status, const std::string& error = {});

// "start-up", "TAP reset", "timed scan", "untimed scan", "complete", "idle".
const char* stage_name(pelko_tstr_m::RunStage stage);

// Where a failed START stopped, e.g. "in the timed scan of iteration 2".
std::string where_stopped(const pelko_tstr_m::RunRecord& record);

// Counts of many STARTs, and the timed scans' milliseconds.
class RepeatSummary {
public:
    explicit RepeatSummary(int expected_starts = 0);
    void add(const StartOutcome& outcome, const pelko_tstr_m::RunRecord& record);

    int starts() const { return starts_; }
    int clean() const { return clean_; }
    const std::map<std::string, int>& failed_by_kind() const { return failed_; }
    const std::vector<std::uint32_t>& scan_ms() const { return scan_ms_; }

    // The closing lines on standard error.
    void print(std::ostream& err) const;

private:
    int starts_ = 0;
    int clean_ = 0;
    std::map<std::string, int> failed_;
    std::vector<std::uint32_t> scan_ms_;
};

// Min, median and max of a list of milliseconds (the median of an even count
// is the mean of the two middle values). False for an empty list.
bool scan_statistics(std::vector<std::uint32_t> ms, double& min, double& median, double& max);

}  // namespace pelko_tstr
