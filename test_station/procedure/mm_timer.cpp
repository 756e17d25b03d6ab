#include "mm_timer.h"

#include <chrono>

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>
#endif

namespace mm_timer {

namespace {

int held = 0;
std::function<std::uint32_t()> clock_override;

std::uint32_t system_clock_ms() {
#ifdef _WIN32
    return ::timeGetTime();
#else
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
#endif
}

}  // namespace

void timeBeginPeriod(std::uint32_t period) {
#ifdef _WIN32
    ::timeBeginPeriod(period);
#else
    (void)period;
#endif
    ++held;
}

void timeEndPeriod(std::uint32_t period) {
#ifdef _WIN32
    ::timeEndPeriod(period);
#else
    (void)period;
#endif
    if (held > 0) --held;
}

std::uint32_t timeGetTime() { return clock_override ? clock_override() : system_clock_ms(); }

int held_periods() { return held; }

void set_clock(std::function<std::uint32_t()> clock) { clock_override = std::move(clock); }

}  // namespace mm_timer
