#include "interrupt.h"

#include <cerrno>
#include <csignal>

#include "unfinished_files.h"
#include "zeb_io.h"

#if defined(_WIN32)
#include <cstdlib>
#else
#include <unistd.h>
#endif

namespace pelko_tstr {

namespace {

volatile std::sig_atomic_t g_notify_fd = -1;
void (*volatile g_notify)() = nullptr;

extern "C" void on_interrupt(int signal_number) {
    // The first signal takes the place of the operator's stop (a window closed
    // during the run): the program then ends with the signal's status.
    int seen = zeb_io::interrupt_signal.load();
    bool first = false;
    while ((seen == 0 || seen == zeb_io::kOperatorStop) && !first)
        first = zeb_io::interrupt_signal.compare_exchange_weak(seen, signal_number);
    if (!first) {
        // The second signal: the operator does not want to wait. A new file
        // being written beside its target (the results log) goes first.
        file_rules::remove_unfinished_files();
#if defined(_WIN32)
        std::_Exit(128 + signal_number);
#else
        ::_exit(128 + signal_number);
#endif
    }
#if defined(_WIN32)
    // The C runtime resets the handler before calling it.
    std::signal(signal_number, on_interrupt);
    if (g_notify) g_notify();
#else
    if (g_notify_fd >= 0) {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(g_notify_fd, &byte, 1);
        errno = saved;
    }
#endif
}

}  // namespace

void install_interrupt_handlers(int notify_fd, void (*notify)()) {
    g_notify_fd = notify_fd;
    g_notify = notify;
#if defined(_WIN32)
    // Ctrl+C and Ctrl+Break in the console; SIGTERM only from raise().
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGBREAK, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
#else
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a signal must not turn a write of the transcript or the
    // log into a spurious error.
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
#endif
}

void ignore_file_size_signal() {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

int interrupt_exit_status() {
    // The operator's stop is no signal: the program ends as it ends normally.
    const int signal_number = zeb_io::interrupt_signal.load(std::memory_order_relaxed);
    return signal_number > 0 ? 128 + signal_number : 0;
}

}  // namespace pelko_tstr
