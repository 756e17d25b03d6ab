#include "headless.h"

#include <cerrno>
#include <mutex>

#include "production.h"
#include "zeb_io.h"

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
    std::lock_guard<Mutex> lock(err_mutex_);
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
    return run_production(options, out, err);
}

}  // namespace pelko_tstr
