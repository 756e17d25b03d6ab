// Port access: start-up, enabling single I/O ports, shut-down, and the seam
// through which every register byte reaches hardware.
//
// The module holds one back-end, chosen before start-up. The program's start-up
// calls open_driver() before the window exists and close_driver() last at exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "port_backend.h"

namespace zeb_io {

// Shows a start-up message to the operator and returns when it has been read.
using MessageSink = std::function<void(const std::string& text, const std::string& caption)>;

// Caption of the start-up message that tells a back-end cannot work here.
inline constexpr const char* kStartupCaption = "PORT ACCESS";

struct State {
    std::unique_ptr<PortBackend> backend;
    MessageSink message_sink;
    bool opened = false;
    bool closed = false;
    std::string startup_advice;  // what open() answered; empty when all is well
    bool advice_shown = false;   // the message sink has shown startup_advice
};

// The module's one instance.
State& state();

// Back to the program's initial values: no back-end, nothing opened.
void reset();

// Chooses the back-end; must come before open_driver().
void select_backend(std::unique_ptr<PortBackend> backend);
PortBackend* backend();

// Where start-up advice goes (a message box in the window program, standard
// error in the headless runner). Without a sink the advice is only kept in
// state().startup_advice.
void set_message_sink(MessageSink sink);

// Start-up step: opens the back-end. Advice it answers is shown once through
// the message sink; the program goes on either way.
void open_driver();

// Asks for access to one I/O port. Ignores the outcome: a refused port tells
// its reason at its first access.
void enable_port(std::uint16_t port);

// Shut-down step; runs whether or not start-up succeeded.
void close_driver();

// The number of a signal that asked the program to end (SIGINT, SIGTERM,
// SIGHUP), kOperatorStop when the operator did (by closing the window during
// a run), 0 while nobody has. Signal handlers and the window set it; the seam
// checks it before every register access, so a run ends at an access
// boundary and the back-end can still be closed in order.
inline std::atomic<int> interrupt_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from signal handlers");
inline constexpr int kOperatorStop = -1;

// Raised by the seam once interrupt_signal is set. Not a PortError: nothing
// that handles a port fault may take it for one.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(int signal_number);
    // The signal's number, or kOperatorStop.
    int signal_number() const { return signal_number_; }

private:
    int signal_number_;
};

// "SIGINT" for 2 and so on; "signal N" for others.
std::string signal_name(int signal_number);

[[noreturn]] void throw_interrupted();

inline void check_interrupt() {
    if (interrupt_signal.load(std::memory_order_relaxed) != 0) [[unlikely]]
        throw_interrupted();
}

// The hardware seam: one byte at an absolute port number.
inline std::uint8_t port_read(std::uint16_t port) {
    check_interrupt();
    PortBackend* b = state().backend.get();
    if (!b) throw PortError(port_name(port) + ": no port back-end has been chosen");
    return b->read(port);
}
inline void port_write(std::uint16_t port, std::uint8_t value) {
    check_interrupt();
    PortBackend* b = state().backend.get();
    if (!b) throw PortError(port_name(port) + ": no port back-end has been chosen");
    b->write(port, value);
}

}  // namespace zeb_io
