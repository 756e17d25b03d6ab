// One whole START run without a window: controller start-up, TAP reset and
// five iterations of two 40000-bit scans with their comparisons, through the
// test procedure itself (Button1Click). Time, register accesses and heap
// allocations per run, on the handshake path (speed 3) and the EPP path
// (speed 0).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "alloc_counter.h"
#include "reusing_window.h"
#include "bench_machine.h"
#include "loopback.h"
#include "window_services.h"

namespace {

// A window that reuses its storage, so that allocations counted during a run
// are the procedure's own.
using QuietWindow = testing_support::ReusingWindow;

// The link's share of a START run: start-up, TAP reset, ten scans and the
// comparisons, without the transcript. Answers the bytes that mismatched.
std::uint32_t link_part_of_run(int speed_item) {
    std::uint8_t send[pelko_tstr_m::kBufferBytes];
    std::uint8_t receive[pelko_tstr_m::kBufferBytes];
    zuzadize::state.loopback_mode = true;
    zuzadize::start_controller(1, speed_item);
    zuzadize::take_status();
    zuzadize::tap_move(false, zuzadize::kRunTestIdle);
    zuzadize::take_status();
    std::uint32_t mismatches = 0;
    for (int pass = 0; pass < 2 * pelko_tstr_m::kIterations; ++pass) {
        for (std::size_t i = 0; i < pelko_tstr_m::kBufferBytes; ++i) {
            send[i] = static_cast<std::uint8_t>(pass % 2 ? 255 - i % 256 : i % 256);
            receive[i] = 0;
        }
        zuzadize::scan_io(false, pelko_tstr_m::kScanBits, send, receive, zuzadize::kRunTestIdle, 0);
        for (std::size_t i = 0; i < pelko_tstr_m::kComparedBytes; ++i) mismatches += send[i] != receive[i];
    }
    zuzadize::state.loopback_mode = false;
    return mismatches + zuzadize::take_status();
}

void BM_StartRun(benchmark::State& state) {
    const std::int64_t speed = state.range(0);
    const int item = bench::speed_item(speed);
    const bench::Machine m = bench::fresh_machine();
    QuietWindow window(item);

    // The first run of a program differs (its TAP reset leaves the
    // undetermined state); measure the runs that follow it.
    pelko_tstr_m::Button1Click(window);
    if (!window.clean_run() || zuzadize::state.speed != speed) {
        state.SkipWithError("the warm-up run was not a clean run at the asked speed");
        return;
    }

    std::uint64_t run_allocations = 0;
    {
        alloc_counter::Scope scope;
        pelko_tstr_m::Button1Click(window);
        run_allocations = scope.count();
    }
    std::uint64_t link_allocations = 0;
    std::uint32_t link_faults = 0;
    {
        alloc_counter::Scope scope;
        link_faults = link_part_of_run(item);
        link_allocations = scope.count();
    }
    if (!window.clean_run() || link_faults != 0) {
        state.SkipWithError("a counted run was not clean");
        return;
    }

    const std::uint64_t before = bench::accesses(*m.port);
    for (auto _ : state) pelko_tstr_m::Button1Click(window);
    const std::uint64_t done = bench::accesses(*m.port) - before;
    if (!window.clean_run()) {
        state.SkipWithError("a timed run was not clean");
        return;
    }

    const double runs = static_cast<double>(state.iterations());
    state.counters["accesses"] = static_cast<double>(done) / runs;
    state.counters["allocations"] = static_cast<double>(run_allocations);
    state.counters["allocations_link"] = static_cast<double>(link_allocations);
}

}  // namespace

BENCHMARK(BM_StartRun)
    ->ArgName("speed")
    ->Arg(bench::kHandshakeSpeed)
    ->Arg(bench::kEppSpeed)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", bench::best_of);
