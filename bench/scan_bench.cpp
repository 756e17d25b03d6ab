// One 40000-bit loopback scan through Shift-IR, as the START run's timed scan
// makes it: time, register accesses and heap allocations per scan, on the
// handshake path (speed 3) and the EPP path (speed 0).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "alloc_counter.h"
#include "bench_machine.h"

namespace {

using pelko_tstr_m::kBufferBytes;
using pelko_tstr_m::kScanBits;
constexpr std::size_t kScanBytes = kScanBits / 8;

std::array<std::uint8_t, kBufferBytes> tx;
std::array<std::uint8_t, kBufferBytes> rx;

void scan_once() { zuzadize::scan_io(false, kScanBits, tx.data(), rx.data(), zuzadize::kRunTestIdle, 0); }

// In loopback mode every byte comes back as sent; a benchmark of a scan that
// does not is measuring something else.
bool scan_came_back() {
    return zuzadize::take_status() == zuzadize::kStatusOk && std::memcmp(tx.data(), rx.data(), kScanBytes) == 0;
}

void BM_Scan40000(benchmark::State& state) {
    const std::int64_t speed = state.range(0);
    const bench::Machine m = bench::fresh_machine();
    if (!bench::start_loopback(speed)) {
        state.SkipWithError("the simulated controller did not start");
        return;
    }
    for (std::size_t i = 0; i < kBufferBytes; ++i) tx[i] = static_cast<std::uint8_t>(i * 37 + 11);

    // One counted scan outside the timed loop, so that nothing the benchmark
    // library does is charged to the scan.
    rx.fill(0);
    std::uint64_t allocations = 0;
    {
        alloc_counter::Scope scope;
        scan_once();
        allocations = scope.count();
    }
    if (!scan_came_back()) {
        state.SkipWithError("the loopback scan did not return what it sent");
        return;
    }

    rx.fill(0);
    const std::uint64_t before = bench::accesses(*m.port);
    for (auto _ : state) {
        scan_once();
        benchmark::ClobberMemory();
    }
    const std::uint64_t done = bench::accesses(*m.port) - before;
    if (!scan_came_back()) {
        state.SkipWithError("the loopback scan did not return what it sent");
        return;
    }

    const double scans = static_cast<double>(state.iterations());
    state.counters["accesses"] = static_cast<double>(done) / scans;
    state.counters["accesses_per_bit"] = static_cast<double>(done) / scans / kScanBits;
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["bits"] = benchmark::Counter(static_cast<double>(kScanBits), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_Scan40000)
    ->ArgName("speed")
    ->Arg(bench::kHandshakeSpeed)
    ->Arg(bench::kEppSpeed)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", bench::best_of);
