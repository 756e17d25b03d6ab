#pragma once
// IEEE 1149.1 test access port (TAP) controller state machine.

#include <array>
#include <cstdint>

namespace sim {

// The sixteen TAP controller states. The numeric values are this simulator's
// own; they are not the link's six-value TAP state numbers.
enum class TapState : std::uint8_t {
  TestLogicReset,
  RunTestIdle,
  SelectDrScan,
  CaptureDr,
  ShiftDr,
  Exit1Dr,
  PauseDr,
  Exit2Dr,
  UpdateDr,
  SelectIrScan,
  CaptureIr,
  ShiftIr,
  Exit1Ir,
  PauseIr,
  Exit2Ir,
  UpdateIr,
};

inline constexpr int kTapStateCount = 16;

namespace detail {
// kTapNext[state][tms]: the state entered on the rising TCK edge.
inline constexpr std::array<std::array<TapState, 2>, kTapStateCount> kTapNext{{
    /* TestLogicReset */ {TapState::RunTestIdle, TapState::TestLogicReset},
    /* RunTestIdle    */ {TapState::RunTestIdle, TapState::SelectDrScan},
    /* SelectDrScan   */ {TapState::CaptureDr, TapState::SelectIrScan},
    /* CaptureDr      */ {TapState::ShiftDr, TapState::Exit1Dr},
    /* ShiftDr        */ {TapState::ShiftDr, TapState::Exit1Dr},
    /* Exit1Dr        */ {TapState::PauseDr, TapState::UpdateDr},
    /* PauseDr        */ {TapState::PauseDr, TapState::Exit2Dr},
    /* Exit2Dr        */ {TapState::ShiftDr, TapState::UpdateDr},
    /* UpdateDr       */ {TapState::RunTestIdle, TapState::SelectDrScan},
    /* SelectIrScan   */ {TapState::CaptureIr, TapState::TestLogicReset},
    /* CaptureIr      */ {TapState::ShiftIr, TapState::Exit1Ir},
    /* ShiftIr        */ {TapState::ShiftIr, TapState::Exit1Ir},
    /* Exit1Ir        */ {TapState::PauseIr, TapState::UpdateIr},
    /* PauseIr        */ {TapState::PauseIr, TapState::Exit2Ir},
    /* Exit2Ir        */ {TapState::ShiftIr, TapState::UpdateIr},
    /* UpdateIr       */ {TapState::RunTestIdle, TapState::SelectDrScan},
}};
}  // namespace detail

// The state the TAP enters from `s` on one rising TCK edge with TMS = `tms`.
constexpr TapState next_tap_state(TapState s, bool tms) {
  return detail::kTapNext[static_cast<std::uint8_t>(s) & 0x0F][tms ? 1 : 0];
}

// Readable state name, e.g. "Shift-DR", "Run-Test/Idle"; "?" for a value
// outside the enum.
const char* tap_state_name(TapState s);

}  // namespace sim
