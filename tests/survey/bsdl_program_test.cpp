// pelko_tstr with BSDL files as the technician runs it: the built program on
// simulated boards built from files, its output, exit statuses, skipped
// files, the per-user folder, the report; the traffic of START and of a
// survey, which the files do not change; a signal while the files are read.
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
#include <string>
#include <system_error>
#include <thread>

#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kFiles = BSDL_FILES;
const std::string kBoard = "'--simulate=chain:0x4BA00477/4,@" + kFiles + "/pk_mcu12.bsd[PA(0)=1;PA(2)=t;NRST=1]'";

struct Dir : testing_support::ScratchDir {
    Dir() : ScratchDir("pelko_bsdl_program_") {}
};

using Outcome = testing_support::ProgramRun;
using testing_support::read_file;

// The program in `dir`, with its own per-user data folder `dir`/data.
Outcome run_program(const fs::path& dir, const std::string& args) {
    return testing_support::run_program_in(dir, "XDG_DATA_HOME='" + (dir / "data").string() + "' '" PELKO_TSTR_PATH "'",
                                           args);
}

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3u;
    }
    return h;
}

TEST(BsdlProgram, OutcomesHaveTheirExitStatusAndLines) {
    const std::string bsdl = " --bsdl '" + kFiles + "'";
    const struct {
        std::string args;
        int status;
        std::string out;
    } cases[] = {
        {kBoard + " --chain" + bsdl, 0, "Named by BSDL files:\n    2  PK_MCU12 (" + kFiles + "/pk_mcu12.bsd)\n"},
        {kBoard + " --chain" + bsdl, 0, "  passed  BSDL     1 of 2 devices named by BSDL files; IR lengths and captures agree"},
        {kBoard + " --chain" + bsdl + " --expect 0x4BA00477,pk_mcu12", 0, "matches, position by position"},
        {kBoard + " --chain" + bsdl + " --expect 0x4BA00477,PK_CPLD4", 1,
         "  position 2: expected PK_CPLD4, found 0x0123446F (Kongsberg Maritime, PK_MCU12)\n"},
        {kBoard + " --sample 2" + bsdl, 0,
         "SAMPLE read of position 2, PK_MCU12 (" + kFiles + "/pk_mcu12.bsd): 12 pins, 4 captures of 26 cells; "
         "nothing driven\n"
         "  Port  Pin Level      Port  Pin Level      Port  Pin Level\n"
         "  PA(0) 1   1          PB(3) 5   0          NRST  9   1\n"
         "  PA(1) 2   0          PB(2) 6   0          CLKIN 10  0\n"
         "  PA(2) 3   toggling   PB(1) 7   0          TXD   11  0\n"
         "  PA(3) 4   0          PB(0) 8   0          RXD   12  0\n"},
        {kBoard + " --sample 1" + bsdl, 1, "SAMPLE read of position 1: not read: no BSDL file names the device"},
        {kBoard + " --sample 2", 1, "SAMPLE read of position 2: not read: no BSDL file names the device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Dir dir;
        const Outcome r = run_program(dir.path, c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.out));
        EXPECT_EQ(r.err, "");
    }
}

TEST(BsdlProgram, AMalformedFileIsSkippedWithItsLineAndThePerUserFolderIsRead) {
    Dir dir;
    fs::create_directories(dir.path / "data" / "pelko_tstr" / "bsdl");
    fs::copy_file(kFiles + "/pk_mcu12.bsd", dir.path / "data" / "pelko_tstr" / "bsdl" / "mcu.bsd");
    std::ofstream(dir.path / "broken.bsd") << "entity X is\n  port (A : in bit;\n";
    const Outcome r = run_program(dir.path, kBoard + " --chain --bsdl broken.bsd --bsdl missing.bsd");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "pelko_tstr: broken.bsd:2: a '(' that is never closed (file skipped)\n"
              "pelko_tstr: missing.bsd: no such file or folder (file skipped)\n");
    EXPECT_THAT(r.out, HasSubstr("    2  PK_MCU12 (" + (dir.path / "data" / "pelko_tstr" / "bsdl" / "mcu.bsd").string()));
}

TEST(BsdlProgram, TheReportCarriesNamesAndPins) {
    Dir dir;
    const Outcome r = run_program(dir.path, kBoard + " --sample 2 --bsdl '" + kFiles + "' --report r.jsonl");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(read_file(dir.path / "r.jsonl"));
    EXPECT_TRUE(j["passed"]);
    EXPECT_TRUE(j["devices"][0]["bsdl"].is_null());
    EXPECT_EQ(j["devices"][1]["bsdl"]["entity"], "PK_MCU12");
    EXPECT_EQ(j["devices"][1]["ir_length"], 5);
    EXPECT_EQ(j["sample"]["position"], 2);
    EXPECT_EQ(j["sample"]["driven"], false);
    ASSERT_EQ(j["sample"]["pins"].size(), 12u);
    EXPECT_EQ(j["sample"]["pins"][0], (nlohmann::json{{"port", "PA(0)"}, {"pin", "1"}, {"level", 1}}));
    EXPECT_EQ(j["sample"]["pins"][2]["level"], "toggling");
}

const std::string kOneIdcode = ONE_IDCODE_FILES;
const std::string kQfnBoard = "'--simulate=chain:0x4BA00477/4,@" + kOneIdcode + "/pk_io8_qfn16.bsd[D(0)=1]'";

// A folder of four files of one IDCODE, as vendors ship a die's packages
// and grades: three agree with the board's part, one is a larger part.
TEST(BsdlProgram, AFolderOfFilesOfOneIdcodeNamesTheDeviceAsTold) {
    const std::string folder = " --bsdl '" + kOneIdcode + "'";
    const std::string agree = " --bsdl '" + kOneIdcode + "/pk_io8_qfn16.bsd' --bsdl '" + kOneIdcode +
                              "/pk_io8_so16.bsd' --bsdl '" + kOneIdcode + "/pk_io8_qfn16_i.bsd'";
    const struct {
        std::string args;
        int status;
        std::string out, err;
    } cases[] = {
        {"--chain" + folder, 0,
         "Named by BSDL files:\n    2  none: 4 matching files disagree (boundary length): PK_IO12_BGA25, "
         "PK_IO8_QFN16, PK_IO8_QFN16_I, PK_IO8_SO16; choose with --part 2=ENTITY or name it in --expect\n",
         ""},
        {"--chain" + folder + " --expect 0x4BA00477,PK_IO8_SO16", 0,
         "    2  PK_IO8_SO16 (" + kOneIdcode + "/pk_io8_so16.bsd), chosen by --expect among 4 matching files\n", ""},
        {"--chain" + folder + " --expect 0x4BA00477,PK_IO8_SO16", 0, "Expected chain (--expect): matches", ""},
        {"--chain" + agree, 0, "    2  one of 3 files that agree: PK_IO8_QFN16, PK_IO8_SO16, PK_IO8_QFN16_I\n", ""},
        {"--chain" + folder + " --part 2=pk_io8_qfn16_i", 0,
         "    2  PK_IO8_QFN16_I (" + kOneIdcode + "/pk_io8_qfn16_i.bsd), chosen by --part among 4 matching files\n",
         ""},
        {"--sample 2" + folder + " --part 2=PK_IO8_QFN16", 0,
         "SAMPLE read of position 2, PK_IO8_QFN16 (" + kOneIdcode + "/pk_io8_qfn16.bsd): 8 pins, 4 captures of 10 "
         "cells; nothing driven\n  Port Pin Level      Port Pin Level      Port Pin Level\n  D(0) 1   1 ",
         ""},
        {"--sample 2" + agree, 0, "SAMPLE read of position 2, PK_IO8_QFN16 (", ""},
        {"--sample 2" + folder, 1,
         "SAMPLE read of position 2: not read: 4 BSDL files match the device at position 2 and disagree (boundary "
         "length): PK_IO12_BGA25, PK_IO8_QFN16, PK_IO8_QFN16_I, PK_IO8_SO16; choose one with --part 2=ENTITY.\n",
         ""},
        {"--sample 2" + folder + " --part 2=PK_IO12_BGA25", 1,
         "SAMPLE read of position 2: not read: its boundary register measures 10 cells (through SAMPLE and the "
         "other devices' BYPASS), but the BSDL file " + kOneIdcode + "/pk_io12_bga25.bsd describes 14: the file "
         "is of another part or package.\n",
         ""},
        {"--chain" + folder + " --part 3=PK_IO8_SO16", 1,
         "Not named as --part asks:\n  --part 3=PK_IO8_SO16: the chain has 2 devices, no position 3\n", ""},
        {"--chain" + folder + " --part 2=PK_MISSING", 2, "",
         "pelko_tstr: --part 2=PK_MISSING: no BSDL file read (4 files from --bsdl and the per-user folder) has the "
         "entity PK_MISSING\n"},
        {"--run --part 2=PK_IO8_SO16", 2, "", "--part belongs to --chain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Dir dir;
        const Outcome r = run_program(dir.path, kQfnBoard + " " + c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.out));
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_THAT(r.err, HasSubstr(c.err));
    }
}

TEST(BsdlProgram, TheReportTellsHowEachNameWasChosen) {
    Dir dir;
    const Outcome r = run_program(dir.path, kQfnBoard + " --chain --bsdl '" + kOneIdcode +
                                                "' --part 2=PK_IO8_SO16 --part 4=PK_IO8_SO16 --report r.jsonl");
    ASSERT_EQ(r.status, 1) << r.err;
    const auto j = nlohmann::json::parse(read_file(dir.path / "r.jsonl"));
    EXPECT_FALSE(j["passed"]);
    EXPECT_TRUE(j["devices"][0]["bsdl"].is_null());
    const auto& b = j["devices"][1]["bsdl"];
    EXPECT_EQ(b["entity"], "PK_IO8_SO16");
    EXPECT_EQ(b["chosen"], "part");
    EXPECT_EQ(b["matching"], (nlohmann::json{"PK_IO12_BGA25", "PK_IO8_QFN16", "PK_IO8_QFN16_I", "PK_IO8_SO16"}));
    EXPECT_EQ(j["part"]["list"], (nlohmann::json{"2=PK_IO8_SO16", "4=PK_IO8_SO16"}));
    EXPECT_EQ(j["part"]["errors"], (nlohmann::json{"--part 4=PK_IO8_SO16: the chain has 2 devices, no position 4"}));

    Dir undecided;
    ASSERT_EQ(run_program(undecided.path, kQfnBoard + " --sample 2 --bsdl '" + kOneIdcode + "' --report r.jsonl").status, 1);
    const auto u = nlohmann::json::parse(read_file(undecided.path / "r.jsonl"));
    EXPECT_TRUE(u["devices"][1]["bsdl"]["entity"].is_null());
    EXPECT_EQ(u["devices"][1]["bsdl"]["chosen"], "undecided");
    EXPECT_EQ(u["devices"][1]["bsdl"]["disagree_on"], "boundary length");
    EXPECT_EQ(u["sample"]["read"], false);
}

// A file's name reaches the terminal escaped, wherever it is shown: the
// names, the SAMPLE heading, a skipped file's line, from --bsdl and from the
// per-user folder alike.
TEST(BsdlProgram, FileNamesReachTheTerminalEscaped) {
    Dir dir;
    const std::string hostile = "good\x1b]0;PWNED\x07\x1b[2J";
    const std::string shown = "good\\x1B]0;PWNED\\x07\\x1B[2J";
    fs::create_directories(dir.path / "parts");
    fs::copy_file(kFiles + "/pk_mcu12.bsd", dir.path / "parts" / (hostile + ".bsd"));
    fs::create_directories(dir.path / "data" / "pelko_tstr" / "bsdl");
    std::ofstream(dir.path / "data" / "pelko_tstr" / "bsdl" / (hostile + "_broken.bsd")) << "entity X is\n  port (A : in bit;\n";
    const Outcome r = run_program(dir.path, kBoard + " --sample 2 --bsdl parts");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_THAT(r.out, HasSubstr("    2  PK_MCU12 (parts/" + shown + ".bsd)\n"));
    EXPECT_THAT(r.out, HasSubstr("SAMPLE read of position 2, PK_MCU12 (parts/" + shown + ".bsd): 12 pins"));
    EXPECT_THAT(r.err, HasSubstr("/pelko_tstr/bsdl/" + shown + "_broken.bsd:2: a '(' that is never closed (file skipped)\n"));
}

// START's register traffic on a board built from BSDL files is the standard
// machine's, byte for byte, and the fingerprint recorded before boards were
// built from files (WindowRunTest: healthy, speed item 0). The survey with
// --bsdl makes the same traffic as without: naming reads no register.
TEST(BsdlProgram, FilesChangeNoTrafficOfStartOrOfTheSurvey) {
    Dir dir;
    ASSERT_EQ(run_program(dir.path, "--simulate=healthy --run --trace plain.txt").status, 0);
    ASSERT_EQ(run_program(dir.path, kBoard + " --run --trace files.txt").status, 0);
    const std::string plain = read_file(dir.path / "plain.txt");
    EXPECT_EQ(fnv1a(plain), 0xa4f32e6af39e8a1au);
    EXPECT_TRUE(plain == read_file(dir.path / "files.txt"));

    ASSERT_EQ(run_program(dir.path, kBoard + " --chain --trace chain.txt").status, 0);
    ASSERT_EQ(run_program(dir.path, kBoard + " --chain --bsdl '" + kFiles + "' --trace named.txt").status, 0);
    const std::string chain = read_file(dir.path / "chain.txt");
    EXPECT_GT(chain.size(), 1000u);
    EXPECT_TRUE(chain == read_file(dir.path / "named.txt"));
}

#ifdef __linux__  // /proc tells when the program has the file open
// Ctrl-C while a folder of large files is read: the reading stops at once,
// the survey never starts, and the program ends as an interrupted survey
// does (128 + SIGINT). Uninterrupted, the folder (one 65,536-cell file
// under 40 names) takes seconds to read, and the survey would follow.
TEST(BsdlProgram, ASignalWhileTheFilesAreReadEndsTheProgramAtOnce) {
    Dir dir;
    const fs::path folder = dir.path / "big";
    fs::create_directories(folder);
    constexpr int kCells = 65536;
    std::string text = "entity BIG is port (P : in bit_vector (0 to " + std::to_string(kCells - 1) +
                       "); TCK, TMS, TDI : in bit; TDO : out bit);\n"
                       "attribute INSTRUCTION_LENGTH of BIG : entity is 2;\n"
                       "attribute INSTRUCTION_OPCODE of BIG : entity is \"BYPASS (11)\";\n"
                       "attribute INSTRUCTION_CAPTURE of BIG : entity is \"01\";\n"
                       "attribute BOUNDARY_LENGTH of BIG : entity is " + std::to_string(kCells) + ";\n"
                       "attribute BOUNDARY_REGISTER of BIG : entity is\n";
    for (int c = 0; c < kCells; ++c)
        text += "\"" + std::to_string(c) + " (BC_4, P(" + std::to_string(c) + "), input, X)" + (c + 1 < kCells ? ",\" &\n" : "\";\n");
    text += "end BIG;\n";
    const fs::path real = dir.path / "big.txt";
    std::ofstream(real, std::ios::binary) << text;
    for (int k = 0; k < 40; ++k) fs::create_symlink(real, folder / ("part_" + std::to_string(k) + ".bsd"));

    const std::string data = "XDG_DATA_HOME=" + (dir.path / "data").string();
    const pid_t pid = testing_support::start_program(dir.path, PELKO_TSTR_PATH,
                                                     {"--simulate=chain:0x4BA00477/4", "--chain", "--bsdl", "big"},
                                                     [&data] { putenv(const_cast<char*>(data.c_str())); });
    // Ready once the program has one of the files open: the handlers are in
    // place by then, and the reading has begun.
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    bool reading = false;
    for (int i = 0; i < 3000 && !reading; ++i) {
        std::error_code ec;
        for (fs::directory_iterator it(fds, ec), end; !ec && it != end && !reading; it.increment(ec))
            reading = fs::read_symlink(it->path(), ec) == real;
        if (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(reading);
    kill(pid, SIGINT);
    EXPECT_EQ(testing_support::wait_status(pid), 128 + SIGINT);
    const std::string out = read_file(dir.path / "out.txt");
    EXPECT_THAT(out, Not(HasSubstr("Chain survey")));
    EXPECT_THAT(out, HasSubstr("Run interrupted by SIGINT while reading BSDL files\n"));
    EXPECT_THAT(out, EndsWith("Result: no chain read: interrupted by SIGINT.\n"));
    EXPECT_EQ(read_file(dir.path / "err.txt"), "");
}
#endif

// The JTAG record of --sim-jtag-log watches the board and touches no
// register: START's traffic keeps its fingerprint, and the record holds the
// run's ten 40000-bit instruction scans of the one-device chain.
TEST(BsdlProgram, TheJtagRecordChangesNoTrafficAndListsTheScans) {
    Dir dir;
    ASSERT_EQ(run_program(dir.path, "--simulate=healthy --run --trace t.txt --sim-jtag-log j.txt").status, 0);
    EXPECT_EQ(fnv1a(read_file(dir.path / "t.txt")), 0xa4f32e6af39e8a1au);
    const std::string record = read_file(dir.path / "j.txt");
    std::size_t scans = 0;
    for (std::size_t at = 0; (at = record.find("\nscan IR device 1 ", at)) != std::string::npos; ++at) {
        ++scans;
        EXPECT_EQ(record.compare(record.find(" in ", at), 10, " in 40000:"), 0);
    }
    EXPECT_EQ(scans, 10u);
    EXPECT_EQ(record.rfind("reset ", 0), 0u) << "the first TAP reset";

    // On a board built from numbers, the survey's scans name their registers.
    ASSERT_EQ(run_program(dir.path, "--simulate=chain:0x4BA00477/4,bypass/5 --chain --sim-jtag-log j.txt").status, 0);
    const std::string chain = read_file(dir.path / "j.txt");
    const std::size_t line = chain.find("\nscan DR device 1 IDCODE in 128:");
    ASSERT_NE(line, std::string::npos);
    // The first 32 bits out, the lowest digits, are the IDCODE.
    const std::size_t end = chain.find('\n', line + 1);
    EXPECT_EQ(chain.substr(end - 8, 8), "4ba00477");
    EXPECT_THAT(chain, HasSubstr("\nscan DR device 2 BYPASS in 128:"));
}

}  // namespace
