// The BSDL parser on generated files: the largest boundary register a file
// may describe (65,536 cells), a 40,000-cell register written in 200,000
// string fragments, and a folder of 1,000 files of real size (300 to 900
// cells each) read through the loader, as --bsdl FOLDER reads it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "bsdl.h"
#include "bsdl_library.h"

namespace {

namespace fs = std::filesystem;

// A part with `cells` boundary cells: one scalar port per three cells (an
// input, an output3 and its control cell), as a large BGA's file has them,
// and a pin map naming every port. `pieces` > 1 splits each cell's text
// into that many "..." & "..." fragments, one line each.
std::string generated_file(int cells, int pieces = 1) {
    const int ports = (cells + 2) / 3;
    std::string text = "-- generated for the benchmark\nentity GEN_PART is\n"
                       "  generic (PHYSICAL_PIN_MAP : string := \"BGA\");\n  port (\n";
    char line[160];
    for (int p = 0; p < ports; ++p) {
        std::snprintf(line, sizeof line, "    IO_%d : inout bit;\n", p);
        text += line;
    }
    text += "    TCK, TMS, TDI : in bit;\n    TDO : out bit\n  );\n  use STD_1149_1_2001.all;\n"
            "  attribute INSTRUCTION_LENGTH of GEN_PART : entity is 4;\n"
            "  attribute INSTRUCTION_OPCODE of GEN_PART : entity is\n"
            "    \"EXTEST (0000), SAMPLE (0001), IDCODE (0010), BYPASS (1111)\";\n"
            "  attribute INSTRUCTION_CAPTURE of GEN_PART : entity is \"0101\";\n"
            "  attribute IDCODE_REGISTER of GEN_PART : entity is \"0001\" & \"0101010101010101\" & \"00001010011\" & \"1\";\n";
    std::snprintf(line, sizeof line, "  attribute BOUNDARY_LENGTH of GEN_PART : entity is %d;\n", cells);
    text += line;
    text += "  attribute BOUNDARY_REGISTER of GEN_PART : entity is\n";
    for (int c = 0; c < cells; ++c) {
        const int port = c / 3;
        const char* tail = c + 1 < cells ? "," : "";
        switch (c % 3) {
            case 0: std::snprintf(line, sizeof line, "%d (BC_1, IO_%d, input, X)%s", c, port, tail); break;
            case 1:
                if (c + 1 < cells)
                    std::snprintf(line, sizeof line, "%d (BC_1, IO_%d, output3, X, %d, 0, Z)%s", c, port, c + 1, tail);
                else  // no room left for its control cell
                    std::snprintf(line, sizeof line, "%d (BC_1, IO_%d, output2, X)%s", c, port, tail);
                break;
            default: std::snprintf(line, sizeof line, "%d (BC_1, *, control, 0)%s", c, tail); break;
        }
        const std::string cell = line;
        // Split at spaces, so that no word is cut in two.
        std::size_t from = 0;
        for (int k = 0; k < pieces; ++k) {
            std::size_t to = cell.size();
            if (k + 1 < pieces) {
                to = cell.find(' ', from + 1);
                if (to == std::string::npos) to = cell.size();
            }
            text += "    \"" + cell.substr(from, to - from) + "\"";
            from = to;
            const bool last = c + 1 == cells && (k + 1 == pieces || from >= cell.size());
            text += last ? ";\n" : " &\n";
            if (last || from >= cell.size()) break;
        }
    }
    text += "  constant BGA : PIN_MAP_STRING :=\n";
    for (int p = 0; p < ports; ++p) {
        std::snprintf(line, sizeof line, "    \"IO_%d:P%d, \" &\n", p, p + 1);
        text += line;
    }
    text += "    \"TCK:T1, TMS:T2, TDI:T3, TDO:T4\";\nend GEN_PART;\n";
    return text;
}

void parse_generated(benchmark::State& state, const std::string& text, int cells) {
    for (auto _ : state) {
        const bsdl::Description d = bsdl::parse(text, "gen.bsd");
        if (d.boundary_length != cells) state.SkipWithError("the generated file did not parse whole");
        benchmark::DoNotOptimize(d.cells.data());
    }
    state.counters["cells"] = cells;
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_BsdlParse(benchmark::State& state) {
    const int cells = static_cast<int>(state.range(0));
    parse_generated(state, generated_file(cells), cells);
}
BENCHMARK(BM_BsdlParse)->Arg(4096)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);

// 40,000 cells in five fragments each: 200,000 strings joined with '&'.
void BM_BsdlParseFragments(benchmark::State& state) {
    const std::string text = generated_file(40000, 5);
    parse_generated(state, text, 40000);
    state.counters["fragments"] = 200000;
}
BENCHMARK(BM_BsdlParseFragments)->Unit(benchmark::kMillisecond);

// 1,000 files of 300 to 900 cells in one folder, read by bsdl::load.
void BM_BsdlLoadFolder(benchmark::State& state) {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path() / "pelko_bsdl_bench";
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    for (int f = 0; f < 1000; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "part_%04d.bsd", f);
        std::ofstream(dir / name, std::ios::binary) << generated_file(300 + (f * 37) % 601);
    }
    for (auto _ : state) {
        bsdl::Library lib;
        bsdl::load(lib, dir.string(), true);
        if (lib.parts.size() != 1000) state.SkipWithError("not every generated file was read");
        benchmark::DoNotOptimize(lib.parts.data());
    }
    state.counters["files"] = 1000;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_BsdlLoadFolder)->Unit(benchmark::kMillisecond);

}  // namespace
