// pelko_tstr --chain as the technician runs it: the built program on
// simulated boards, its output, exit statuses, report, trace and waveform,
// and a signal in the middle of a survey.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBoard = "--simulate=chain:0x4BA00477/4,0x06413041/5,bypass/8";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Dir : testing_support::ScratchDir {
    Dir() : ScratchDir("pelko_chain_") {}
};

using Outcome = testing_support::ProgramRun;
using testing_support::read_file;

// The program in `dir`, its output captured.
Outcome run_program(const fs::path& dir, const std::string& args) {
    return testing_support::run_program_in(dir, "'" PELKO_TSTR_PATH "'", args);
}

TEST(ChainProgram, AHealthyBoardPrintsItsTableAndExitsWithZero) {
    Dir dir;
    const Outcome r = run_program(dir.path, kBoard + " --chain");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Chain survey\n"
              "INIT CONTROLLER passed\n"
              "EPP mode enabled\n"
              "TAP RESET passed\n"
              "CHAIN SCANS passed\n"
              "\n"
              "JTAG chain on LPT 1 (0x378), speed item 0: 3 devices, position 1 nearest TDO\n"
              "  Pos  IDCODE      Version  Part    IR   Manufacturer\n"
              "    1  0x4BA00477  0x4      0xBA00  4    ARM Ltd\n"
              "    2  0x06413041  0x0      0x6413  5    STMicroelectronics\n"
              "    3  bypass      -        -       8    -\n"
              "Checks:\n"
              "  passed  TDO      TDO moves: both levels seen\n"
              "  passed  repeat   a second read gave the same bits\n"
              "  passed  fill     the fill came back after 65 bits\n"
              "  passed  IDCODEs  every IDCODE has a valid manufacturer code\n"
              "  passed  BYPASS   BYPASS counts 3 devices, as the IDCODE pass\n"
              "  passed  IR       17 bits of instruction register in all, split by the capture pattern 01\n"
              "Result: chain found: 3 devices (2 with IDCODE, 1 without), 17 IR bits.\n");
    EXPECT_EQ(r.err, "");
}

TEST(ChainProgram, EveryOutcomeHasItsExitStatusAndItsLines) {
    const struct {
        std::string args;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {kBoard + ",tdo-stuck:1 --chain", 1, "Result: broken chain: TDO stuck at 1.\nDiagnosis: tdo-stuck-1\n", ""},
        {kBoard + ",tdo-stuck:0 --chain --speed 5", 1, "Diagnosis: tdo-stuck-0\n", ""},
        {kBoard + ",tdo-stuck:0 --chain", 1, "Diagnosis: no-epp\n", ""},
        {"--simulate=no-epp --chain", 1,
         "Result: no chain read: every bit read 0 through the port's EPP cycle: the port is likely not in EPP "
         "mode.\nDiagnosis: no-epp\n  Every bit read from TDO was 0 (1088 bits",
         ""},
        {"--simulate=chain:0xFFFFFFFF/4,0x00000FFF/4 --chain", 1, "Diagnosis: invalid-idcode\n", ""},
        // A code the list does not hold shows its bank and code.
        {"--simulate=chain:0x10001C03/4,0x4BA00477/4 --chain", 0,
         "    1  0x10001C03  0x1      0x0001  4    bank 13, code 0x01\n"
         "    2  0x4BA00477  0x4      0xBA00  4    ARM Ltd\n",
         ""},
        {kBoard + " --chain --expect 0x4BA00477,0x0362D093,bypass", 1,
         "  position 2: expected 0x0362D093 (Xilinx), found 0x06413041 (STMicroelectronics)\n", ""},
        {kBoard + ",chain-open:2 --chain", 1, "Result: broken chain: the chain is open.", ""},
        {kBoard + ",chain-flaky --chain", 1, "Result: broken chain: two reads of the chain differ.", ""},
        {"--simulate=chain:0x000000FF/4 --chain", 1, "Diagnosis: invalid-idcode\n", ""},
        {"--simulate=empty --chain", 1, "Result: no chain read: nothing found on LPT 1 (0x378).",
         "Pelko_Tester: Nothing found on port\n"},
        {"--simulate=fennock --chain", 1, "Fennock detected\n", ""},
        {kBoard + " --chain --lpt 2", 1, "Nothing found on port\n", "Nothing found on port"},
        {kBoard + " --chain --speed 7 --expect 0x4BA00477,0x06413041,bypass", 0,
         "Expected chain (--expect): matches, position by position.\n", ""},
        {kBoard + " --chain --expect 0x4BA00477,0x16413041,x", 1,
         "  position 2: expected 0x16413041 (STMicroelectronics), found 0x06413041 (STMicroelectronics)\n"
         "Result: chain found, but it differs from --expect: 3 devices (2 with IDCODE, 1 without), 17 IR bits.\n",
         ""},
        {kBoard + " --chain --expect 0x4BA00477,0x16413041,x --ignore-version", 0, "matches", ""},
        {kBoard + " --chain --expect x,x", 1, "position 3: expected no device, found bypass", ""},
        {kBoard + ",tdo-stuck:1 --chain --expect x", 1, "Diagnosis: tdo-stuck-1", ""},
        {"--chain --run --simulate", 2, "", "--chain and --run cannot go together\nTry 'pelko_tstr --help'"},
        {"--chain --probe --simulate", 2, "", "cannot go together"},
        {"--simulate --expect x", 2, "", "--expect belongs to --chain"},
        {"--simulate=chain:0x4BA00477/1 --chain", 2, "", "IRLEN must be 2 to 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Dir dir;
        const Outcome r = run_program(dir.path, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.out));
        EXPECT_THAT(r.err, HasSubstr(c.err));
        if (c.status == 2) {
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(ChainProgram, AnExpectFileIsReadFromWhereTheProgramRuns) {
    Dir dir;
    std::ofstream(dir.path / "fixture.chain") << "# the fixture's board, from TDO\n0x4BA00477\n0x06413041\nbypass\n";
    EXPECT_EQ(run_program(dir.path, kBoard + " --chain --expect @fixture.chain").status, 0);
    const Outcome missing = run_program(dir.path, kBoard + " --chain --expect @other.chain");
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err, HasSubstr("cannot read 'other.chain'"));
}

TEST(ChainProgram, TheReportIsOneJsonObjectPerSurveyAppended) {
    Dir dir;
    ASSERT_EQ(run_program(dir.path, kBoard + " --chain --expect 0x4BA00477,x,bypass --report r.jsonl").status, 0);
    ASSERT_EQ(run_program(dir.path, kBoard + ",chain-open --chain --report r.jsonl").status, 1);
    const std::vector<std::string> lines = lines_of(read_file(dir.path / "r.jsonl"));
    ASSERT_EQ(lines.size(), 2u);

    const auto good = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(good["survey"], "chain");
    EXPECT_EQ(good["passed"], true);
    EXPECT_EQ(good["kind"], "chain");
    EXPECT_EQ(good["position_1"], "nearest TDO");
    EXPECT_EQ(good["scenario"], "chain:0x4BA00477/4,0x06413041/5,bypass/8");
    ASSERT_EQ(good["devices"].size(), 3u);
    EXPECT_EQ(good["devices"][0]["idcode"], "0x4BA00477");
    EXPECT_EQ(good["devices"][0]["manufacturer"]["bank"], 5);
    EXPECT_EQ(good["devices"][0]["manufacturer"]["code"], "0x3B");
    EXPECT_EQ(good["devices"][0]["manufacturer"]["name"], "ARM Ltd");
    EXPECT_EQ(good["devices"][1]["manufacturer"]["name"], "STMicroelectronics");
    EXPECT_EQ(good["devices"][1]["ir_length"], 5);
    EXPECT_TRUE(good["devices"][2]["idcode"].is_null());
    EXPECT_EQ(good["ir_total"], 17);
    EXPECT_EQ(good["bypass_count"], 3);
    ASSERT_EQ(good["checks"].size(), 6u);
    for (const auto& c : good["checks"]) EXPECT_EQ(c["result"], "passed") << c["name"];
    EXPECT_EQ(good["expect"]["matches"], true);
    EXPECT_EQ(good["expect"]["list"], nlohmann::json({"0x4BA00477", "x", "bypass"}));
    EXPECT_EQ(good["transcript"].back(), "CHAIN SCANS passed");

    const auto broken = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(broken["passed"], false);
    EXPECT_EQ(broken["kind"], "open");
    EXPECT_EQ(broken["chain_read"], false);
    EXPECT_EQ(broken["diagnosis"]["kind"], "open");
    EXPECT_FALSE(broken.contains("expect"));
}

TEST(ChainProgram, TheTraceEndsWithTheControllerBackInLoopbackAndTheWaveformIsWritten) {
    Dir dir;
    ASSERT_EQ(run_program(dir.path, kBoard + " --chain --trace t.txt --vcd w.vcd").status, 0);
    const std::vector<std::string> trace = lines_of(read_file(dir.path / "t.txt"));
    ASSERT_GT(trace.size(), 100u);
    EXPECT_EQ(trace.front(), "W 0378 BC");  // the detection handshake comes first
    // Last: the eight-bit data-length command with the loopback bit, speed 0.
    EXPECT_EQ(std::vector<std::string>(trace.end() - 4, trace.end()),
              (std::vector<std::string>{"W 037A 04", "W 0378 F8", "W 037A 06", "W 037A 04"}));
    EXPECT_THAT(read_file(dir.path / "w.vcd"), HasSubstr("$timescale"));
}

TEST(ChainProgram, ASignalEndsTheSurveyAsItEndsStart) {
    Dir dir;
    // 32 devices at the handshake's speed item, each access slowed down: the
    // scans last about a second, long after the signal comes.
    std::string board = "--simulate=chain:";
    for (int i = 0; i < 32; ++i) board += (i ? "," : "") + std::string("0x06413041/32");
    const pid_t pid = testing_support::start_program(
        dir.path, PELKO_TSTR_PATH, {board, "--chain", "--speed", "7", "--sim-access-ns", "100000", "--trace", "t.txt"});
    const bool ready = testing_support::wait_for(
        [&] { return read_file(dir.path / "out.txt").find("TAP RESET passed") != std::string::npos; });
    ASSERT_TRUE(ready);
    kill(pid, SIGTERM);
    EXPECT_EQ(testing_support::wait_status(pid), 128 + SIGTERM);
    const std::string out = read_file(dir.path / "out.txt");
    EXPECT_THAT(out, HasSubstr("TAP RESET passed\nRun interrupted by SIGTERM\n"));
    EXPECT_THAT(out, EndsWith("Result: no chain read: interrupted by SIGTERM.\n"));
    EXPECT_THAT(out, Not(HasSubstr("EPP MODE NOT FOUND")));
    for (const std::string& line : lines_of(read_file(dir.path / "t.txt"))) ASSERT_EQ(line.size(), 9u) << line;
}

}  // namespace
