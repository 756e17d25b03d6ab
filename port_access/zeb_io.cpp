#include "zeb_io.h"

#include <csignal>
#include <cstdio>

namespace zeb_io {

std::string port_name(std::uint16_t port) {
    char text[16];
    std::snprintf(text, sizeof text, "port 0x%03X", static_cast<unsigned>(port));
    return text;
}

Interrupted::Interrupted(int signal_number)
    : std::runtime_error(signal_number == kOperatorStop
                             ? std::string("Run interrupted by the operator")
                             : "Run interrupted by " + signal_name(signal_number)),
      signal_number_(signal_number) {}

std::string signal_name(int signal_number) {
    switch (signal_number) {
#if defined(_WIN32)
        // Windows sends a program no signals: the C runtime raises these two
        // for the console's keys.
        case SIGINT:
            return "Ctrl+C";
        case SIGBREAK:
            return "Ctrl+Break";
#else
        case SIGINT:
            return "SIGINT";
#endif
        case SIGTERM:
            return "SIGTERM";
#ifdef SIGHUP
        case SIGHUP:
            return "SIGHUP";
#endif
        default:
            return "signal " + std::to_string(signal_number);
    }
}

void throw_interrupted() {
    throw Interrupted(interrupt_signal.load(std::memory_order_relaxed));
}

State& state() {
    static State instance;
    return instance;
}

void reset() {
    State& s = state();
    s.backend.reset();
    s.message_sink = nullptr;
    s.opened = false;
    s.closed = false;
    s.startup_advice.clear();
    s.advice_shown = false;
    interrupt_signal.store(0, std::memory_order_relaxed);
}

void select_backend(std::unique_ptr<PortBackend> backend) { state().backend = std::move(backend); }

PortBackend* backend() { return state().backend.get(); }

void set_message_sink(MessageSink sink) { state().message_sink = std::move(sink); }

void open_driver() {
    State& s = state();
    if (!s.backend || s.opened) return;
    s.opened = true;
    s.startup_advice = s.backend->open();
    if (!s.startup_advice.empty() && s.message_sink) {
        s.message_sink(s.startup_advice, kStartupCaption);
        s.advice_shown = true;
    }
}

void enable_port(std::uint16_t port) {
    State& s = state();
    if (s.backend && !s.closed) s.backend->enable(port);
}

void close_driver() {
    State& s = state();
    if (!s.backend || s.closed) return;
    s.closed = true;
    s.backend->close();
}

}  // namespace zeb_io
