// The chain survey with BSDL files, end to end on simulated boards built from
// the same files: devices named by entity, IR splits settled by the files'
// lengths, a file that disagrees with the chain as its own verdict, the pins
// of one device read through SAMPLE; random boards of random files named and
// split exactly; and the IR split with known lengths on its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "board.h"
#include "bsdl_library.h"
#include "chain_command.h"
#include "part_files.h"
#include "sample_read.h"
#include "station_fixture.h"
#include "temp_dir.h"
#include "file_text.h"

namespace station_test {
namespace {

namespace fs = std::filesystem;
using chain_survey::Findings;
using chain_survey::Result;
using pelko_tstr::ChainRun;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using testing_support::read_file;

const fs::path kFiles = BSDL_FILES;
const std::string kMcuText = read_file(kFiles / "pk_mcu12.bsd");
const std::string kCpldText = read_file(kFiles / "pk_cpld4.bsdl");

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

const chain_survey::Check* check(const Findings& f, const std::string& name) {
    for (const auto& c : f.checks)
        if (c.name == name) return &c;
    return nullptr;
}

struct Dir {
    fs::path path = testing_support::make_temp_dir("pelko_parts_");
    ~Dir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string put(const std::string& name, const std::string& text) const {
        std::ofstream(path / name) << text;
        return (path / name).string();
    }
};

class PartFilesTest : public StationTest {
protected:
    // The survey on LPT 1 of the scenario's machine, with the library and
    // the SAMPLE position given.
    ChainRun survey(const std::string& scenario, const bsdl::Library* library, int sample = 0, int speed_item = 0) {
        zuzadize::reset();
        machine = &use_scenario(scenario);
        window.lines.clear();
        window.messages.clear();
        pelko_tstr::PartOptions parts{library, sample};
        return pelko_tstr::survey_chain(window, 0, 1, speed_item, &parts);
    }
    static bsdl::Library library_of(const std::vector<std::string>& paths) {
        bsdl::Library lib;
        for (const auto& p : paths) bsdl::load(lib, p, true);
        EXPECT_THAT(lib.skipped, IsEmpty());
        return lib;
    }
    sim::SimulatedBackend* machine = nullptr;
};

const std::string kMcu = "@" + (kFiles / "pk_mcu12.bsd").string();
const std::string kCpld = "@" + (kFiles / "pk_cpld4.bsdl").string();

// Both files' captures hold a second 01 pair: without the files no split of
// these boards is known; with them every length is.
TEST_F(PartFilesTest, FilesNameTheirDevicesAndSettleTheSplitsTheCapturesLeaveOpen) {
    const bsdl::Library lib = library_of({kFiles.string()});
    struct Case {
        std::string board;
        std::vector<std::string> names;
        std::vector<int> ir;
    } cases[] = {
        {kMcu + "," + kCpld, {"PK_MCU12", "pk_cpld4"}, {5, 8}},
        {"0x4BA00477/4," + kMcu + ",bypass/3", {"", "PK_MCU12", ""}, {4, 5, 3}},
        {kCpld + "," + kCpld + "," + kMcu, {"pk_cpld4", "pk_cpld4", "PK_MCU12"}, {8, 8, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        const ChainRun without = survey("chain:" + c.board, nullptr);
        ASSERT_EQ(without.findings.kind, "chain");
        EXPECT_THAT(without.findings.ir_note, HasSubstr("more than one split"));
        EXPECT_EQ(check(without.findings, "BSDL"), nullptr) << "no files, no check";

        const ChainRun run = survey("chain:" + c.board, &lib);
        const Findings& f = run.findings;
        ASSERT_EQ(f.kind, "chain");
        ASSERT_EQ(run.names.size(), c.names.size());
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(run.names[i].entity, c.names[i]) << i + 1;
            EXPECT_EQ(f.devices[i].ir_length, c.ir[i]) << i + 1;
        }
        EXPECT_THAT(f.ir_note, IsEmpty());
        EXPECT_EQ(check(f, "IR")->result, Result::passed);
        ASSERT_NE(check(f, "BSDL"), nullptr);
        EXPECT_EQ(check(f, "BSDL")->result, Result::passed);
        EXPECT_THAT(check(f, "BSDL")->detail, HasSubstr("the files settle"));
    }
}

// The board is built from the right file; the survey is handed a wrong one
// for the same IDCODE. Each disagreement is a finding of its own, and the
// lengths read are not overridden.
TEST_F(PartFilesTest, AFileThatDisagreesWithTheChainIsAFindingNotAnOverride) {
    Dir dir;
    struct Case {
        const char* name;
        std::string file_text;
        std::string evidence;
    } cases[] = {
        {"longer IR", replaced(replaced(replaced(replaced(replaced(replaced(replaced(kMcuText, "entity is 5;", "entity is 6;"),
                                                                  "(00000)", "(000000)"),
                                                          "(00010)", "(000010)"),
                                                  "(00010)", "(000010)"),
                                          "(00001, 11110)", "(000001)"),
                                  "(11111)", "(111111)"),
                          "\"00101\"", "\"000101\""),
         "IR length 6 in the file"},
        {"other capture", replaced(kMcuText, "\"00101\"", "\"00001\""),
         "the instruction register captures 00101, the file's INSTRUCTION_CAPTURE is 00001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wrong = dir.put("wrong.bsd", c.file_text);
        const bsdl::Library lib = library_of({wrong});
        const ChainRun run = survey("chain:0x4BA00477/4," + kMcu, &lib);
        const Findings& f = run.findings;
        EXPECT_EQ(f.kind, "bsdl-differs");
        EXPECT_FALSE(f.ok());
        EXPECT_TRUE(f.chain_read);
        EXPECT_EQ(check(f, "BSDL")->result, Result::failed);
        ASSERT_FALSE(f.evidence.empty());
        EXPECT_THAT(f.evidence[0], HasSubstr("position 2 (PK_MCU12, " + wrong + ")"));
        EXPECT_THAT(f.evidence[0], HasSubstr(c.evidence));
        // The lengths are what the captures alone show.
        EXPECT_EQ(f.devices, survey("chain:0x4BA00477/4," + kMcu, nullptr).findings.devices);
        std::ostringstream out;
        pelko_tstr::print_chain(run, nullptr, out);
        EXPECT_THAT(out.str(), HasSubstr("Result: chain found, but a BSDL file disagrees with it"));
        EXPECT_THAT(out.str(), HasSubstr("Diagnosis: bsdl-differs"));
        EXPECT_EQ(pelko_tstr::chain_kind(run, nullptr), "bsdl-differs");
    }
}

TEST_F(PartFilesTest, BrokenChainsKeepTheirVerdictsAndUnknownPartsAreANote) {
    const bsdl::Library lib = library_of({kFiles.string()});
    // A chain open at the file's device: the survey's own verdict, no names.
    const ChainRun open = survey("chain:" + kCpld + "," + kMcu + ",chain-open:2", &lib);
    EXPECT_EQ(open.findings.kind, "open");
    EXPECT_EQ(check(open.findings, "BSDL"), nullptr);
    // No file for any device: named by none, a note, the chain still passes.
    const ChainRun none = survey("chain:0x4BA00477/4,0x06413041/5", &lib);
    EXPECT_EQ(none.findings.kind, "chain");
    EXPECT_EQ(check(none.findings, "BSDL")->result, Result::note);
    // Every file of the folder is read (it grows as fixtures are added).
    EXPECT_TRUE(lib.skipped.empty());
    EXPECT_THAT(check(none.findings, "BSDL")->detail,
                HasSubstr("no device matches a BSDL file (" + std::to_string(lib.parts.size()) + " read)"));
    // Two files match one IDCODE: the first read names it and says so.
    Dir dir;
    const std::string again = dir.put("z_again.bsd", replaced(kMcuText, "PK_MCU12", "PK_MCU12B"));
    const bsdl::Library two = library_of({(kFiles / "pk_mcu12.bsd").string(), again});
    const ChainRun both = survey("chain:" + kMcu, &two);
    EXPECT_EQ(both.names[0].entity, "PK_MCU12");
    EXPECT_EQ(both.names[0].matches, 2);
}

// --- SAMPLE -----------------------------------------------------------------------

std::map<std::string, int> levels(const chain_survey::SampleRead& s) {
    std::map<std::string, int> m;
    for (const auto& p : s.pins) m[p.port] = p.level;
    return m;
}

TEST_F(PartFilesTest, SampleReadsEachPinAsTheBoardShowsIt) {
    const bsdl::Library lib = library_of({kFiles.string()});
    const std::string pins = "[PA(0)=1;PA(2)=t;PB(3)=1;NRST=1;CLKIN=t;RXD=1]";
    struct Case {
        std::string board;
        int position;
        int speed_item;
    } cases[] = {
        {kMcu + pins, 1, 0},
        {"bypass/4,0x4BA00477/4," + kMcu + pins + "," + kCpld, 3, 0},
        {kCpld + "," + kMcu + pins, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        const ChainRun run = survey("chain:" + c.board, &lib, c.position, c.speed_item);
        ASSERT_EQ(run.findings.kind, "chain");
        ASSERT_TRUE(run.sample.has_value());
        const chain_survey::SampleRead& s = *run.sample;
        ASSERT_TRUE(s.read) << s.refused;
        EXPECT_EQ(s.entity, "PK_MCU12");
        EXPECT_EQ(s.captures, 4);
        const std::map<std::string, int> want{{"PA(0)", 1}, {"PA(1)", 0}, {"PA(2)", -1}, {"PA(3)", 0},
                                              {"PB(3)", 1}, {"PB(2)", 0}, {"PB(1)", 0},  {"PB(0)", 0},
                                              {"NRST", 1},  {"CLKIN", -1}, {"TXD", 0},   {"RXD", 1}};
        EXPECT_EQ(levels(s), want);
        EXPECT_EQ(s.pins[0].pin, "1");
        // The TAPs are back in Test-Logic-Reset: every device on IDCODE again.
        const auto* board = dynamic_cast<const sim::Board*>(machine->controller_at(sim::kLpt1Base).target());
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(board->state(), sim::TapState::TestLogicReset);
        for (std::size_t k = 1; k <= board->size(); ++k)
            EXPECT_NE(board->device(k).selected_register(), sim::JtagDevice::DataRegister::boundary);
    }
}

TEST_F(PartFilesTest, SampleIsRefusedWithItsReasonWhereItCannotBePlaced) {
    Dir dir;
    const bsdl::Library lib = library_of({kFiles.string()});
    const std::string no_boundary = dir.put(
        "nb.bsd", replaced(replaced(kMcuText, "attribute BOUNDARY_LENGTH of PK_MCU12 : entity is 26;", ""),
                           kMcuText.substr(kMcuText.find("  attribute BOUNDARY_REGISTER"),
                                           kMcuText.find("end PK_MCU12;") - kMcuText.find("  attribute BOUNDARY_REGISTER")),
                           ""));
    const bsdl::Library nb = library_of({no_boundary});
    struct Case {
        std::string board;
        const bsdl::Library* library;
        int position;
        std::string reason;
    } cases[] = {
        {kMcu, &lib, 2, "the chain has 1 device, no position 2"},
        {"0x4BA00477/4," + kMcu, &lib, 1, "no BSDL file names the device at position 1"},
        {kMcu, nullptr, 1, "no BSDL file names the device at position 1"},
        {kMcu, &nb, 1, "describes no boundary register"},
        // Decoy 01s in two devices without a file leave their lengths open.
        {"0x4BA00477/6/0x5,0x4BA00477/6/0x5," + kMcu, &lib, 3, "not every IR length is known"},
        {kMcu + ",chain-open", &lib, 1, "the chain was not read whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board + " @" + std::to_string(c.position));
        const ChainRun run = survey("chain:" + c.board, c.library, c.position);
        ASSERT_TRUE(run.sample.has_value());
        EXPECT_FALSE(run.sample->read);
        EXPECT_THAT(run.sample->refused, HasSubstr(c.reason));
        std::ostringstream out;
        pelko_tstr::print_chain(run, nullptr, out);
        EXPECT_THAT(out.str(), HasSubstr("SAMPLE read of position " + std::to_string(c.position) + ": not read: "));
    }
}

// --- Random boards of random files ----------------------------------------------

struct RandomPart {
    std::string entity;
    std::string text;
    int ir = 0;
    std::uint32_t idcode = 0;
    int pins = 0;
};

// A file with an IR of 2 to 16 bits whose capture is random above its 01,
// an IDCODE with don't-care version bits, and `pins` input pins IO(k).
RandomPart random_part(std::mt19937& rng, int number) {
    RandomPart p;
    p.entity = "RND_" + std::to_string(number);
    p.ir = 2 + static_cast<int>(rng() % 15);
    std::string capture = "01";
    for (int k = 2; k < p.ir; ++k) capture.insert(capture.begin(), rng() % 2 ? '1' : '0');
    // Part numbers by number: unique on the board; a valid manufacturer.
    p.idcode = (static_cast<std::uint32_t>(0x1000 + number) << 12) | (0x2Bu << 1) | 1u;
    std::string id;
    for (int k = 27; k >= 0; --k) id += (p.idcode >> k) & 1u ? '1' : '0';
    p.pins = 1 + static_cast<int>(rng() % 40);
    auto ones = std::string(static_cast<std::size_t>(p.ir), '1');
    auto op = [&](unsigned v) {
        std::string s;
        for (int k = p.ir - 1; k >= 0; --k) s += (v >> k) & 1u ? '1' : '0';
        return s;
    };
    std::string cells;
    for (int k = 0; k < p.pins; ++k)
        cells += (k ? ", " : "") + std::to_string(k) + " (BC_4, IO(" + std::to_string(k) + "), input, X)";
    p.text = "entity " + p.entity + " is\n port (IO: in bit_vector(0 to " + std::to_string(p.pins - 1) +
             "); TDI, TMS, TCK: in bit; TDO: out bit);\n"
             " attribute INSTRUCTION_LENGTH of " + p.entity + ": entity is " + std::to_string(p.ir) + ";\n"
             " attribute INSTRUCTION_OPCODE of " + p.entity + ": entity is \"BYPASS (" + ones + "), SAMPLE (" + op(2) +
             "), IDCODE (" + op(1) + ")\";\n"
             " attribute INSTRUCTION_CAPTURE of " + p.entity + ": entity is \"" + capture + "\";\n"
             " attribute IDCODE_REGISTER of " + p.entity + ": entity is \"XXXX\" & \"" + id + "\";\n"
             " attribute BOUNDARY_LENGTH of " + p.entity + ": entity is " + std::to_string(p.pins) + ";\n"
             " attribute BOUNDARY_REGISTER of " + p.entity + ": entity is \"" + cells + "\";\n"
             "end " + p.entity + ";\n";
    return p;
}

TEST_F(PartFilesTest, RandomBoardsOfRandomFilesAreNamedAndSplitExactly) {
    int open_without_files = 0, samples = 0;
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        Dir dir;
        const int n = 1 + static_cast<int>(rng() % 8);
        std::vector<RandomPart> parts;
        std::string board;
        std::vector<std::vector<int>> pin_levels;
        for (int i = 0; i < n; ++i) {
            parts.push_back(random_part(rng, i));
            const std::string file = dir.put(parts.back().entity + ".bsd", parts.back().text);
            std::string item = "@" + file + "[";
            std::vector<int> lv;
            for (int k = 0; k < parts.back().pins; ++k) {
                lv.push_back(static_cast<int>(rng() % 3));
                item += (k ? ";" : "") + std::string("IO(") + std::to_string(k) + ")=" + "01t"[lv.back()];
            }
            pin_levels.push_back(lv);
            board += (i ? "," : "") + item + "]";
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + board);
        bsdl::Library lib;
        bsdl::load(lib, dir.path.string(), true);
        ASSERT_THAT(lib.skipped, IsEmpty());

        const ChainRun plain = survey("chain:" + board, nullptr);
        ASSERT_EQ(plain.findings.kind, "chain");
        bool open = false;
        for (const auto& d : plain.findings.devices) open = open || d.ir_length == 0;
        open_without_files += open;

        const int position = 1 + static_cast<int>(rng() % static_cast<unsigned>(n));
        const ChainRun run = survey("chain:" + board, &lib, position, static_cast<int>(rng() % 8));
        const Findings& f = run.findings;
        ASSERT_EQ(f.kind, "chain");
        ASSERT_EQ(f.devices.size(), parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(run.names[i].entity, parts[i].entity) << i + 1;
            EXPECT_EQ(f.devices[i].idcode, parts[i].idcode) << i + 1;
            EXPECT_EQ(f.devices[i].ir_length, parts[i].ir) << i + 1;
        }
        EXPECT_EQ(check(f, "BSDL")->result, Result::passed);
        ASSERT_TRUE(run.sample && run.sample->read) << (run.sample ? run.sample->refused : "no read");
        const std::vector<int>& want = pin_levels[static_cast<std::size_t>(position - 1)];
        ASSERT_EQ(run.sample->pins.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k)
            EXPECT_EQ(run.sample->pins[k].level, want[k] == 2 ? -1 : want[k]) << "IO(" << k << ")";
        ++samples;
    }
    // The seeds give boards whose captures alone leave a length open.
    EXPECT_GT(open_without_files, 10);
    EXPECT_EQ(samples, 60);
}

// --- The IR split with known lengths -------------------------------------------------

std::vector<bool> bits(const std::string& text) {
    std::vector<bool> v;
    for (char c : text)
        if (c == '0' || c == '1') v.push_back(c == '1');
    return v;
}

TEST(IrSplitKnown, KnownLengthsSettleWhatTheCapturesLeaveOpen) {
    struct Case {
        const char* capture;  // first out first
        std::vector<int> known;
        bool fits;
        std::vector<int> lengths;
        std::vector<int> starts;
    } cases[] = {
        // 10 10 0 | 10: two devices; the first could be 2 or 5 long.
        {"10100 10", {0, 0}, true, {0, 0}, {0, -1}},
        {"10100 10", {5, 0}, true, {5, 2}, {0, 5}},
        {"10100 10", {0, 2}, true, {5, 2}, {0, 5}},
        {"10100 10", {3, 0}, false, {0, 0}, {-1, -1}},
        // Three devices, the middle one known: the others follow.
        {"10 1010 100", {0, 4, 0}, true, {2, 4, 3}, {0, 2, 6}},
        {"10 1010 100", {0, 0, 0}, true, {0, 0, 0}, {0, -1, -1}},
        // No 10 at bit 0: nothing fits, whatever is known.
        {"0110", {4}, false, {0}, {-1}},
        {"10", {2}, true, {2}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capture);
        const chain_survey::KnownSplit s = chain_survey::split_ir_known(bits(c.capture), c.known);
        EXPECT_EQ(s.fits, c.fits);
        EXPECT_EQ(s.lengths, c.lengths);
        EXPECT_EQ(s.starts, c.starts);
    }
}

// --- --expect by entity ------------------------------------------------------------------

TEST(ExpectedEntity, AnEntityMatchesTheDeviceItNamesOnly) {
    using chain_survey::Device;
    using chain_survey::PartName;
    using pelko_tstr::ExpectedDevice;
    const std::vector<Device> found{{true, 0x0123446F, 5}, {true, 0x4BA00477, 4}, {false, 0, 3}};
    const std::vector<PartName> names{{"PK_MCU12", "m.bsd", 1}, {"", "", 0}, {"", "", 0}};
    const auto entity = [](const char* e) { return ExpectedDevice{ExpectedDevice::Kind::entity, 0, e}; };
    const ExpectedDevice any{}, bypass{ExpectedDevice::Kind::bypass, 0, ""};
    struct Case {
        std::vector<ExpectedDevice> expected;
        std::vector<std::string> differences;
    } cases[] = {
        {{entity("pk_mcu12"), any, bypass}, {}},
        {{entity("PK_OTHER"), any, bypass}, {"position 1: expected PK_OTHER, found 0x0123446F (Kongsberg Maritime, PK_MCU12)"}},
        {{any, entity("PK_MCU12"), bypass},
         {"position 2: expected PK_MCU12, found 0x4BA00477 (ARM Ltd, no BSDL file names it)"}},
        {{any, any, entity("PK_MCU12")}, {"position 3: expected PK_MCU12, found bypass"}},
    };
    for (const Case& c : cases) {
        const pelko_tstr::ExpectOutcome o = pelko_tstr::compare_expected(found, c.expected, false, &names);
        EXPECT_EQ(o.differences, c.differences);
        EXPECT_EQ(o.matches, c.differences.empty());
    }
    // Without names (no --bsdl) an entity matches nothing.
    EXPECT_FALSE(pelko_tstr::compare_expected(found, {entity("PK_MCU12"), any, bypass}, false).matches);
}

}  // namespace
}  // namespace station_test
