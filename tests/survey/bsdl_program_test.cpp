// pelko_tstr with BSDL files as the technician runs it: the built program on
// simulated boards built from files, its output, exit statuses, skipped
// files, the per-user folder, the report; and the traffic of START and of a
// survey, which the files do not change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "program_run.h"

namespace {

namespace fs = std::filesystem;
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
