// Reading and checking SVF and XSVF files: a generated 10 MB SVF file of the
// kind a CPLD programmer writes (many short scans with TDO checks, RUNTEST
// waits, a carried-over MASK) and one of a bitstream (a few very long scans),
// and a long XSVF file. Time per file and bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "svf.h"

namespace {

// Short scans: about 10 MB of SIR/SDR/RUNTEST statements.
std::string many_scans_svf(std::size_t bytes) {
    std::string t = "TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\n"
                    "SDR 274 TDI (0) TDO (0) MASK (03ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff);\n";
    char line[512];
    for (std::uint32_t k = 0; t.size() < bytes; ++k) {
        std::snprintf(line, sizeof line,
                      "SIR 8 TDI (%02x) SMASK (ff) ;\n"
                      "SDR 274 TDI (03ffffffffffffffffffffffffffffffffffffffffffffffffffffffff%08x)\n"
                      "\tTDO (03c13ffdfffffffffffffffffff77fff99fe7ffffffffffffffffffffff%08x) ;\n"
                      "RUNTEST IDLE 100 TCK 20001E-6 SEC;\n",
                      k & 0xFF, k, k * 2654435761u);
        t += line;
    }
    return t;
}

// A bitstream: scans of 2^22 bits written out in hex, 80 digits a line.
std::string bitstream_svf(std::size_t bytes) {
    std::string t = "SIR 6 TDI (05);\n";
    const std::uint64_t bits = 1u << 22;
    std::uint32_t x = 1;
    while (t.size() < bytes) {
        t += "SDR " + std::to_string(bits) + " TDI (";
        for (std::uint64_t d = 0; d < bits / 4; ++d) {
            x = x * 1103515245u + 12345u;
            t += "0123456789abcdef"[(x >> 16) & 0xF];
            if (d % 80 == 79) t += '\n';
        }
        t += ");\nRUNTEST 10000 TCK;\n";
    }
    return t;
}

// XSVF: XSIR and XSDRTDO pairs of 274 bits under one XTDOMASK, XRUNTEST.
std::string long_xsvf(std::size_t bytes) {
    auto be = [](std::string& s, std::uint32_t v) {
        for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    std::string s;
    s += "\x07\x20";  // XREPEAT 32
    s += '\x08';
    be(s, 274);  // XSDRSIZE
    s += '\x01';
    s += '\x03';  // XTDOMASK: the top byte holds 2 of the 274 bits
    s += std::string(34, '\xff');
    s += '\x04';
    be(s, 20000);  // XRUNTEST
    for (std::uint32_t k = 0; s.size() < bytes; ++k) {
        s += '\x02';
        s += '\x08';
        s += static_cast<char>(k & 0xFF);  // XSIR 8
        s += '\x09';
        for (int j = 0; j < 70; ++j) s += static_cast<char>((k * 31 + static_cast<std::uint32_t>(j)) & 0xFF & (j == 0 || j == 35 ? 0x03 : 0xFF));
    }
    s += '\x00';
    return s;
}

void run_svf(benchmark::State& state, const std::string& text) {
    std::size_t statements = 0;
    for (auto _ : state) {
        const svf::Program p = svf::parse_svf(text, "bench.svf");
        statements = p.statements.size();
        benchmark::DoNotOptimize(statements);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["statements"] = static_cast<double>(statements);
}

void BM_SvfManyScans10MB(benchmark::State& state) {
    static const std::string text = many_scans_svf(10u << 20);
    run_svf(state, text);
}
BENCHMARK(BM_SvfManyScans10MB)->Unit(benchmark::kMillisecond);

void BM_SvfBitstream10MB(benchmark::State& state) {
    static const std::string text = bitstream_svf(10u << 20);
    run_svf(state, text);
}
BENCHMARK(BM_SvfBitstream10MB)->Unit(benchmark::kMillisecond);

void BM_XsvfLong10MB(benchmark::State& state) {
    static const std::string bytes = long_xsvf(10u << 20);
    std::size_t statements = 0;
    for (auto _ : state) {
        const svf::Program p = svf::parse_xsvf(bytes, "bench.xsvf");
        statements = p.statements.size();
        benchmark::DoNotOptimize(statements);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["statements"] = static_cast<double>(statements);
}
BENCHMARK(BM_XsvfLong10MB)->Unit(benchmark::kMillisecond);

}  // namespace
