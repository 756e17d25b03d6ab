#include "gui_thread_window.h"

#include <QMetaObject>
#include <QThread>

#include <optional>

namespace pelko_tstr_m {

GuiThreadWindow::GuiThreadWindow(WindowServices& target, QObject* context)
    : target_(target),
      context_(context),
      lpt_item_(target.lpt_item()),
      speed_item_(target.speed_item()) {}

template <class Call>
auto GuiThreadWindow::on_window_thread(Call call) const -> std::invoke_result_t<Call> {
    using Result = std::invoke_result_t<Call>;
    std::exception_ptr error;
    // Called from the window's own thread (no run in progress) it simply runs.
    const Qt::ConnectionType type = QThread::currentThread() == context_->thread()
                                        ? Qt::DirectConnection
                                        : Qt::BlockingQueuedConnection;
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(
            context_,
            [&] {
                try {
                    call();
                } catch (...) {
                    error = std::current_exception();
                }
            },
            type);
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<Result> result;
        QMetaObject::invokeMethod(
            context_,
            [&] {
                try {
                    result.emplace(call());
                } catch (...) {
                    error = std::current_exception();
                }
            },
            type);
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

void GuiThreadWindow::clear_transcript() {
    on_window_thread([this] { target_.clear_transcript(); });
}

void GuiThreadWindow::append_line(std::string_view line) {
    // The line is borrowed until this call returns, and it returns only when
    // the window has taken it.
    on_window_thread([this, line] { target_.append_line(line); });
}

std::vector<std::string> GuiThreadWindow::transcript() const {
    return on_window_thread([this] { return target_.transcript(); });
}

void GuiThreadWindow::set_counts(const std::string& pass, const std::string& fail) {
    on_window_thread([this, &pass, &fail] { target_.set_counts(pass, fail); });
}

bool GuiThreadWindow::checked(Box box) const {
    return on_window_thread([this, box] { return target_.checked(box); });
}

void GuiThreadWindow::set_checked(Box box, bool on) {
    on_window_thread([this, box, on] { target_.set_checked(box, on); });
}

void GuiThreadWindow::message(const std::string& text) {
    on_window_thread([this, &text] { target_.message(text); });
}

void GuiThreadWindow::error_message(const std::string& text) {
    on_window_thread([this, &text] { target_.error_message(text); });
}

void GuiThreadWindow::beep() {
    on_window_thread([this] { target_.beep(); });
}

}  // namespace pelko_tstr_m
