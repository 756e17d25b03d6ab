// Cost of one register access: through the link (lpt_write / lpt_read), the
// port-access seam and the simulated back-end, against the same accesses made
// straight on the simulator's port model. Both loops drive the same controller
// through the same sequence, so the device's own work is the same in both and
// the difference is what the link and the seam add.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_machine.h"

namespace {

// The register traffic of one byte on the handshake path: the data write
// (select, ready poll, byte, strobe, select) and its read-back (busy wait,
// idle, ready poll, high nibble, low nibble). The controller answers at once,
// so every poll is a single read.
template <class Port>
inline void byte_round(Port& port, std::uint8_t value) {
    port.write(2, 0x05);
    benchmark::DoNotOptimize(port.read(1));
    port.write(0, value);
    port.write(2, 0x07);
    port.write(2, 0x05);
    port.write(2, 0x00);
    benchmark::DoNotOptimize(port.read(1));
    port.write(2, 0x00);
    benchmark::DoNotOptimize(port.read(1));
    port.write(2, 0x09);
    benchmark::DoNotOptimize(port.read(1));
    port.write(2, 0x0D);
    benchmark::DoNotOptimize(port.read(1));
}

// The link's accessors, shaped like the port model for byte_round.
struct LinkPath {
    void write(std::uint8_t offset, std::uint8_t value) { zuzadize::lpt_write(offset, value); }
    std::uint8_t read(std::uint8_t offset) { return zuzadize::lpt_read(offset); }
};

template <class Path>
void run_rounds(benchmark::State& state, const bench::Machine& m, Path& path) {
    const std::uint64_t before = bench::accesses(*m.port);
    std::uint8_t value = 0;
    for (auto _ : state) {
        byte_round(path, value);
        ++value;
    }
    const std::uint64_t done = bench::accesses(*m.port) - before;
    const double rounds = static_cast<double>(state.iterations());
    // Counted on the port model, not assumed: the accesses one round made.
    state.counters["accesses_per_iteration"] = static_cast<double>(done) / rounds;
    state.SetItemsProcessed(static_cast<std::int64_t>(done));
}

void BM_AccessLinkSeamSim(benchmark::State& state) {
    const bench::Machine m = bench::fresh_machine();
    if (!bench::start_loopback(bench::kHandshakeSpeed)) {
        state.SkipWithError("the simulated controller did not start");
        return;
    }
    LinkPath path;
    run_rounds(state, m, path);
}

void BM_AccessBareSim(benchmark::State& state) {
    const bench::Machine m = bench::fresh_machine();
    if (!bench::start_loopback(bench::kHandshakeSpeed)) {
        state.SkipWithError("the simulated controller did not start");
        return;
    }
    run_rounds(state, m, *m.port);
}

}  // namespace

BENCHMARK(BM_AccessLinkSeamSim)->ComputeStatistics("min", bench::best_of);
BENCHMARK(BM_AccessBareSim)->ComputeStatistics("min", bench::best_of);
