// The multimedia timer services the loopback test uses around its timed scan:
// a millisecond clock and a request for 1 ms resolution while it is read.
//
// On Windows these are the winmm calls; elsewhere the clock is the monotonic
// clock in milliseconds (32 bits, wrapping like the Windows one) and the
// period requests only keep count, since there is no resolution to ask for.
#pragma once

#include <cstdint>
#include <functional>

namespace mm_timer {

// Asks for `period` ms resolution of the clock until the matching end call.
void timeBeginPeriod(std::uint32_t period);
void timeEndPeriod(std::uint32_t period);
// Milliseconds since an arbitrary start, modulo 2^32.
std::uint32_t timeGetTime();

// Resolution requests begun and not yet ended.
int held_periods();

// Replaces the clock (tests drive it by hand); an empty function restores the
// system clock.
void set_clock(std::function<std::uint32_t()> clock);

}  // namespace mm_timer
