// The window's behaviour apart from any toolkit: what a START locks, how the
// arrow keys step through a radio group, where a window goes on the screen,
// and what the window shows of the failure analysis.
#include "window_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "station_fixture.h"

namespace station_test {
namespace {

namespace rules = pelko_tstr_m::window_rules;
using rules::Arrow;

TEST(WindowRules, ARunLocksEveryInputItReadsOrTheLogRecordsAndNothingElse) {
    for (const char* control :
         {"Button1", "Button2", "lpt_radio", "speed_radio", "epp_checkbox", "smc_checkbox",
          "connected_checkbox", "fennock_check", "bios_checkbox"})
        EXPECT_TRUE(rules::locked_during_run(control)) << control;
    // The count fields are read-only anyway; the transcript turns read-only
    // instead, so that it can still be scrolled and read during the run.
    for (const char* control : {"pass_edit", "fail_edit", "Memo1", "Label1", "Label2", "lpt"})
        EXPECT_FALSE(rules::locked_during_run(control)) << control;
    EXPECT_EQ(rules::kReadOnlyDuringRun, "Memo1");
}

TEST(WindowRules, ArrowKeysStepInItemOrderAndWrapAround) {
    struct Case {
        int item, count;
        Arrow arrow;
        int next;
    };
    const Case cases[] = {
        // The one-column LPT group: Down on the last item goes to the first.
        {0, 3, Arrow::down, 1},
        {2, 3, Arrow::down, 0},
        {0, 3, Arrow::up, 2},
        {1, 3, Arrow::up, 0},
        {2, 3, Arrow::right, 0},
        {0, 3, Arrow::left, 2},
        // The two-column Speed group steps by item, not by position: Right on
        // "0" is "1", not "4" beside it; Down on "3", the column's foot, is "4".
        {0, 8, Arrow::right, 1},
        {3, 8, Arrow::down, 4},
        {4, 8, Arrow::up, 3},
        {4, 8, Arrow::left, 3},
        {7, 8, Arrow::down, 0},
        {7, 8, Arrow::right, 0},
        {0, 8, Arrow::left, 7},
        {0, 8, Arrow::up, 7},
        // One item: every arrow stays on it.
        {0, 1, Arrow::down, 0},
        {0, 1, Arrow::up, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules::radio_item_after(c.item, c.count, c.arrow), c.next)
            << c.item << " of " << c.count << ", arrow " << static_cast<int>(c.arrow);
}

TEST(WindowRules, AWindowIsCentredInTheAvailableAreaButNeverAboveOrLeftOfIt) {
    struct Case {
        const char* what;
        rules::Area area;
        int width, height;
        rules::Corner corner;
    };
    const Case cases[] = {
        {"fits", {0, 0, 1024, 768}, 276, 505, {374, 131}},
        {"a panel on top", {0, 30, 1024, 738}, 276, 505, {374, 146}},
        {"second screen", {1024, 0, 1280, 1024}, 276, 505, {1024 + 502, 259}},
        // 800 x 600 at scale factor 2 is 400 x 300 in the window's units: the
        // window is taller than the area and its title bar stays on it.
        {"taller", {0, 0, 400, 300}, 276, 505, {62, 0}},
        {"taller below a panel", {0, 24, 400, 276}, 276, 505, {62, 24}},
        {"wider and taller", {100, 50, 200, 200}, 276, 505, {100, 50}},
        {"exactly the area", {0, 0, 276, 505}, 276, 505, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules::centred_in_area(c.area, c.width, c.height), c.corner)
            << c.what << ": " << rules::centred_in_area(c.area, c.width, c.height).x << ","
            << rules::centred_in_area(c.area, c.width, c.height).y;
}

class FindingsTipTest : public StationTest {};

TEST_F(FindingsTipTest, TheTipIsTheAnalysisWithoutItsLastNewlineAndEmptyWhenClean) {
    use_scenario("healthy");
    ASSERT_TRUE(press_start());
    EXPECT_EQ(rules::findings_tip(pelko_tstr_m::last_run), "");

    // Counts that look clean, a fault all the same.
    use_scenario("timeout-untimed:5");
    ASSERT_TRUE(press_start());
    EXPECT_EQ(window.pass_text, "5");
    EXPECT_EQ(window.fail_text, "0");
    const std::string tip = rules::findings_tip(pelko_tstr_m::last_run);
    EXPECT_THAT(tip, ::testing::StartsWith("Time-out in the untimed scan of iteration 5"));
    EXPECT_EQ(std::count(tip.begin(), tip.end(), '\n'), 1) << "two lines";
    EXPECT_NE(tip.back(), '\n');
}

// The note under the transcript, cut to a label that holds `room`
// characters (the windows measure pixels in their face instead): whole when
// it fits, then the unit's middle, then the step's, then the end.
TEST(RecordNote, TheUnitAndStepAsTheRecordNamesThemCutInTheMiddleToFit) {
    const struct {
        bool kept;
        const char* unit;
        const char* step;
        std::size_t room;
        const char* shown;
    } cases[] = {
        {true, "PK-0001", "test", 99, "Recorded: PK-0001 (test)"},
        {true, "", "self-check", 99, "Recorded: no unit (self-check)"},
        {false, "PK-0001", "burn-in", 99, "Not recorded: PK-0001 (burn-in)"},
        {true, "PK-0001", "test", 24, "Recorded: PK-0001 (test)"},
        {true, "PK-0001", "test", 23, "Recorded: PK...1 (test)"},
        {true, "AB-2026-0042", "test", 26, "Recorded: AB-...042 (test)"},
        {true, "AB-2026-0042", "audit", 20, "Recorded: ... (a...)"},
        {true, "AB-2026-0042", "audit", 16, "Recorded: AB-..."},
        {true, "AB-2026-0042", "audit", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.unit) + " " + c.step + " in " + std::to_string(c.room));
        const std::string shown = rules::fitted_record_note(
            c.kept, c.unit, c.step, [&c](const std::string& text) { return text.size() <= c.room; });
        EXPECT_EQ(shown, c.shown);
        EXPECT_LE(shown.size(), c.room);
    }
    EXPECT_EQ(rules::record_note(true, "PK-1", "test"), "Recorded: PK-1 (test)");
}

}  // namespace
}  // namespace station_test
