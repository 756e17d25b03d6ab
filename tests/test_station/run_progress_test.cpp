// Progress of a long headless START: where loopback_test says the run is, the
// reporter's lines and their schedule, and the program's two streams with a
// controller that stops answering at the pace of a real port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "headless.h"
#include "paced_backend.h"
#include "run_progress.h"
#include "startup.h"
#include "station_fixture.h"

namespace station_test {
namespace {

using namespace std::chrono_literals;
using pelko_tstr_m::RunPosition;
using pelko_tstr_m::RunStep;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

std::string describe(RunPosition p) {
    return std::to_string(static_cast<int>(p.step)) + "/" + std::to_string(p.iteration);
}

// Notes where the run says it is whenever the procedure shows something.
class PositionWindow : public FakeWindow {
public:
    std::vector<std::string> positions;
    void append_line(std::string_view line) override {
        FakeWindow::append_line(line);
        positions.push_back(std::string(line) + " @ " + describe(pelko_tstr_m::run_position()));
    }
    void set_counts(const std::string& pass, const std::string& fail) override {
        FakeWindow::set_counts(pass, fail);
        positions.push_back("counts " + pass + " @ " + describe(pelko_tstr_m::run_position()));
    }
};

class RunPositionTest : public StationTest {};

TEST_F(RunPositionTest, TheRunTellsItsStepAndIterationAndIsIdleAfterwards) {
    use_scenario("healthy");
    PositionWindow w;
    pelko_tstr_m::Button1Click(w);
    // Steps: 1 start-up, 2 TAP reset, 3 timed scan, 4 untimed scan, 0 idle.
    EXPECT_THAT(w.positions, ElementsAreArray<std::string>({
                                 "counts -- @ 0/0",
                                 "Loopback test @ 0/0",
                                 "INIT CONTROLLER passed @ 1/0",
                                 "EPP mode enabled @ 1/0",
                                 "TAP RESET passed @ 2/0",
                                 "scan io passed - 7 Msec @ 3/1",
                                 "counts 1 @ 4/1",
                                 "scan io passed - 7 Msec @ 3/2",
                                 "counts 2 @ 4/2",
                                 "scan io passed - 7 Msec @ 3/3",
                                 "counts 3 @ 4/3",
                                 "scan io passed - 7 Msec @ 3/4",
                                 "counts 4 @ 4/4",
                                 "scan io passed - 7 Msec @ 3/5",
                                 "counts 5 @ 4/5",
                                 "Loopback test complete @ 4/5",
                             }));
    EXPECT_EQ(pelko_tstr_m::run_position().step, RunStep::idle);

    // A run that ends early is idle afterwards too.
    use_scenario("timeout-timed:2");
    pelko_tstr_m::Button1Click(w);
    EXPECT_EQ(w.lines.back(), "Pelko TIME OUT");
    EXPECT_EQ(pelko_tstr_m::run_position().step, RunStep::idle);
}

TEST(ProgressLine, SaysHowLongAndWhere) {
    const std::pair<RunPosition, const char*> cases[] = {
        {{RunStep::start_up, 0}, "controller start-up"},
        {{RunStep::tap_reset, 0}, "TAP reset"},
        {{RunStep::timed_scan, 1}, "iteration 1 of 5, timed scan"},
        {{RunStep::untimed_scan, 5}, "iteration 5 of 5, untimed scan"},
        {{RunStep::idle, 0}, "finishing"},
    };
    for (const auto& [position, where] : cases)
        EXPECT_EQ(pelko_tstr::progress_line(position, 2450ms),
                  std::string("pelko_tstr: still running after 2.5 s: ") + where);
    EXPECT_EQ(pelko_tstr::progress_line({RunStep::tap_reset, 0}, 61000ms),
              "pelko_tstr: still running after 61.0 s: TAP reset");
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ProgressReporter, ARunShorterThanTheFirstDelayReportsNothing) {
    std::ostringstream err;
    pelko_tstr::Mutex err_mutex;
    pelko_tstr::ProgressReporter reporter(err, err_mutex);  // first line after one second
    reporter.stop();
    EXPECT_EQ(err.str(), "");
}

TEST(ProgressReporter, ReportsWhereTheRunIsUntilStopped) {
    std::ostringstream err;
    pelko_tstr::Mutex err_mutex;
    pelko_tstr_m::set_run_position(RunStep::untimed_scan, 3);
    pelko_tstr::ProgressReporter reporter(err, err_mutex, 5ms, 5ms);
    auto line_count = [&] {
        std::lock_guard<pelko_tstr::Mutex> lock(err_mutex);
        return lines_of(err.str()).size();
    };
    for (int i = 0; i < 1000 && line_count() < 3; ++i) std::this_thread::sleep_for(5ms);
    reporter.stop();
    pelko_tstr_m::set_run_position(RunStep::idle);

    const std::vector<std::string> lines = lines_of(err.str());
    ASSERT_GE(lines.size(), 3u);
    for (const std::string& line : lines) {
        EXPECT_THAT(line, ::testing::StartsWith("pelko_tstr: still running after "));
        EXPECT_THAT(line, ::testing::EndsWith(" s: iteration 3 of 5, untimed scan"));
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(lines_of(err.str()).size(), lines.size()) << "a line after stop()";
}

TEST_F(RunPositionTest, ASlowHeadlessRunReportsOnStandardErrorAndKeepsStandardOutputTheTranscript) {
    // The controller stops answering in the first timed scan: 9 million
    // accesses, 2.3 s at 250 ns each.
    const pelko_tstr::Options o = pelko_tstr::parse_command_line(
        {"--simulate=timeout-timed:1", "--run", "--sim-access-ns", "250"});
    zeb_io::reset();
    zeb_io::select_backend(pelko_tstr::make_backend(o));
    ASSERT_NE(dynamic_cast<sim::PacedBackend*>(zeb_io::backend()), nullptr);
    zeb_io::open_driver();
    std::ostringstream out, err;
    EXPECT_EQ(pelko_tstr::run_headless(o, out, err), 1);

    EXPECT_THAT(lines_of(out.str()), ElementsAreArray(join({head_lines(), {"Pelko TIME OUT"}})));
    const std::vector<std::string> lines = lines_of(err.str());
    std::size_t progress = 0;
    while (progress < lines.size() && lines[progress].rfind("pelko_tstr: still running", 0) == 0)
        ++progress;
    ASSERT_GE(progress, 1u) << err.str();
    EXPECT_THAT(lines[0], HasSubstr("iteration 1 of 5, timed scan"));
    EXPECT_EQ(lines.at(progress), "Pass: --") << "the findings follow the last progress line";
}

TEST(SimAccessOption, PacesOnlyTheSimulatedPortsAndOnlyWhenAsked) {
    using pelko_tstr::parse_command_line;
    EXPECT_EQ(parse_command_line({"--simulate", "--sim-access-ns", "1000"}).sim_access_ns, 1000u);
    EXPECT_EQ(parse_command_line({"--simulate", "--sim-access-ns=0"}).sim_access_ns, 0u);
    EXPECT_THROW(parse_command_line({"--sim-access-ns", "1000"}), pelko_tstr::UsageError);
    EXPECT_THROW(parse_command_line({"--simulate", "--sim-access-ns", "100001"}),
                 pelko_tstr::UsageError);
    EXPECT_THROW(parse_command_line({"--simulate", "--sim-access-ns", "-5"}),
                 pelko_tstr::UsageError);
    EXPECT_THAT(pelko_tstr::help_text(), HasSubstr("--sim-access-ns N"));

    const auto paced =
        pelko_tstr::make_backend(parse_command_line({"--simulate", "--sim-access-ns", "1000"}));
    ASSERT_NE(dynamic_cast<sim::PacedBackend*>(paced.get()), nullptr);
    EXPECT_EQ(dynamic_cast<sim::PacedBackend*>(paced.get())->access_ns(), 1000u);
    EXPECT_TRUE(paced->simulated());
    // At 0 the accesses go straight to the simulated ports, as before.
    const auto fast =
        pelko_tstr::make_backend(parse_command_line({"--simulate", "--sim-access-ns", "0"}));
    EXPECT_NE(dynamic_cast<sim::SimulatedBackend*>(fast.get()), nullptr);
}

}  // namespace
}  // namespace station_test
