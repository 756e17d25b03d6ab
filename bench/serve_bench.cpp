// The remote_bitbang server's work without its sockets: a client's stream
// decoded, translated and executed on the simulated controller, as a session
// does it. OpenOCD's recorded init on two devices, and a 1,000,000-bit scan
// with TDO read for every bit as OpenOCD sends it. Time per client byte,
// register accesses per shifted bit and per byte, heap allocations per byte
// (after the first session, whose buffers grow once), and the round trips:
// the batches of answers OpenOCD waits for, at most 255 reads each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "alloc_counter.h"
#include "bench_machine.h"
#include "bitbang_stream.h"
#include "file_text.h"
#include "link_executor.h"
#include "scenarios.h"
#include "translation.h"

namespace {

constexpr const char* kBoard = "chain:0x16413041/4,0x0b73b049/6";

std::string long_scan() {
    auto clk = [](bool tms, bool tdi, bool read) {
        const char low = static_cast<char>('0' + (tms ? 2 : 0) + (tdi ? 1 : 0));
        return std::string(1, low) + (read ? "R" : "") + static_cast<char>(low + 4);
    };
    std::string s;
    for (char b : std::string("111110100")) s += clk(b == '1', false, false);
    for (int i = 0; i < 1000000; ++i) s += clk(i == 999999, i & 1, true);
    for (char b : std::string("10")) s += clk(b == '1', false, false);
    return s;
}

struct Session {
    std::uint64_t bits = 0;
    std::uint64_t round_trips = 0;
};

// One session over `stream`, answers taken whenever 255 reads wait (the
// batches OpenOCD waits for) and at the end.
Session serve_once(const std::string& stream, std::string& answers) {
    jtag_server::LinkExecutor executor;
    jtag_server::Translation t(executor);
    jtag_server::StreamDecoder decoder;
    Session s;
    std::size_t reads_in_batch = 0;
    for (unsigned char c : stream) {
        const jtag_server::StreamEvent e = decoder.feed(c);
        using K = jtag_server::StreamEvent::Kind;
        if (e.kind == K::clock) {
            t.clock(e.tms, e.tdi);
        } else if (e.kind == K::pins) {
            if (!decoder.tck()) t.tck_low();
        } else if (e.kind == K::read) {
            t.read(e.tck_high);
            if (++reads_in_batch == 255) {
                t.execute();
                t.take_answers(answers);
                answers.clear();
                reads_in_batch = 0;
                ++s.round_trips;
            }
        }
    }
    t.execute();
    t.take_answers(answers);
    answers.clear();
    if (reads_in_batch) ++s.round_trips;
    s.bits = t.counts().shifted_bits;
    return s;
}

void BM_Serve(benchmark::State& state, const std::string& stream) {
    const std::int64_t speed = state.range(0);
    zeb_io::reset();
    zuzadize::reset();
    zeb_io::select_backend(sim::make_simulated_backend(sim::parse_scenario(kBoard)));
    zeb_io::open_driver();
    zuzadize::state.loopback_mode = false;
    zuzadize::start_controller(1, bench::speed_item(speed));
    zuzadize::tap_move(false, zuzadize::kTestLogicReset);
    if (zuzadize::take_status() != zuzadize::kStatusOk) {
        state.SkipWithError("the simulated controller did not start");
        return;
    }
    auto counter = std::make_unique<jtag_server::AccessCounter>(std::move(zeb_io::state().backend));
    jtag_server::AccessCounter* counting = counter.get();
    zeb_io::state().backend = std::move(counter);

    std::string answers;
    answers.reserve(1024);
    serve_once(stream, answers);  // buffers grow to their size once
    const std::uint64_t before = counting->accesses();
    std::uint64_t allocations = 0;
    Session s;
    {
        alloc_counter::Scope scope;
        s = serve_once(stream, answers);
        allocations = scope.count();
    }
    const std::uint64_t accesses = counting->accesses() - before;
    for (auto _ : state) benchmark::DoNotOptimize(serve_once(stream, answers));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["accesses_per_bit"] = static_cast<double>(accesses) / static_cast<double>(s.bits);
    state.counters["bits"] = static_cast<double>(s.bits);
    state.counters["round_trips"] = static_cast<double>(s.round_trips);
    state.counters["allocs_per_kbyte"] = 1024.0 * static_cast<double>(allocations) / static_cast<double>(stream.size());
    state.counters["ns_per_byte"] = benchmark::Counter(static_cast<double>(stream.size()),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    state.counters["ns_per_access"] = benchmark::Counter(static_cast<double>(accesses),
                                                          benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}

const std::string& recorded_init() {
    static const std::string s = testing_support::read_file(std::string(PELKO_STREAMS_DIR) + "/init_2dev.rbb");
    return s;
}
const std::string& scan_1m() {
    static const std::string s = long_scan();
    return s;
}

void BM_ServeOpenocdInit(benchmark::State& state) { BM_Serve(state, recorded_init()); }
void BM_ServeScan1M(benchmark::State& state) { BM_Serve(state, scan_1m()); }

BENCHMARK(BM_ServeOpenocdInit)->Arg(bench::kEppSpeed)->Arg(bench::kHandshakeSpeed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeScan1M)->Arg(bench::kEppSpeed)->Arg(bench::kHandshakeSpeed)->Unit(benchmark::kMillisecond);

}  // namespace
