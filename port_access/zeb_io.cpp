#include "zeb_io.h"

#include <cstdio>

namespace zeb_io {

std::string port_name(std::uint16_t port) {
    char text[16];
    std::snprintf(text, sizeof text, "port 0x%03X", static_cast<unsigned>(port));
    return text;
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
}

void select_backend(std::unique_ptr<PortBackend> backend) { state().backend = std::move(backend); }

PortBackend* backend() { return state().backend.get(); }

void set_message_sink(MessageSink sink) { state().message_sink = std::move(sink); }

void open_driver() {
    State& s = state();
    if (!s.backend || s.opened) return;
    s.opened = true;
    s.startup_advice = s.backend->open();
    if (!s.startup_advice.empty() && s.message_sink) s.message_sink(s.startup_advice, kStartupCaption);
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
