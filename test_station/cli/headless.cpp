#include "headless.h"

#include <cerrno>
#include <cstring>

#include "diagnosis.h"
#include "loopback.h"
#include "production.h"
#include "results_log.h"
#include "run_progress.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace pelko_tstr {

using pelko_tstr_m::Box;

ConsoleWindow::ConsoleWindow(std::ostream& out, std::ostream& err, int lpt_item, int speed_item)
    : out_(out), err_(err), lpt_item_(lpt_item), speed_item_(speed_item) {}

void ConsoleWindow::append_line(std::string_view line) {
    lines_.emplace_back(line);
    if (out_error_) return;  // reported once, at the end of the run
    errno = 0;
    out_ << line << '\n' << std::flush;
    if (!out_) out_error_ = errno ? errno : EIO;
}

void ConsoleWindow::set_counts(const std::string& pass, const std::string& fail) {
    pass_ = pass;
    fail_ = fail;
}

bool ConsoleWindow::checked(Box box) const { return boxes_[static_cast<int>(box)]; }

void ConsoleWindow::set_checked(Box box, bool on) { boxes_[static_cast<int>(box)] = on; }

void ConsoleWindow::message(const std::string& text) {
    std::lock_guard<std::mutex> lock(err_mutex_);
    // The start-up message has shown the back-end's advice already; an access
    // that a refusal from that advice stops ("port 0x378: <refusal>") names
    // its port and points there.
    const std::string& advice = zeb_io::state().startup_advice;
    const std::size_t colon = text.find(": ");
    const bool from_advice = zeb_io::state().advice_shown && !advice.empty() &&
                             text.rfind("port 0x", 0) == 0 && colon != std::string::npos &&
                             colon + 2 < text.size() &&
                             advice.find(text.substr(colon + 2)) != std::string::npos;
    if (from_advice) {
        err_ << "Pelko_Tester: " << text.substr(0, colon + 2)
             << "the port back-end cannot work here (see the " << zeb_io::kStartupCaption
             << " message above)\n"
             << std::flush;
        return;
    }
    err_ << "Pelko_Tester: " << text << '\n' << std::flush;
}

void ConsoleWindow::print_findings() const {
    auto mark = [this](Box box) { return checked(box) ? "[x] " : "[ ] "; };
    err_ << "Pass: " << pass_ << '\n'
         << "Fail: " << fail_ << '\n'
         << mark(Box::epp) << "EPP enabled\n"
         << mark(Box::bios) << "EPP Bios\n"
         << mark(Box::connected) << "Pelko Detected\n"
         << mark(Box::fennock) << "Fennock Detected\n"
         << mark(Box::smc) << "SMC modified\n"
         << std::flush;
}

int run_headless(const Options& options, std::ostream& out, std::ostream& err) {
    if (wants_production_run(options)) return run_production(options, out, err);
    ConsoleWindow window(out, err, options.lpt - 1, options.speed);
    // A START that takes longer than a second tells where it is on the error
    // stream, a couple of times a second, until it ends.
    ProgressReporter progress(err, window.err_mutex());
    const bool completed =
        pelko_tstr_m::run_handler(window, [&window] { pelko_tstr_m::Button1Click(window); });
    progress.stop();
    window.print_findings();
    pelko_tstr_m::print_diagnosis(err);
    // A time-out in the last untimed scan is taken only at the next START's
    // first report; the window shows a complete run meanwhile. The runner says
    // so and does not count the run as clean, since the controller did fail.
    const bool pending = zuzadize::state.controller_status != zuzadize::kStatusOk;
    if (completed && pending)
        err << "Note: the controller reported a fault after the last check of this run"
               " (status code " << static_cast<unsigned>(zuzadize::state.controller_status)
            << "); the next START will show it.\n" << std::flush;
    const bool clean = completed && !pending && pelko_tstr_m::pass_count == pelko_tstr_m::kIterations;

    bool logged = true;
    if (options.log)
        logged = pelko_tstr_m::run_handler(window, [&window] { pelko_tstr_m::Button2Click(window); });

    // A transcript that did not reach standard output is a failed run.
    if (window.output_error()) {
        err << "pelko_tstr: cannot write the transcript to standard output: "
            << std::strerror(window.output_error()) << '\n'
            << std::flush;
        return kExitFail;
    }
    return clean && logged ? kExitPass : kExitFail;
}

}  // namespace pelko_tstr
