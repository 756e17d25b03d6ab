// A back-end decorator that gives every register access a duration, so that
// the simulated ports run at the pace of real ones (about 1000 ns per access
// on an ISA or LPC port) instead of a few nanoseconds.
//
// Each access ends at a deadline that advances by the access time from the
// previous deadline, and the decorator busy-waits on the monotonic clock until
// it is reached: no sleep and no system call per access (the clock is read in
// user space). Lateness is made up by the following accesses: the overshoot of
// one wait, and holdups of up to kCatchUpNs (the scheduler giving the
// processor to another program, the window repainting between two steps of
// the test), so that a run of a million accesses lasts a million access times
// to within a few clock readings. A port left idle for longer (a message box,
// the gap between two STARTs) starts a fresh schedule instead of rushing
// through the time in which it was not used.
//
// Only the traffic's timing changes: every call reaches the inner back-end
// unchanged and in order. With no access time there is nothing to decorate;
// make no PacedBackend then, so that the fast path stays as it is.
#pragma once

#include <cstdint>
#include <memory>

#include "port_backend.h"

namespace sim {

class PacedBackend final : public zeb_io::ForwardingBackend {
public:
    // Nanoseconds of a monotonic clock.
    using Clock = std::int64_t (*)();
    static std::int64_t steady_clock_ns();
    // Longest holdup that the following accesses make up for.
    static constexpr std::int64_t kCatchUpNs = 100'000'000;

    PacedBackend(std::unique_ptr<zeb_io::PortBackend> inner, std::uint32_t access_ns,
                 Clock clock = &steady_clock_ns);

    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;

    std::uint32_t access_ns() const { return access_ns_; }

private:
    // Sets the end of the access that starts now; wait_for_deadline() spins
    // until it has come.
    void schedule();
    void wait_for_deadline() const;

    std::int64_t access_ns_;
    Clock clock_;
    std::int64_t deadline_ = 0;
    bool scheduled_ = false;
};

}  // namespace sim
