// The TAP state machine against the IEEE 1149.1 state diagram.

#include "scan_chain.h"
#include "tap_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

using sim::TapState;
using S = TapState;

// One row of the expected state diagram: the successors of `from` with TMS low and TMS high. It is
// also the test parameter, so each row becomes its own test case.
struct Edge {
  TapState from;
  TapState on_tms0;
  TapState on_tms1;
};
// Short names in test listings instead of the bytes of the record.
void PrintTo(const Edge& e, std::ostream* os) { *os << sim::tap_state_name(e.from); }


// Written out from the standard's state diagram, one row per state.
constexpr std::array<Edge, sim::kTapStateCount> kDiagram{{
    {S::TestLogicReset, S::RunTestIdle, S::TestLogicReset},
    {S::RunTestIdle, S::RunTestIdle, S::SelectDrScan},
    {S::SelectDrScan, S::CaptureDr, S::SelectIrScan},
    {S::CaptureDr, S::ShiftDr, S::Exit1Dr},
    {S::ShiftDr, S::ShiftDr, S::Exit1Dr},
    {S::Exit1Dr, S::PauseDr, S::UpdateDr},
    {S::PauseDr, S::PauseDr, S::Exit2Dr},
    {S::Exit2Dr, S::ShiftDr, S::UpdateDr},
    {S::UpdateDr, S::RunTestIdle, S::SelectDrScan},
    {S::SelectIrScan, S::CaptureIr, S::TestLogicReset},
    {S::CaptureIr, S::ShiftIr, S::Exit1Ir},
    {S::ShiftIr, S::ShiftIr, S::Exit1Ir},
    {S::Exit1Ir, S::PauseIr, S::UpdateIr},
    {S::PauseIr, S::PauseIr, S::Exit2Ir},
    {S::Exit2Ir, S::ShiftIr, S::UpdateIr},
    {S::UpdateIr, S::RunTestIdle, S::SelectDrScan},
}};

// Takes the states from the `from` column of kDiagram, so a loop over them covers exactly the
// states that have a row there.
std::vector<TapState> all_states() {
  std::vector<TapState> v;
  for (const Edge& e : kDiagram) v.push_back(e.from);
  return v;
}

// Shortest TMS sequence from Test-Logic-Reset to `target`, found by a
// breadth-first walk of next_tap_state.
std::vector<bool> path_from_reset(TapState target) {
  std::array<std::vector<bool>, sim::kTapStateCount> path;
  std::array<bool, sim::kTapStateCount> seen{};
  std::vector<TapState> queue{S::TestLogicReset};
  // Index 0 stands for Test-Logic-Reset, which relies on that enumerator having the value 0. Its
  // path stays empty.
  seen[0] = true;
  // Indexed because the body appends to `queue`, and a reallocation would invalidate the iterators
  // of a range-for.
  for (std::size_t i = 0; i < queue.size(); ++i) {
    TapState s = queue[i];
    for (bool tms : {false, true}) {
      TapState n = sim::next_tap_state(s, tms);
      auto ni = static_cast<std::size_t>(n);
      // The first arrival is by a shortest path, so later ones are dropped. Shift-DR, for example,
      // gets 0, 1, 0, 0.
      if (seen[ni]) continue;
      seen[ni] = true;
      path[ni] = path[static_cast<std::size_t>(s)];
      path[ni].push_back(tms);
      queue.push_back(n);
    }
  }
  // Not fatal: an unreachable target still returns an empty path, and the callers' ASSERT_EQ on
  // the chain's state then stops them.
  EXPECT_TRUE(seen[static_cast<std::size_t>(target)]) << sim::tap_state_name(target);
  return path[static_cast<std::size_t>(target)];
}

class TapTransition : public ::testing::TestWithParam<Edge> {};

TEST_P(TapTransition, MatchesStateDiagram) {
  const Edge& e = GetParam();
  EXPECT_EQ(sim::next_tap_state(e.from, false), e.on_tms0)
      << sim::tap_state_name(e.from) << " TMS 0";
  EXPECT_EQ(sim::next_tap_state(e.from, true), e.on_tms1)
      << sim::tap_state_name(e.from) << " TMS 1";
}

TEST_P(TapTransition, ScanChainFollowsStateDiagram) {
  const Edge& e = GetParam();
  for (bool tms : {false, true}) {
    // A fresh chain for each TMS level, since the clock under test moves it out of `e.from`.
    sim::ScanChain chain;
    for (bool step : path_from_reset(e.from)) chain.clock(step, false);
    ASSERT_EQ(chain.state(), e.from);
    chain.clock(tms, false);
    EXPECT_EQ(chain.state(), tms ? e.on_tms1 : e.on_tms0)
        << sim::tap_state_name(e.from) << " TMS " << tms;
  }
}

INSTANTIATE_TEST_SUITE_P(AllStates, TapTransition, ::testing::ValuesIn(kDiagram),
                         [](const ::testing::TestParamInfo<Edge>& info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // Run-Test/Idle becomes RunTestIdle. The names must stay distinct once
                           // stripped.
                           for (char c : std::string(sim::tap_state_name(info.param.from)))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

// Five clocks with TMS high reach Test-Logic-Reset from any state, and five
// is the least number that does so for every state.
TEST(TapReset, FiveTmsHighClocksResetFromEveryState) {
  int worst = 0;
  for (TapState start : all_states()) {
    sim::ScanChain chain;
    for (bool step : path_from_reset(start)) chain.clock(step, false);
    ASSERT_EQ(chain.state(), start);
    // States that need fewer clocks arrive early and stay, as Test-Logic-Reset loops on TMS high.
    for (int i = 0; i < 5; ++i) chain.clock(true, false);
    EXPECT_EQ(chain.state(), S::TestLogicReset) << "from " << sim::tap_state_name(start);
    EXPECT_EQ(chain.instruction(), sim::ScanChain::kIdcodeInstruction);

    int needed = 0;
    // Counts the clocks really needed. From Shift-DR they lead through Exit1-DR, Update-DR,
    // Select-DR and Select-IR to reset, which makes 5. The bound of 6 ends the loop if reset is
    // never reached, and `worst` then fails the check below.
    for (TapState s = start; s != S::TestLogicReset && needed < 6; ++needed)
      s = sim::next_tap_state(s, true);
    worst = std::max(worst, needed);
  }
  EXPECT_EQ(worst, 5);
}

TEST(TapStateName, NamesAreDistinct) {
  std::set<std::string> names;
  for (TapState s : all_states()) names.insert(sim::tap_state_name(s));
  // The set drops duplicates, so a name shared by two states makes it smaller than the state
  // count.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(sim::kTapStateCount));
  EXPECT_STREQ(sim::tap_state_name(S::RunTestIdle), "Run-Test/Idle");
  EXPECT_STREQ(sim::tap_state_name(S::Exit2Ir), "Exit2-IR");
}

}  // namespace
