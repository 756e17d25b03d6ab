// The link's TAP-move table walked through an independent model of the IEEE
// 1149.1 state diagram, clock by clock.
#include <gtest/gtest.h>

#include "tap_controller.h"
#include "zuzadize.h"

namespace {

using sim::TapState;

// The link's six state numbers in the full state diagram.
constexpr TapState kFull[6] = {TapState::TestLogicReset, TapState::RunTestIdle, TapState::PauseDr,
                               TapState::PauseIr,        TapState::ShiftDr,     TapState::ShiftIr};

bool is_shift(TapState s) { return s == TapState::ShiftDr || s == TapState::ShiftIr; }

// Clocks the seven TMS bits of a move from `from`; answers the states after
// each clock.
std::vector<TapState> walk(TapState from, std::uint8_t move) {
    std::vector<TapState> after;
    TapState s = from;
    for (int clock = 0; clock < 7; ++clock) {
        s = sim::next_tap_state(s, (move >> clock) & 1);
        after.push_back(s);
    }
    return after;
}

TEST(TapMoveTable, EveryEntryReachesItsTargetInSevenClocks) {
    for (int row = 0; row < 6; ++row) {
        for (int col = 0; col < 6; ++col) {
            const std::uint8_t move = zuzadize::tap_move_table[row][col];
            EXPECT_EQ(move & 0x80, 0) << "bit 7 is TDI and must be clear in the table";
            const auto states = walk(kFull[row], move);
            EXPECT_EQ(states.back(), kFull[col])
                << "row " << row << " col " << col << " move 0x" << std::hex << int(move);
        }
    }
}

TEST(TapMoveTable, ShiftStatesShiftOnlyWhereTheScanWantsIt) {
    for (int row = 0; row < 6; ++row) {
        for (int col = 0; col < 6; ++col) {
            const std::uint8_t move = zuzadize::tap_move_table[row][col];
            const auto states = walk(kFull[row], move);
            const bool from_shift = is_shift(kFull[row]);
            const bool to_shift = is_shift(kFull[col]);
            if (from_shift && !to_shift) {
                // Leaves the Shift state on the first clock: exactly one last bit.
                EXPECT_EQ(move & 1, 1) << "row " << row << " col " << col;
            }
            if (!from_shift && to_shift) {
                // Enters the Shift state on the seventh clock only: no bit shifted.
                for (int clock = 0; clock < 6; ++clock)
                    EXPECT_FALSE(is_shift(states[clock])) << "row " << row << " col " << col;
            }
        }
    }
}

TEST(TapMoveTable, ResetMoveReachesRunTestIdleFromAnyState) {
    for (int s = 0; s < sim::kTapStateCount; ++s) {
        const auto states = walk(static_cast<TapState>(s), zuzadize::kResetMove);
        EXPECT_EQ(states.back(), TapState::RunTestIdle) << sim::tap_state_name(static_cast<TapState>(s));
    }
}

}  // namespace
