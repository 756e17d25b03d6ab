// Progress of a long headless START on standard error.
//
// A START normally ends within a second; one whose controller has stopped
// answering waits out every status poll of the scan and takes seconds (at the
// pace of a real port). So that such a run is visibly being waited for, a
// reporter thread wakes up once the run has taken longer than `first` and
// then every `every`, and writes one line saying where the run is (the
// marker that loopback_test sets). It reads only that marker and never
// touches the port or the link; standard output stays the transcript.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "loopback.h"
#include "os_thread.h"

namespace pelko_tstr {

// "still running after 2.5 s: iteration 1 of 5, timed scan"
std::string progress_line(pelko_tstr_m::RunPosition position, std::chrono::milliseconds elapsed);

class ProgressReporter {
public:
    // Lines go to `err` under `err_mutex`, which every other writer of `err`
    // during the run holds too.
    ProgressReporter(std::ostream& err, Mutex& err_mutex,
                     std::chrono::milliseconds first = std::chrono::milliseconds(1000),
                     std::chrono::milliseconds every = std::chrono::milliseconds(500));
    ~ProgressReporter() { stop(); }
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // Ends the reports; no line follows its return.
    void stop();

private:
    void report_until_stopped();

    std::ostream& err_;
    Mutex& err_mutex_;
    const std::chrono::milliseconds first_, every_;
    const std::chrono::steady_clock::time_point start_;
    StopSignal stopping_;
    Thread thread_;  // last: it starts once the members above exist
};

}  // namespace pelko_tstr
