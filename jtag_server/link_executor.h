// The translation's operations on the Pelko controller, through the link:
// runs of TMS-low clocks in a Shift state as the link's streamed shift
// (stream_continue: eight-bit data bytes, a last shorter one after a
// data-length command, read back only where asked), the same data bytes for
// the clocks that wait in Run-Test/Idle or a Pause state (exactly as many as
// the client gave, where the link's held clocks would round up to sevens),
// and moves as TAP-move bytes. The executor follows the controller's TAP
// through its own moves and keeps the link's TAP state in step, so that the
// link knows where the TAP is whenever it stands in one of its six states.
#pragma once

#include <cstdint>
#include <memory>

#include "port_backend.h"
#include "tap_states.h"
#include "translation.h"

namespace jtag_server {

class LinkExecutor final : public Executor {
public:
    // The controller's TAP is in Test-Logic-Reset (as the server leaves it
    // after start-up and after every session).
    LinkExecutor();
    void clocks_tms_low(const std::uint8_t* tdi, std::size_t count, std::uint8_t* tdo) override;
    bool move(std::uint8_t tms, bool tdi, bool want_tdo) override;
    Tap tap() const { return tap_; }

private:
    Tap tap_ = Tap::reset;
};

// Counts the register accesses that pass through the port seam, for the
// session report and the benchmark.
class AccessCounter final : public zeb_io::ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    std::uint8_t read(std::uint16_t port) override {
        ++accesses_;
        return ForwardingBackend::read(port);
    }
    void write(std::uint16_t port, std::uint8_t value) override {
        ++accesses_;
        ForwardingBackend::write(port, value);
    }
    std::uint64_t accesses() const { return accesses_; }

private:
    std::uint64_t accesses_ = 0;
};

}  // namespace jtag_server
