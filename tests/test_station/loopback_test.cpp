// The START procedure end to end on the simulated controller, seen through the
// recording window: transcript, count fields, check boxes, messages, beep.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "station_fixture.h"

namespace station_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class LoopbackTest : public StationTest {};

TEST_F(LoopbackTest, CleanRunShowsTenLinesFiveCleanIterationsAndTheFindings) {
    use_scenario("healthy");
    window.fail_text = "stale";
    ASSERT_TRUE(press_start());

    EXPECT_THAT(window.lines, ElementsAreArray(join({head_lines(), scan_lines(5, 7), {"Loopback test complete"}})));
    EXPECT_EQ(window.pass_text, "5");
    EXPECT_EQ(window.fail_text, "0");
    EXPECT_TRUE(window.is(Box::epp));
    EXPECT_TRUE(window.is(Box::connected));
    EXPECT_FALSE(window.is(Box::smc));
    EXPECT_FALSE(window.is(Box::bios));
    EXPECT_FALSE(window.is(Box::fennock));
    EXPECT_EQ(window.beeps, 1);
    EXPECT_THAT(window.messages, IsEmpty());
    EXPECT_EQ(pelko_tstr_m::pass_count, 5);
    EXPECT_FALSE(zuzadize::state.loopback_mode);
}

// With the loopback on, what comes back is what the controller sent, whatever
// board sits behind it and whatever is wrong with that board.
TEST_F(LoopbackTest, ATargetBoardBehindTheControllerLeavesTheRunClean) {
    for (const char* board : {"chain:0x4BA00477/4,0x06413041/5,bypass/8", "chain:bypass/2,tdo-stuck:0",
                              "chain:0x4BA00477/4,chain-open", "chain:0x4BA00477/4,bypass/3,chain-flaky",
                              "chain:0x000000FF/32/0xFFFFFFFD"}) {
        SCOPED_TRACE(board);
        zuzadize::reset();
        use_scenario(board);
        ASSERT_TRUE(press_start());
        EXPECT_THAT(window.lines,
                    ElementsAreArray(join({head_lines(), scan_lines(5, 7), {"Loopback test complete"}})));
        EXPECT_EQ(pelko_tstr_m::pass_count, 5);
    }
}

TEST_F(LoopbackTest, StartPreparesTheWindowAndSetsTheBoxesInOrderAfterTheRun) {
    use_scenario("healthy");
    ASSERT_TRUE(press_start());

    // Clearing first, the count fields at "--", one update per iteration, the
    // four boxes from the link's flags, then the beep.
    EXPECT_THAT(window.events_starting("clear"), ElementsAre("clear"));
    EXPECT_THAT(window.events_starting("counts:"),
                ElementsAre("counts:--/--", "counts:1/0", "counts:2/0", "counts:3/0", "counts:4/0", "counts:5/0"));
    EXPECT_THAT(window.events_starting("box:"),
                ElementsAre("box:epp=0", "box:smc=0", "box:connected=0", "box:bios=0", "box:epp=1", "box:smc=0",
                            "box:connected=1"));
    EXPECT_EQ(window.events.front(), "clear");
    EXPECT_EQ(window.events.back(), "beep");
}

TEST_F(LoopbackTest, NothingOnThePortShowsOneMessageThenTheLineAndTheAdvice) {
    use_scenario("empty");
    // Boxes left checked by an earlier run are cleared by START.
    for (Box b : {Box::epp, Box::smc, Box::connected}) window.set_checked(b, true);
    window.events.clear();
    ASSERT_TRUE(press_start());

    EXPECT_THAT(window.messages, ElementsAre("Nothing found on port"));
    EXPECT_THAT(window.lines, ElementsAreArray(join({{"Loopback test", "Nothing found on port"}, advice_lines()})));
    // The box comes before the transcript line.
    const auto& e = window.events;
    const auto message = std::find(e.begin(), e.end(), "message:Nothing found on port");
    const auto line = std::find(e.begin(), e.end(), "line:Nothing found on port");
    EXPECT_LT(message, line);
    EXPECT_EQ(window.pass_text, "--");
    EXPECT_EQ(window.fail_text, "--");
    for (Box b : {Box::epp, Box::smc, Box::connected, Box::bios}) EXPECT_FALSE(window.is(b)) << box_name(b);
    EXPECT_EQ(window.beeps, 1);
}

TEST_F(LoopbackTest, FennockCableIsCheckedAndStaysCheckedAfterALaterCleanRun) {
    use_scenario("fennock");
    ASSERT_TRUE(press_start());
    EXPECT_THAT(window.lines, ElementsAreArray(join({{"Loopback test", "Fennock detected"}, advice_lines()})));
    EXPECT_TRUE(window.is(Box::fennock));
    EXPECT_FALSE(window.is(Box::connected));
    EXPECT_THAT(window.messages, IsEmpty());

    // The cable is replaced by a controller; the next START finds it.
    use_scenario("healthy");
    ASSERT_TRUE(press_start());
    EXPECT_EQ(window.lines.back(), "Loopback test complete");
    EXPECT_EQ(window.pass_text, "5");
    EXPECT_TRUE(window.is(Box::fennock));
    EXPECT_THAT(window.events_starting("box:fennock=0"), IsEmpty());
}

TEST_F(LoopbackTest, TimeOutInTheTimedScanOfTheThirdIterationEndsTheRunThere) {
    use_scenario("timeout-timed:3");
    ASSERT_TRUE(press_start());
    EXPECT_THAT(window.lines, ElementsAreArray(join({head_lines(), scan_lines(2, 7), {"Pelko TIME OUT"}})));
    // The count fields keep what the second iteration wrote.
    EXPECT_EQ(window.pass_text, "2");
    EXPECT_EQ(window.fail_text, "0");
    EXPECT_EQ(window.beeps, 1);
    EXPECT_TRUE(window.is(Box::connected));
}

TEST_F(LoopbackTest, TimeOutInTheUntimedScanOfTheSecondIterationShowsAtTheThirdReport) {
    use_scenario("timeout-untimed:2");
    ASSERT_TRUE(press_start());
    EXPECT_THAT(window.lines, ElementsAreArray(join({head_lines(), scan_lines(2, 7), {"Pelko TIME OUT"}})));
    // The second iteration was still compared and shown.
    EXPECT_THAT(window.events_starting("counts:"), ElementsAre("counts:--/--", "counts:1/0", "counts:2/0"));
}

TEST_F(LoopbackTest, TimeOutInTheUntimedScanOfTheFifthIterationEndsTheNextStart) {
    use_scenario("timeout-untimed:5");
    ASSERT_TRUE(press_start());
    EXPECT_EQ(window.lines.back(), "Loopback test complete");
    EXPECT_EQ(window.lines.size(), 10u);

    // The code stays until the next report point: the next START's first one.
    ASSERT_TRUE(press_start());
    EXPECT_THAT(window.lines, ElementsAre("Loopback test", "Pelko TIME OUT"));
    EXPECT_EQ(window.pass_text, "--");
    EXPECT_EQ(window.fail_text, "--");
    // The controller answered, so no advice follows.
    EXPECT_TRUE(window.is(Box::epp));

    // The code was taken; the START after that is clean again.
    ASSERT_TRUE(press_start());
    EXPECT_EQ(window.lines.back(), "Loopback test complete");
    EXPECT_EQ(window.pass_text, "5");
}

TEST_F(LoopbackTest, PassCountStartsAgainAtEveryStart) {
    use_scenario("healthy");
    ASSERT_TRUE(press_start());
    ASSERT_TRUE(press_start());
    EXPECT_EQ(window.pass_text, "5");
    EXPECT_EQ(window.lines.size(), 10u);
    EXPECT_EQ(window.beeps, 2);
}

// --- Mismatching bytes --------------------------------------------------

struct MismatchCase {
    const char* scenario;
    std::vector<std::string> fail_per_iteration;
    const char* pass;
};

void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.scenario; }

class MismatchTest : public StationTest, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(MismatchTest, CountsComparedBytesPerIterationAndOnlyCleanIterationsPass) {
    const MismatchCase& c = GetParam();
    use_scenario(c.scenario);
    ASSERT_TRUE(press_start());

    std::vector<std::string> expected = {"--"};
    expected.insert(expected.end(), c.fail_per_iteration.begin(), c.fail_per_iteration.end());
    EXPECT_THAT(window.fail_history, ElementsAreArray(expected));
    EXPECT_EQ(window.pass_text, c.pass);
    // Mismatches are no failure of the run.
    EXPECT_EQ(window.lines.back(), "Loopback test complete");
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, MismatchTest,
    ::testing::Values(
        // The last compared byte counts.
        MismatchCase{"wrong-bytes:1:4096", {"1", "0", "0", "0", "0"}, "4"},
        MismatchCase{"wrong-bytes:2:4096:untimed", {"0", "1", "0", "0", "0"}, "4"},
        // Bytes past the compared 4097 change nothing.
        MismatchCase{"wrong-bytes:3:4097-4999:both", {"0", "0", "0", "0", "0"}, "5"},
        // Both passes together, every compared byte wrong: the largest count.
        MismatchCase{"wrong-bytes:5:0-4096:both", {"0", "0", "0", "0", "8194"}, "4"},
        // The fail field shows the latest iteration only.
        MismatchCase{"wrong-bytes:1:0,1,2", {"3", "0", "0", "0", "0"}, "4"},
        // The same byte wrong in both passes counts twice.
        MismatchCase{"wrong-bytes:4:17:both", {"0", "0", "0", "2", "0"}, "4"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// --- Status codes --------------------------------------------------------

struct StatusCase {
    std::uint8_t code;
    const char* line;  // nullptr: the message passed in
    bool stop;
    bool message_box;
    bool fennock;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << "code " << static_cast<int>(c.code); }

class ReportStatusTest : public StationTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ReportStatusTest, WritesOneLineAndAnswersStopOrGoOn) {
    const StatusCase& c = GetParam();
    zuzadize::state.controller_status = c.code;

    const bool stop = pelko_tstr_m::report_status(window, "step passed");

    EXPECT_EQ(stop, c.stop);
    EXPECT_THAT(window.lines, ElementsAre(c.line ? c.line : "step passed"));
    EXPECT_EQ(window.messages.size(), c.message_box ? 1u : 0u);
    EXPECT_EQ(window.is(Box::fennock), c.fennock);
    EXPECT_EQ(zuzadize::state.controller_status, 0) << "the code is taken";
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ReportStatusTest,
    ::testing::Values(StatusCase{0, nullptr, false, false, false},
                      StatusCase{1, "Nothing found on port", true, true, false},
                      StatusCase{2, "Not in EPP mode", false, false, false},
                      StatusCase{3, "Fennock detected", true, false, true},
                      StatusCase{4, "Brisel detected", true, false, false},
                      StatusCase{5, "Pelko TIME OUT", true, false, false},
                      StatusCase{6, "Unknown CONFIGURATION FLAG", false, false, false},
                      StatusCase{7, "UNKNOWN ERROR ", false, false, false},
                      StatusCase{127, "UNKNOWN ERROR ", false, false, false},
                      // Bit 7 is dropped before the code is looked at.
                      StatusCase{0x80, nullptr, false, false, false},
                      StatusCase{0x83, "Fennock detected", true, false, true},
                      StatusCase{0x85, "Pelko TIME OUT", true, false, false},
                      StatusCase{0xFF, "UNKNOWN ERROR ", false, false, false}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code); });

TEST_F(LoopbackTest, UntakenCode7IsReportedAtStartUpAndTheRunGoesOn) {
    use_scenario("healthy");
    zuzadize::state.controller_status = 7;
    ASSERT_TRUE(press_start());
    ASSERT_GE(window.lines.size(), 3u);
    EXPECT_EQ(window.lines[1], "UNKNOWN ERROR ");
    EXPECT_EQ(window.lines[2], "EPP mode enabled");
    EXPECT_EQ(window.lines.back(), "Loopback test complete");
    EXPECT_EQ(window.lines.size(), 10u);
}

TEST_F(LoopbackTest, UntakenCode0x85IsATimeOutAndEndsTheRun) {
    use_scenario("healthy");
    zuzadize::state.controller_status = 0x85;
    ASSERT_TRUE(press_start());
    EXPECT_THAT(window.lines, ElementsAre("Loopback test", "Pelko TIME OUT"));
    EXPECT_TRUE(zuzadize::state.loopback_mode) << "a run that ends early does not clear it";
}

// --- Timing ----------------------------------------------------------------

struct ClockCase {
    std::uint32_t start;
    std::uint32_t step;
    const char* line;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.line << " from " << c.start; }

class ScanTimeTest : public StationTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ScanTimeTest, ReportsTheTimedScanInWholeMilliseconds) {
    use_scenario("healthy");
    clock.now = GetParam().start;
    clock.step = GetParam().step;
    ASSERT_TRUE(press_start());
    ASSERT_EQ(window.lines.size(), 10u);
    EXPECT_EQ(window.lines[4], GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Clock, ScanTimeTest,
                         ::testing::Values(ClockCase{0, 0, "scan io passed - 0 Msec"},
                                           ClockCase{500, 47, "scan io passed - 47 Msec"},
                                           // The 32-bit clock wraps during the scan.
                                           ClockCase{0xFFFFFFF0u, 47, "scan io passed - 47 Msec"},
                                           ClockCase{0, 123456, "scan io passed - 123456 Msec"}));

TEST_F(LoopbackTest, OnlyTheTimedScansReadTheClockAndOnlyWithinAResolutionRequest) {
    use_scenario("healthy");
    ASSERT_TRUE(press_start());
    EXPECT_EQ(clock.reads, 10);
    EXPECT_EQ(clock.reads_outside_period, 0);
    EXPECT_EQ(mm_timer::held_periods(), 0);
}

// --- Port and speed items -----------------------------------------------------

TEST_F(LoopbackTest, LptItemSelectsThePortAndTheSpeedItemThePortSpeed) {
    struct Case {
        const char* scenario;
        int lpt_item;
        int speed_item;
        bool found;
        int link_speed;  // the link's speed after a run that found the controller
    };
    const Case cases[] = {
        {"healthy:3", 2, 0, true, 0},   {"healthy:2", 1, 1, true, 0}, {"healthy:1", 0, 4, true, 3},
        {"healthy:1", 0, 7, true, 6},   {"healthy:3", 0, 0, false, 0}, {"healthy:1", 1, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " lpt item " + std::to_string(c.lpt_item) + " speed item " +
                     std::to_string(c.speed_item));
        zuzadize::reset();
        use_scenario(c.scenario);
        window.lpt = c.lpt_item;
        window.speed = c.speed_item;
        window.messages.clear();
        ASSERT_TRUE(press_start());
        EXPECT_EQ(window.is(Box::connected), c.found);
        if (c.found) {
            EXPECT_EQ(window.lines.back(), "Loopback test complete");
            EXPECT_EQ(window.pass_text, "5");
            EXPECT_EQ(zuzadize::state.speed, c.link_speed);
        } else {
            EXPECT_THAT(window.messages, ElementsAre("Nothing found on port"));
        }
    }
}

TEST_F(LoopbackTest, MappedPortNumberIsWhatTheControllerStartUpIsHanded) {
    // LPT item 0 mapped to the base of LPT 2, where the controller sits.
    use_scenario("healthy:2");
    pelko_tstr_m::port_numbers = {0x278, 2, 3};
    ASSERT_TRUE(press_start());
    EXPECT_EQ(zuzadize::state.lpt_base, 0x278);
    EXPECT_EQ(window.pass_text, "5");
}

// --- Errors raised during a run ---------------------------------------------

TEST_F(LoopbackTest, UnreachablePortEndsTheHandlerWithItsTextAndNothingMore) {
    // No back-end: the first register access raises PortError.
    zeb_io::reset();
    EXPECT_FALSE(press_start());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_THAT(window.messages[0], ::testing::HasSubstr("port 0x378"));
    EXPECT_THAT(window.lines, ElementsAre("Loopback test"));
    EXPECT_EQ(window.beeps, 0);
    EXPECT_THAT(window.events_starting("box:bios"), IsEmpty());
}

TEST_F(LoopbackTest, PortWithdrawnAfterStartUpIsReportedAndTheNextStartStillRuns) {
    use_scenario("healthy");
    zeb_io::state().backend->close();  // withdraws every enable
    EXPECT_FALSE(press_start());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_FALSE(window.messages[0].empty());

    use_scenario("healthy");
    EXPECT_TRUE(press_start());
    EXPECT_EQ(window.pass_text, "5");
}

}  // namespace
}  // namespace station_test
