// The sixteen states of an IEEE 1149.1 TAP controller and its transitions,
// as the server tracks them for the client and for the controller.
#pragma once

#include <cstdint>

namespace jtag_server {

enum class Tap : std::uint8_t {
    reset,        // Test-Logic-Reset
    idle,         // Run-Test/Idle
    select_dr,
    capture_dr,
    shift_dr,
    exit1_dr,
    pause_dr,
    exit2_dr,
    update_dr,
    select_ir,
    capture_ir,
    shift_ir,
    exit1_ir,
    pause_ir,
    exit2_ir,
    update_ir,
};

// The state entered from `s` on a rising TCK edge with TMS at `tms`.
constexpr Tap next_state(Tap s, bool tms) {
    switch (s) {
        case Tap::reset: return tms ? Tap::reset : Tap::idle;
        case Tap::idle: return tms ? Tap::select_dr : Tap::idle;
        case Tap::select_dr: return tms ? Tap::select_ir : Tap::capture_dr;
        case Tap::capture_dr: return tms ? Tap::exit1_dr : Tap::shift_dr;
        case Tap::shift_dr: return tms ? Tap::exit1_dr : Tap::shift_dr;
        case Tap::exit1_dr: return tms ? Tap::update_dr : Tap::pause_dr;
        case Tap::pause_dr: return tms ? Tap::exit2_dr : Tap::pause_dr;
        case Tap::exit2_dr: return tms ? Tap::update_dr : Tap::shift_dr;
        case Tap::update_dr: return tms ? Tap::select_dr : Tap::idle;
        case Tap::select_ir: return tms ? Tap::reset : Tap::capture_ir;
        case Tap::capture_ir: return tms ? Tap::exit1_ir : Tap::shift_ir;
        case Tap::shift_ir: return tms ? Tap::exit1_ir : Tap::shift_ir;
        case Tap::exit1_ir: return tms ? Tap::update_ir : Tap::pause_ir;
        case Tap::pause_ir: return tms ? Tap::exit2_ir : Tap::pause_ir;
        case Tap::exit2_ir: return tms ? Tap::update_ir : Tap::shift_ir;
        case Tap::update_ir: return tms ? Tap::select_dr : Tap::idle;
    }
    return Tap::reset;
}

constexpr bool is_shift(Tap s) { return s == Tap::shift_dr || s == Tap::shift_ir; }
constexpr bool is_exit1(Tap s) { return s == Tap::exit1_dr || s == Tap::exit1_ir; }
constexpr bool is_pause(Tap s) { return s == Tap::pause_dr || s == Tap::pause_ir; }
// A state that a clock can keep the TAP in without any effect on the devices
// but time: Test-Logic-Reset (TMS high), Run-Test/Idle and the Pause states
// (TMS low). Clocks of padding go there.
constexpr bool holds(Tap s) { return s == Tap::reset || s == Tap::idle || is_pause(s); }
constexpr bool hold_tms(Tap s) { return s == Tap::reset; }
// A state in which the controller can stop between two of its operations:
// the holding states and the Shift states (a data byte ends in Shift).
constexpr bool stoppable(Tap s) { return holds(s) || is_shift(s); }

const char* tap_name(Tap s);

}  // namespace jtag_server
