// A 1,000,000-bit SDR with its TDO check played by the SVF player, on the
// EPP path (speed 0) and the handshake path (speed 3), loopback on so that
// the check passes: register accesses per shifted bit, measured and by the
// cost model, host time per access and heap allocations per play.
#include <benchmark/benchmark.h>

#include <string>

#include "alloc_counter.h"
#include "bench_machine.h"
#include "player.h"
#include "svf.h"

namespace {

constexpr std::uint64_t kBits = 1000000;

const svf::Program& program() {
    static const svf::Program p = [] {
        std::string hex;
        for (std::uint64_t i = 0; i < kBits / 4; ++i) hex += "0123456789ABCDEF"[(i * 7 + 3) % 16];
        return svf::parse_svf("SDR 1000000 TDI (" + hex + ") TDO (" + hex + ");\n", "bench.svf");
    }();
    return p;
}

bool play_once() {
    zuzadize::goto_tap_state(zuzadize::kTestLogicReset, 0);
    svf_player::Play result;
    svf_player::play(program(), result, 0, [](const std::string&, const std::string&) {});
    return !result.failed && result.checks_passed == 1 && zuzadize::take_status() == zuzadize::kStatusOk;
}

void BM_SvfPlaySdr1M(benchmark::State& state) {
    const std::int64_t speed = state.range(0);
    const bench::Machine m = bench::fresh_machine();
    program();
    if (!bench::start_loopback(speed)) {
        state.SkipWithError("the simulated controller did not start");
        return;
    }
    std::uint64_t allocations = 0;
    {
        alloc_counter::Scope scope;
        const bool passed = play_once();
        allocations = scope.count();
        if (!passed) {
            state.SkipWithError("the loopback play did not pass its check");
            return;
        }
    }
    const std::uint64_t before = bench::accesses(*m.port);
    const std::uint64_t reset_move = zuzadize::move_accesses(zuzadize::current_link_path());
    for (auto _ : state) benchmark::DoNotOptimize(play_once());
    const double plays = static_cast<double>(state.iterations());
    // Without the reset move that starts each repetition.
    const double done = static_cast<double>(bench::accesses(*m.port) - before) - plays * static_cast<double>(reset_move);
    state.counters["accesses_per_bit"] = done / plays / static_cast<double>(kBits);
    state.counters["model_per_bit"] =
        static_cast<double>(svf_player::play_accesses(program(), zuzadize::current_link_path())) / kBits;
    state.counters["s_per_access"] = benchmark::Counter(done, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = static_cast<double>(allocations);
}

}  // namespace

BENCHMARK(BM_SvfPlaySdr1M)->ArgName("speed")->Arg(bench::kEppSpeed)->Arg(bench::kHandshakeSpeed)->Unit(benchmark::kMillisecond);
