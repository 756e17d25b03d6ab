// A streamed 1,000,000-bit shift through Shift-DR in pieces of 65536 bits, as
// an SVF player would hand them in: register accesses per shifted bit, host
// time per access and heap allocations, on the handshake path (speed 3) and
// the EPP path (speed 0), loopback on so that every piece is checked.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "alloc_counter.h"
#include "bench_machine.h"

namespace {

constexpr std::uint32_t kShiftBits = 1000000;
constexpr std::uint32_t kPieceBits = 65536;
constexpr std::size_t kPieceBytes = kPieceBits / 8;

std::array<std::uint8_t, kPieceBytes> tx;
std::array<std::uint8_t, kPieceBytes> rx;

// One whole shift; false when a piece did not come back as sent.
bool shift_once() {
    namespace z = zuzadize;
    bool same = true;
    z::stream_begin(true);
    for (std::uint32_t at = 0; at < kShiftBits; at += kPieceBits) {
        const std::uint32_t n = std::min(kPieceBits, kShiftBits - at);
        if (at + n < kShiftBits)
            z::stream_continue(n, tx.data(), rx.data());
        else
            z::stream_end(n, tx.data(), rx.data(), z::kRunTestIdle);
        same = same && std::memcmp(tx.data(), rx.data(), n / 8) == 0;
    }
    return same && z::take_status() == z::kStatusOk;
}

void BM_StreamedShift1M(benchmark::State& state) {
    const std::int64_t speed = state.range(0);
    const bench::Machine m = bench::fresh_machine();
    if (!bench::start_loopback(speed)) {
        state.SkipWithError("the simulated controller did not start");
        return;
    }
    for (std::size_t i = 0; i < kPieceBytes; ++i) tx[i] = static_cast<std::uint8_t>(i * 37 + 11);

    std::uint64_t allocations = 0;
    {
        alloc_counter::Scope scope;
        const bool same = shift_once();
        allocations = scope.count();
        if (!same) {
            state.SkipWithError("the loopback shift did not return what it sent");
            return;
        }
    }

    const std::uint64_t before = bench::accesses(*m.port);
    for (auto _ : state) {
        benchmark::DoNotOptimize(shift_once());
        benchmark::ClobberMemory();
    }
    const double done = static_cast<double>(bench::accesses(*m.port) - before);
    const double shifts = static_cast<double>(state.iterations());
    state.counters["accesses"] = done / shifts;
    state.counters["accesses_per_bit"] = done / shifts / kShiftBits;
    state.counters["model_per_bit"] =
        static_cast<double>(zuzadize::stream_scan_accesses(zuzadize::current_link_path(), kShiftBits, true)) /
        kShiftBits;
    state.counters["s_per_access"] = benchmark::Counter(done, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["bits"] = benchmark::Counter(static_cast<double>(kShiftBits), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_StreamedShift1M)
    ->ArgName("speed")
    ->Arg(bench::kHandshakeSpeed)
    ->Arg(bench::kEppSpeed)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", bench::best_of);
