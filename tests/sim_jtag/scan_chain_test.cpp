// Register behaviour of the one-device scan chain: capture values, shift
// direction and delay, instruction update and reset.

#include "scan_chain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace {

using sim::ScanChain;
using sim::TapState;

class ScanChainTest : public ::testing::Test {
protected:
  // Clocks a TMS sequence with TDI 0; returns the TDO levels, first in bit 0.
  std::uint32_t move(std::initializer_list<int> tms) {
    std::uint32_t tdo = 0;
    unsigned k = 0;
    for (int t : tms) tdo |= static_cast<std::uint32_t>(chain.clock(t != 0, false)) << k++;
    return tdo;
  }

  // Shifts `n` bits of `tdi` (bit 0 first) and returns the TDO bits in the
  // same order. With `exit`, the last bit goes with TMS 1, leaving the Shift
  // state on that clock, as a scan's closing move does.
  std::uint64_t shift(unsigned n, std::uint64_t tdi, bool exit = false) {
    std::uint64_t tdo = 0;
    for (unsigned k = 0; k < n; ++k) {
      bool tms = exit && k + 1 == n;
      tdo |= static_cast<std::uint64_t>(chain.clock(tms, (tdi >> k) & 1u)) << k;
    }
    return tdo;
  }

  // From Test-Logic-Reset or Run-Test/Idle.
  void to_shift_ir() { move({0, 1, 1, 0, 0}); }
  void to_shift_dr() { move({0, 1, 0, 0}); }
  // From Exit1: Update, then Run-Test/Idle.
  void update_to_idle() { move({1, 0}); }

  void load_instruction(std::uint8_t ir) {
    to_shift_ir();
    shift(ScanChain::kIrLength, ir, true);
    update_to_idle();
    ASSERT_EQ(chain.instruction(), ir);
  }

  ScanChain chain;
};

TEST_F(ScanChainTest, PowerUpStateIsTestLogicResetWithIdcode) {
  EXPECT_EQ(chain.state(), TapState::TestLogicReset);
  EXPECT_EQ(chain.instruction(), ScanChain::kIdcodeInstruction);
  EXPECT_EQ(chain.selected_register(), ScanChain::DataRegister::Idcode);
  EXPECT_EQ(chain.clock_count(), 0u);
}

TEST_F(ScanChainTest, IrCaptureShiftsOut0001ThenTdiBits) {
  to_shift_ir();
  ASSERT_EQ(chain.state(), TapState::ShiftIr);
  // TDO is the register's previous content: the captured 0001, LSB first,
  // then the first four TDI bits after a full register length.
  EXPECT_EQ(shift(8, 0b1010'0110), 0b0110'0001u);
}

TEST_F(ScanChainTest, DrScanAfterResetShiftsOutIdcodeLsbFirst) {
  to_shift_dr();
  ASSERT_EQ(chain.state(), TapState::ShiftDr);
  const std::uint64_t tdi = 0x5A5AC3C3ull << 32;  // zeros, then a pattern
  const std::uint64_t tdo = shift(64, tdi);
  EXPECT_EQ(tdo & 0xFFFF'FFFFu, ScanChain::kDefaultIdcode);
  EXPECT_EQ(tdo >> 32, 0u);  // the zeros shifted in during the first 32 clocks
}

TEST(ScanChainIdcode, ConfiguredIdcodeIsCapturedWithBit0Set) {
  ScanChain chain(0x0BADF00Eu);
  EXPECT_EQ(chain.idcode(), 0x0BADF00Fu);
  for (int t : {0, 1, 0, 0}) chain.clock(t != 0, false);
  std::uint32_t tdo = 0;
  for (unsigned k = 0; k < 32; ++k) tdo |= static_cast<std::uint32_t>(chain.clock(false, false)) << k;
  EXPECT_EQ(tdo, 0x0BADF00Fu);
}

TEST_F(ScanChainTest, TdoIsHighOutsideShiftStates) {
  // Test-Logic-Reset, Run-Test/Idle, Select-DR, Capture-DR, then leaving
  // Shift-DR by way of Exit1/Pause/Exit2/Update and into Select-IR, Capture-IR.
  EXPECT_EQ(move({1, 0, 1, 0}), 0b1111u);
  chain.clock(true, false);  // shift one IDCODE bit (1) on the way to Exit1-DR
  EXPECT_EQ(move({0, 1, 1, 1, 1, 0}), 0b111111u);
  EXPECT_EQ(chain.state(), TapState::CaptureIr);
}

// The instruction takes effect in Update-IR, not while it is shifted in; a
// pause in the middle of the scan keeps the bits shifted so far.
TEST_F(ScanChainTest, InstructionLatchesOnlyInUpdateIrAndSurvivesPause) {
  to_shift_ir();
  // Instruction 0010 goes in LSB first: 0, 1 before the pause, 0, 0 after it.
  EXPECT_EQ(shift(2, 0b10, true), 0b01u);  // second bit on the clock into Exit1-IR
  move({0, 0, 1, 0});                       // Pause-IR, Pause-IR, Exit2-IR, Shift-IR
  ASSERT_EQ(chain.state(), TapState::ShiftIr);
  // No second capture on the way back: the rest of 0001 comes out.
  EXPECT_EQ(shift(1, 0), 0b0u);
  EXPECT_EQ(chain.instruction(), ScanChain::kIdcodeInstruction);
  EXPECT_EQ(shift(1, 0, true), 0b0u);
  EXPECT_EQ(chain.state(), TapState::Exit1Ir);
  EXPECT_EQ(chain.instruction(), ScanChain::kIdcodeInstruction);
  chain.clock(true, false);
  EXPECT_EQ(chain.state(), TapState::UpdateIr);
  EXPECT_EQ(chain.instruction(), ScanChain::kUserDataInstruction);
  EXPECT_EQ(chain.selected_register(), ScanChain::DataRegister::UserData);
}

// BYPASS and every instruction the chain does not know put the one-bit
// BYPASS register between TDI and TDO.
class BypassTest : public ScanChainTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(BypassTest, DelaysDataByOneClockAndCapturesZero) {
  load_instruction(GetParam());
  EXPECT_EQ(chain.selected_register(), ScanChain::DataRegister::Bypass);
  to_shift_dr();
  const std::uint64_t tdi = 0xB5E1;
  EXPECT_EQ(shift(17, tdi), tdi << 1);  // first bit out is the captured 0
}

INSTANTIATE_TEST_SUITE_P(Instructions, BypassTest,
                         ::testing::Values(ScanChain::kBypassInstruction, 0b0000, 0b0101,
                                           0b1110));

TEST_F(ScanChainTest, UserDataRegisterUpdatesAndCapturesBack) {
  load_instruction(ScanChain::kUserDataInstruction);
  to_shift_dr();
  EXPECT_EQ(shift(ScanChain::kUserDataLength, 0xC6, true), 0x00u);  // reset value
  EXPECT_EQ(chain.user_data(), 0x00u);  // not yet: Exit1-DR
  update_to_idle();
  EXPECT_EQ(chain.user_data(), 0xC6u);

  // The instruction stays in force across DR scans until changed or reset.
  to_shift_dr();
  EXPECT_EQ(shift(ScanChain::kUserDataLength, 0x3B, true), 0xC6u);
  update_to_idle();
  EXPECT_EQ(chain.user_data(), 0x3Bu);
}

TEST_F(ScanChainTest, UpdateDrLeavesUserDataAloneUnderOtherInstructions) {
  load_instruction(ScanChain::kUserDataInstruction);
  to_shift_dr();
  shift(ScanChain::kUserDataLength, 0x81, true);
  update_to_idle();
  load_instruction(ScanChain::kBypassInstruction);
  to_shift_dr();
  shift(ScanChain::kUserDataLength, 0xFF, true);
  update_to_idle();
  EXPECT_EQ(chain.user_data(), 0x81u);
}

TEST_F(ScanChainTest, TestLogicResetRestoresIdcodeButKeepsUserData) {
  load_instruction(ScanChain::kUserDataInstruction);
  to_shift_dr();
  shift(ScanChain::kUserDataLength, 0x5A, true);
  update_to_idle();
  move({1, 1, 1});  // Select-DR, Select-IR, Test-Logic-Reset
  EXPECT_EQ(chain.state(), TapState::TestLogicReset);
  EXPECT_EQ(chain.instruction(), ScanChain::kIdcodeInstruction);
  to_shift_dr();
  EXPECT_EQ(shift(32, 0), ScanChain::kDefaultIdcode);
  EXPECT_EQ(chain.user_data(), 0x5Au);
}

TEST_F(ScanChainTest, PowerUpResetsEverything) {
  load_instruction(ScanChain::kUserDataInstruction);
  to_shift_dr();
  shift(ScanChain::kUserDataLength, 0x77, true);
  update_to_idle();
  to_shift_ir();
  ASSERT_GT(chain.clock_count(), 0u);
  chain.power_up();
  EXPECT_EQ(chain.state(), TapState::TestLogicReset);
  EXPECT_EQ(chain.instruction(), ScanChain::kIdcodeInstruction);
  EXPECT_EQ(chain.user_data(), 0u);
  EXPECT_EQ(chain.clock_count(), 0u);
}

TEST_F(ScanChainTest, ClockCountCountsEveryCycle) {
  move({1, 1, 0, 1, 0, 0});
  shift(40, 0);
  EXPECT_EQ(chain.clock_count(), 46u);
}

}  // namespace
