// The record of the last START: which step ended the run, and per iteration
// the scan time, the mismatches and the data of both passes.
#include <gtest/gtest.h>

#include <algorithm>

#include "station_fixture.h"

namespace station_test {
namespace {

using pelko_tstr_m::last_run;
using pelko_tstr_m::RunStage;

class RunRecordTest : public StationTest {};

TEST_F(RunRecordTest, CleanRunRecordsEveryPassWithItsDataAndTheClock) {
    use_scenario("healthy");
    ASSERT_TRUE(press_start());
    EXPECT_EQ(last_run.stage, RunStage::complete);
    EXPECT_FALSE(last_run.stopped_by_report);
    ASSERT_EQ(last_run.iterations, 5);
    for (const auto& it : last_run.iteration) {
        EXPECT_TRUE(it.timed_reported);
        EXPECT_EQ(it.scan_ms, clock.step);
        for (const auto* pass : {&it.timed, &it.untimed}) {
            EXPECT_TRUE(pass->scanned);
            EXPECT_EQ(pass->mismatches, 0);
            EXPECT_EQ(pass->status_after, 0);
            // The scan carries bytes 0 to 4999; byte 5000 is filled but never sent.
            EXPECT_TRUE(std::equal(pass->sent.begin(), pass->sent.begin() + 5000, pass->received.begin()));
            EXPECT_EQ(pass->received[5000], 0);
        }
        EXPECT_EQ(it.timed.sent[300], 300 % 256);
        EXPECT_EQ(it.untimed.sent[300], 255 - 300 % 256);
    }
}

TEST_F(RunRecordTest, WrongBytesAreRecordedInTheirPassAndIteration) {
    use_scenario("wrong-bytes:2:7,4096,4500:untimed");
    ASSERT_TRUE(press_start());
    const auto& second = last_run.iteration[1];
    EXPECT_EQ(second.timed.mismatches, 0);
    EXPECT_EQ(second.untimed.mismatches, 2);  // 4500 is beyond the compared bytes
    EXPECT_NE(second.untimed.received[7], second.untimed.sent[7]);
    EXPECT_NE(second.untimed.received[4500], second.untimed.sent[4500]);
    EXPECT_EQ(last_run.iteration[0].untimed.mismatches, 0);
}

struct StopCase {
    const char* scenario;
    RunStage stage;
    int iterations;
    std::uint8_t stop_code;
};

class RunRecordStopTest : public StationTest, public testing::WithParamInterface<StopCase> {};

TEST_P(RunRecordStopTest, TellsWhereAndWhyTheRunStopped) {
    const StopCase& c = GetParam();
    use_scenario(c.scenario);
    ASSERT_TRUE(press_start());
    EXPECT_EQ(last_run.stage, c.stage);
    EXPECT_EQ(last_run.iterations, c.iterations);
    EXPECT_TRUE(last_run.stopped_by_report);
    EXPECT_EQ(last_run.stop_code, c.stop_code);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RunRecordStopTest,
                         testing::Values(StopCase{"empty", RunStage::start_up, 0, 1},
                                         StopCase{"fennock", RunStage::start_up, 0, 3},
                                         StopCase{"timeout-timed:3", RunStage::timed_scan, 3, 5},
                                         // reported by the third iteration's timed scan
                                         StopCase{"timeout-untimed:2", RunStage::timed_scan, 3, 5}),
                         [](const auto& info) {
                             std::string name = info.param.scenario;
                             for (char& ch : name)
                                 if (ch == '-' || ch == ':') ch = '_';
                             return name;
                         });

TEST_F(RunRecordTest, TimeOutOfAnUntimedScanIsSeenInThatPassBeforeItIsReported) {
    use_scenario("timeout-untimed:2");
    ASSERT_TRUE(press_start());
    EXPECT_EQ(last_run.iteration[0].untimed.status_after, 0);
    EXPECT_EQ(last_run.iteration[1].untimed.status_after, 5);
    EXPECT_FALSE(last_run.iteration[2].timed_reported);
}

TEST_F(RunRecordTest, EachStartBeginsAFreshRecord) {
    use_scenario("timeout-untimed:5");
    ASSERT_TRUE(press_start());
    EXPECT_EQ(last_run.stage, RunStage::complete);
    EXPECT_EQ(last_run.iteration[4].untimed.status_after, 5);
    ASSERT_TRUE(press_start());  // the pending time-out ends this one at start-up
    EXPECT_EQ(last_run.stage, RunStage::start_up);
    EXPECT_EQ(last_run.iterations, 0);
    EXPECT_EQ(last_run.stop_code, 5);
    EXPECT_FALSE(last_run.iteration[4].untimed.scanned);
}

}  // namespace
}  // namespace station_test
