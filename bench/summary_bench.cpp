// --summary over 100,000 START records of three stations (about 1.4 KB each,
// as the program writes them): reading, parsing, the figures and the text.
// Time per summary and the memory it holds (records, names, scan times).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "line_summary.h"
#include "records.h"

namespace {

std::string records_text(int count) {
    static const char* kinds[] = {"wrong bytes", "time-out", "nothing found"};
    std::string text;
    std::string transcript = "\"transcript\":[\"Loopback test\",\"INIT CONTROLLER passed\",\"EPP mode enabled\","
                             "\"TAP RESET passed\"";
    for (int i = 0; i < 5; ++i) transcript += ",\"scan io passed - 1 Msec\"";
    transcript += ",\"Loopback test complete\"]";
    char line[2048];
    for (int i = 0; i < count; ++i) {
        const int unit = i * 7 / 10;  // some units tested again
        const bool clean = i % 9 != 0;
        std::string iterations = "[";
        for (int k = 1; k <= 5; ++k) {
            std::snprintf(line, sizeof line,
                          "%s{\"iteration\":%d,\"scan_ms\":%d,\"timed\":{\"scanned\":true,\"status\":0,\"mismatches\":0},"
                          "\"untimed\":{\"scanned\":true,\"status\":0,\"mismatches\":0}}",
                          k > 1 ? "," : "", k, (i + k) % 13);
            iterations += line;
        }
        iterations += "]";
        std::snprintf(line, sizeof line,
                      "{\"time\":\"2026-12-%02d T%02d:%02d:%02d+01:00\",\"program\":\"pelko_tstr\",\"version\":\"0.1.0\","
                      "\"host\":\"bench\",\"unit\":\"PK-%06d\",\"station\":\"line-%d\",\"operator\":\"op\","
                      "\"backend\":\"sim\",\"simulated\":true,\"scenario\":\"healthy\",\"start\":1,\"of\":1,\"lpt\":1,"
                      "\"port_number\":1,\"base\":\"0x378\",\"speed\":%d,\"clean\":%s,\"kind\":\"%s\","
                      "\"completed\":true,\"stage\":\"complete\",\"status_code\":0,\"stopped_by_report\":false,"
                      "\"pending_status\":0,\"pass\":\"5\",\"fail\":\"0\",\"boxes\":{\"epp_enabled\":true,"
                      "\"epp_bios\":false,\"pelko_detected\":true,\"fennock_detected\":false,\"smc_modified\":false},"
                      "\"iterations\":",
                      1 + i / 20000, (i / 3600) % 24, (i / 60) % 60, i % 60, unit, i % 3 + 1, i % 8,
                      clean ? "true" : "false", clean ? "clean" : kinds[i % 3]);
        std::string record = line;
        record.replace(record.find(" T"), 2, "T");
        text += record + iterations + "," + transcript + "}\n";
    }
    return text;
}

void BM_Summary(benchmark::State& state) {
    const std::string text = records_text(static_cast<int>(state.range(0)));
    std::size_t held = 0;
    for (auto _ : state) {
        std::istringstream in(text);
        pelko_summary::Records records;
        pelko_summary::read_records(in, "bench.jsonl", records, {});
        const pelko_summary::Summary s = pelko_summary::summarize(records);
        benchmark::DoNotOptimize(pelko_summary::summary_text(s));
        held = records.starts.capacity() * sizeof(pelko_summary::Start);
        for (const auto& v : records.scan_ms) held += v.capacity() * sizeof(double);
        for (std::size_t i = 0; i < records.names.size(); ++i) held += records.names.text(static_cast<std::uint32_t>(i)).capacity() * 3;
        if (s.all.starts != static_cast<std::size_t>(state.range(0))) state.SkipWithError("records lost");
    }
    state.counters["MB_of_JSON"] = static_cast<double>(text.size()) / 1e6;
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["MB_held"] = static_cast<double>(held) / 1e6;
}
BENCHMARK(BM_Summary)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
