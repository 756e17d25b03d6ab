// Soak of the START run without a window: at least 10,000 consecutive runs on
// the simulator with randomly injected faults.
//
// The runs are grouped in program sessions of 1 to 40 runs. A session starts
// from the program's initial state (link, port access, test module, a new
// simulated machine and window) and keeps everything that carries over from
// run to run: the cut poll limit after a failed detection, the TAP state, a
// time-out code left by a fifth iteration, the sticky Fennock box. Before each
// run the device on the selected port and its faults are chosen at random.
//
// Every run is checked for: no error escaping the handler, a transcript of
// one of the valid shapes, the outcome and count fields the injected fault
// leads to (where that is cheap to know), check boxes, messages and beep as
// the procedure sets them, and the timer resolution given back. The heap in
// use is compared at session boundaries after a warm-up.
//
// PELKO_SOAK_RUNS and PELKO_SOAK_SEED override the run count and the seed;
// the seed is printed so that a failure reproduces.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fault_model.h"
#include "loopback.h"
#include "simulated_backend.h"
#include "soak_support.h"
#include "transcript_shapes.h"
#include "window_services.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace {

using namespace soak;

constexpr std::uint64_t kDefaultRuns = 10000;
constexpr std::uint64_t kDefaultSeed = 0x5EED2026;
constexpr int kMaxSessionRuns = 40;

// A window that records what the procedure shows.
class SoakWindow final : public pelko_tstr_m::WindowServices, public soak::WindowView {
public:
    int lpt = 0;
    int speed = 0;

    int lpt_item() const override { return lpt; }
    int speed_item() const override { return speed; }
    void clear_transcript() override { lines.clear(); }
    void append_line(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> transcript() const override { return lines; }
    void set_counts(const std::string& pass, const std::string& fail) override {
        pass_text = pass;
        fail_text = fail;
    }
    bool checked(Box box) const override { return boxes[static_cast<int>(box)]; }
    void set_checked(Box box, bool on) override { boxes[static_cast<int>(box)] = on; }
    void message(const std::string& text) override { messages.push_back(text); }
    void beep() override { ++beeps; }
};

// --- The soak -----------------------------------------------------------------

struct KindStats {
    std::uint64_t runs = 0;
    std::array<std::uint64_t, 6> outcomes{};
    double seconds = 0;
};

class StartSoak : public ::testing::Test {
protected:
    void TearDown() override {
        zeb_io::reset();
        zuzadize::reset();
        pelko_tstr_m::reset();
    }
};

TEST_F(StartSoak, TenThousandRunsWithRandomFaultsKeepValidTranscriptsAndFlatMemory) {
    const std::uint64_t runs = soak::env_number("PELKO_SOAK_RUNS", kDefaultRuns);
    const std::uint64_t seed = soak::env_number("PELKO_SOAK_SEED", kDefaultSeed);
    std::printf("soak: %llu START runs, seed %llu (PELKO_SOAK_SEED=%llu reproduces)\n",
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(seed));

    Planner planner(seed);
    soak::transcript_grammar();  // built once, before any heap figure is taken

    const std::uint64_t warm_up = std::min<std::uint64_t>(runs / 20, 500);
    std::size_t heap_after_warm_up = 0;
    std::uint64_t runs_after_warm_up = 0;
    bool warm = false;

    std::array<KindStats, static_cast<int>(Fault::count)> stats{};
    std::uint64_t failures = 0;
    std::uint64_t done = 0;
    std::uint64_t sessions = 0;

    while (done < runs) {
        if (!warm && done >= warm_up) {
            warm = true;
            heap_after_warm_up = soak::heap_in_use();
            runs_after_warm_up = done;
        }
        // One program session.
        ++sessions;
        zeb_io::reset();
        zuzadize::reset();
        pelko_tstr_m::reset();
        {
            auto owned = sim::make_empty_machine();
            sim::SimulatedBackend& machine = *owned;
            zeb_io::select_backend(std::move(owned));
            zeb_io::open_driver();
            SoakWindow window;
            SessionModel model;

            const int session_runs = planner.uniform(1, kMaxSessionRuns);
            for (int r = 0; r < session_runs && done < runs; ++r, ++done) {
                const Plan plan = planner.next(model);
                place_device(machine, plan);
                window.lpt = plan.lpt_item;
                window.speed = plan.speed_item;
                window.messages.clear();
                window.beeps = 0;

                const Expectation expected = expect(plan, model);
                const auto t0 = std::chrono::steady_clock::now();
                const bool completed =
                    pelko_tstr_m::run_handler(window, [&] { pelko_tstr_m::Button1Click(window); });
                const auto t1 = std::chrono::steady_clock::now();

                KindStats& k = stats[static_cast<int>(plan.fault)];
                ++k.runs;
                k.seconds += std::chrono::duration<double>(t1 - t0).count();
                if (soak::valid_transcript(window.lines))
                    ++k.outcomes[static_cast<int>(soak::summarize(window.lines).outcome)];

                const std::vector<std::string> problems = check_run(window, expected, model, completed);
                if (!problems.empty()) {
                    ++failures;
                    // Printed at once rather than kept as test failures, so
                    // that the report does not weigh on the heap figures.
                    if (failures <= 10) {
                        std::string text = "run " + std::to_string(done) + " (session " + std::to_string(sessions) +
                                           ", run " + std::to_string(r + 1) + " of it), seed " +
                                           std::to_string(seed) + ": " + plan.describe() + "\n";
                        for (const std::string& pr : problems) text += "  " + pr + "\n";
                        text += "  transcript:\n" + join_lines(window.lines);
                        std::fputs(text.c_str(), stdout);
                    }
                }
            }
        }
        zeb_io::reset();  // the session's machine goes with it
    }
    zuzadize::reset();
    pelko_tstr_m::reset();
    const std::size_t heap_at_end = soak::heap_in_use();

    std::printf("soak: %llu runs in %llu sessions, %llu with problems\n", static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(sessions), static_cast<unsigned long long>(failures));
    std::printf("  %-26s %6s %8s %8s   outcomes: nothing/Fennock/start/TAP reset/stopped/complete\n", "fault", "runs",
                "total s", "mean ms");
    for (int i = 0; i < static_cast<int>(Fault::count); ++i) {
        const KindStats& k = stats[static_cast<std::size_t>(i)];
        std::printf("  %-26s %6llu %8.2f %8.2f   %llu/%llu/%llu/%llu/%llu/%llu\n", kFaultNames[i],
                    static_cast<unsigned long long>(k.runs), k.seconds, k.runs ? 1000 * k.seconds / k.runs : 0.0,
                    static_cast<unsigned long long>(k.outcomes[0]), static_cast<unsigned long long>(k.outcomes[1]),
                    static_cast<unsigned long long>(k.outcomes[2]), static_cast<unsigned long long>(k.outcomes[3]),
                    static_cast<unsigned long long>(k.outcomes[4]), static_cast<unsigned long long>(k.outcomes[5]));
    }
    std::printf("  heap in use after warm-up (%llu runs): %zu bytes, at the end: %zu bytes\n",
                static_cast<unsigned long long>(runs_after_warm_up), heap_after_warm_up, heap_at_end);

    EXPECT_EQ(failures, 0u) << "runs with problems (the first ten are printed above)";

    // One leaked allocation per run is at least 16 bytes a run; the tolerance
    // stays well below that over the measured runs.
    ASSERT_TRUE(warm);
    const std::uint64_t measured = done - runs_after_warm_up;
    const std::size_t tolerance = 8 * 1024;
    if (measured * 16 > 2 * tolerance) {
        EXPECT_LE(heap_at_end, heap_after_warm_up + tolerance)
            << "the heap grew by " << (heap_at_end - heap_after_warm_up) << " bytes over " << measured << " runs";
    } else {
        GTEST_SKIP() << "too few runs after the warm-up to tell a leak of one allocation per run";
    }
}

}  // namespace
