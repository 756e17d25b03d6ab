#include "start_outcome.h"

#include <algorithm>

#include "zuzadize.h"

namespace pelko_tstr {

using pelko_tstr_m::RunRecord;
using pelko_tstr_m::RunStage;

const char* stage_name(RunStage stage) {
    switch (stage) {
        case RunStage::idle: return "idle";
        case RunStage::start_up: return "start-up";
        case RunStage::tap_reset: return "TAP reset";
        case RunStage::timed_scan: return "timed scan";
        case RunStage::untimed_scan: return "untimed scan";
        case RunStage::complete: return "complete";
    }
    return "?";
}

std::string where_stopped(const RunRecord& record) {
    switch (record.stage) {
        case RunStage::timed_scan:
        case RunStage::untimed_scan:
            return std::string("in the ") + stage_name(record.stage) + " of iteration " +
                   std::to_string(record.iterations);
        case RunStage::complete: return "after the last iteration";
        default: return std::string("in ") + stage_name(record.stage);
    }
}

namespace {

const char* kind_of_code(std::uint8_t code) {
    switch (code) {
        case zuzadize::kStatusNothingFound: return "nothing found";
        case zuzadize::kStatusFennock: return "Fennock cable";
        case zuzadize::kStatusBrisel: return "Brisel cable";
        case zuzadize::kStatusTimeout: return "time-out";
        default: return "controller fault";
    }
}

}  // namespace

StartOutcome judge_start(const RunRecord& record, std::uint16_t pass_count, bool completed,
                         std::uint8_t pending_status, const std::string& error) {
    StartOutcome o;
    o.completed = completed;
    o.error = error;
    o.pending_status = completed ? static_cast<std::uint8_t>(pending_status & 0x7F) : 0;
    o.clean = completed && o.pending_status == 0 && pass_count == pelko_tstr_m::kIterations &&
              record.stage == RunStage::complete;
    if (record.stopped_by_report) o.status_code = record.stop_code;
    else o.status_code = o.pending_status;

    if (o.clean) o.kind = "clean";
    else if (!completed) o.kind = "port error";
    else if (record.interrupted_by) o.kind = "interrupted";
    else if (pelko_tstr_m::shows_previous_timeout(record))
        o.kind = "previous time-out";
    else if (record.stopped_by_report) o.kind = kind_of_code(record.stop_code);
    else if (o.pending_status != 0) o.kind = kind_of_code(o.pending_status);
    else if (pass_count != pelko_tstr_m::kIterations) o.kind = "wrong bytes";
    else o.kind = "controller fault";
    return o;
}

RepeatSummary::RepeatSummary(int expected_starts) {
    if (expected_starts > 0) scan_ms_.reserve(static_cast<std::size_t>(expected_starts) * pelko_tstr_m::kIterations);
}

void RepeatSummary::add(const StartOutcome& outcome, const RunRecord& record) {
    ++starts_;
    if (outcome.clean) ++clean_;
    else ++failed_[outcome.kind];
    for (int i = 0; i < record.iterations && i < pelko_tstr_m::kIterations; ++i)
        if (record.iteration[i].timed.scanned) scan_ms_.push_back(record.iteration[i].scan_ms);
}

bool scan_statistics(std::vector<std::uint32_t> ms, double& min, double& median, double& max) {
    if (ms.empty()) return false;
    std::sort(ms.begin(), ms.end());
    min = ms.front();
    max = ms.back();
    const std::size_t mid = ms.size() / 2;
    median = ms.size() % 2 ? ms[mid] : (static_cast<double>(ms[mid - 1]) + ms[mid]) / 2;
    return true;
}

void RepeatSummary::print(std::ostream& err) const {
    err << "Summary: " << starts_ << (starts_ == 1 ? " START, " : " STARTs, ") << clean_ << " clean, "
        << starts_ - clean_ << " failed";
    if (!failed_.empty()) {
        err << " (";
        bool first = true;
        for (const auto& [kind, count] : failed_) {
            err << (first ? "" : ", ") << kind << ": " << count;
            first = false;
        }
        err << ")";
    }
    err << '\n';
    double min = 0, median = 0, max = 0;
    if (scan_statistics(scan_ms_, min, median, max))
        err << "Scan times: min " << min << " ms, median " << median << " ms, max " << max << " ms (" << scan_ms_.size()
            << " timed scans)\n";
    else
        err << "Scan times: no timed scan ran\n";
    err << std::flush;
}

}  // namespace pelko_tstr
