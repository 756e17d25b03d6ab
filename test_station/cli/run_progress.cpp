#include "run_progress.h"

#include <iomanip>
#include <mutex>
#include <sstream>

namespace pelko_tstr {

std::string progress_line(pelko_tstr_m::RunPosition position, std::chrono::milliseconds elapsed) {
    using pelko_tstr_m::RunStep;
    std::ostringstream line;
    line << "pelko_tstr: still running after " << std::fixed << std::setprecision(1)
         << static_cast<double>(elapsed.count()) / 1000.0 << " s: ";
    switch (position.step) {
        case RunStep::start_up:
            line << "controller start-up";
            break;
        case RunStep::tap_reset:
            line << "TAP reset";
            break;
        case RunStep::timed_scan:
        case RunStep::untimed_scan:
            line << "iteration " << position.iteration << " of " << pelko_tstr_m::kIterations
                 << (position.step == RunStep::timed_scan ? ", timed scan" : ", untimed scan");
            break;
        case RunStep::idle:
        case RunStep::complete:
            line << "finishing";
            break;
    }
    return line.str();
}

ProgressReporter::ProgressReporter(std::ostream& err, Mutex& err_mutex,
                                   std::chrono::milliseconds first, std::chrono::milliseconds every)
    : err_(err),
      err_mutex_(err_mutex),
      first_(first),
      every_(every),
      start_(std::chrono::steady_clock::now()),
      thread_([this] { report_until_stopped(); }) {}

void ProgressReporter::stop() {
    stopping_.set();
    thread_.join();
}

void ProgressReporter::report_until_stopped() {
    // A fixed schedule from the start: the rate stays what it is however
    // long a line takes to write.
    auto next = start_ + first_;
    while (!stopping_.wait_for(std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now()))) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start_);
        const std::string line = progress_line(pelko_tstr_m::run_position(), elapsed);
        {
            std::lock_guard<Mutex> err_lock(err_mutex_);
            err_ << line << '\n' << std::flush;
        }
        next += every_;
    }
}

}  // namespace pelko_tstr
