// A back-end decorator that gives every register access a duration, so that
// the simulated ports run at the pace of real ones (about 1000 ns per access
// on an ISA or LPC port) instead of a few nanoseconds.
//
// Each access ends at a deadline and the decorator busy-waits on the monotonic
// clock until it is reached: no sleep and no system call per access (the clock
// is read in user space). A run of back-to-back accesses keeps one schedule,
// each deadline the previous one plus the access time, so lateness inside it
// is made up by the accesses that follow: the overshoot of one wait, or a
// holdup of the thread while it waited (the scheduler giving the processor to
// another program), so that a scan of a million accesses lasts a million
// access times to within a few clock readings.
//
// Time that the program spends between two accesses beyond kBackToBackNs (the
// procedure's own work before a scan, a call to the window, the gap between
// two STARTs) is the program's, as it would be with a real port: the next
// access starts a fresh schedule from the moment it begins, and whatever the
// earlier accesses were late is not made up after it. So a scan never appears
// shorter than its accesses at the access time, whatever came before it.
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
    // The most time between the end of one access and the start of the next
    // that still counts as back to back. The link's own steps between two
    // accesses of a transfer take a few dozen nanoseconds; the procedure's
    // work between two transfers takes tens of microseconds. A longer pause
    // ends the schedule, so at worst a holdup outside the waits is not made
    // up and the traffic runs slower, never faster, than the access time.
    static constexpr std::int64_t kBackToBackNs = 1000;

    PacedBackend(std::unique_ptr<zeb_io::PortBackend> inner, std::uint32_t access_ns,
                 Clock clock = &steady_clock_ns);

    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;

    std::uint32_t access_ns() const { return static_cast<std::uint32_t>(access_ns_); }

private:
    // Sets the end of the access that starts now; wait_for_deadline() spins
    // until it has come and notes when it returned.
    void schedule();
    void wait_for_deadline();

    std::int64_t access_ns_;
    Clock clock_;
    std::int64_t deadline_ = 0;
    std::int64_t finished_ = 0;  // clock reading at the end of the last access
    bool scheduled_ = false;
};

}  // namespace sim
