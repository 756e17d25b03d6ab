#include "served_window.h"

#include <exception>
#include <utility>

namespace pelko_tstr_m {

ServedWindow::ServedWindow(WindowServices& target, Serve serve)
    : target_(target), serve_(std::move(serve)), lpt_item_(target.lpt_item()), speed_item_(target.speed_item()) {}

void ServedWindow::on_window_thread(const std::function<void()>& call) const {
    std::exception_ptr error;
    serve_([&] {
        try {
            call();
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
}

void ServedWindow::clear_transcript() {
    on_window_thread([this] { target_.clear_transcript(); });
}

void ServedWindow::append_line(std::string_view line) {
    // The line is borrowed until this call returns, and it returns only when
    // the window has taken it.
    on_window_thread([this, line] { target_.append_line(line); });
}

std::vector<std::string> ServedWindow::transcript() const {
    std::vector<std::string> lines;
    on_window_thread([this, &lines] { lines = target_.transcript(); });
    return lines;
}

void ServedWindow::set_counts(const std::string& pass, const std::string& fail) {
    on_window_thread([this, &pass, &fail] { target_.set_counts(pass, fail); });
}

bool ServedWindow::checked(Box box) const {
    bool on = false;
    on_window_thread([this, box, &on] { on = target_.checked(box); });
    return on;
}

void ServedWindow::set_checked(Box box, bool on) {
    on_window_thread([this, box, on] { target_.set_checked(box, on); });
}

void ServedWindow::message(const std::string& text) {
    on_window_thread([this, &text] { target_.message(text); });
}

void ServedWindow::error_message(const std::string& text) {
    on_window_thread([this, &text] { target_.error_message(text); });
}

void ServedWindow::beep() {
    on_window_thread([this] { target_.beep(); });
}

}  // namespace pelko_tstr_m
