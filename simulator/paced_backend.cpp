#include "paced_backend.h"

#include <chrono>

namespace sim {

std::int64_t PacedBackend::steady_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PacedBackend::PacedBackend(std::unique_ptr<zeb_io::PortBackend> inner, std::uint32_t access_ns,
                           Clock clock)
    : ForwardingBackend(std::move(inner)), access_ns_(access_ns), clock_(clock) {}

void PacedBackend::schedule() {
    const std::int64_t now = clock_();
    // After a pause of the program's own, a fresh schedule from now: what the
    // accesses before it were late is not made up by the ones after it.
    if (!scheduled_ || now - finished_ > kBackToBackNs) deadline_ = now;
    scheduled_ = true;
    deadline_ += access_ns_;
}

void PacedBackend::wait_for_deadline() {
    std::int64_t now;
    while ((now = clock_()) < deadline_) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();  // kinder to a sibling hardware thread
#endif
    }
    finished_ = now;
}

std::uint8_t PacedBackend::read(std::uint16_t port) {
    schedule();
    const std::uint8_t value = inner_->read(port);
    wait_for_deadline();
    return value;
}

void PacedBackend::write(std::uint16_t port, std::uint8_t value) {
    schedule();
    inner_->write(port, value);
    wait_for_deadline();
}

}  // namespace sim
