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
using ::testing::Not;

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

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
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
    ChainRun survey(const std::string& scenario, const bsdl::Library* library, int sample = 0, int speed_item = 0,
                    const chain_survey::NameChoices& choices = {}) {
        zuzadize::reset();
        machine = &use_scenario(scenario);
        window.lines.clear();
        window.messages.clear();
        pelko_tstr::PartOptions parts{library, sample, choices};
        return pelko_tstr::survey_chain(window, 0, 1, speed_item, &parts);
    }
    // The board's TAPs are in Test-Logic-Reset, no device on its boundary register.
    void expect_taps_reset() const {
        const auto* board = dynamic_cast<const sim::Board*>(machine->controller_at(sim::kLpt1Base).target());
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(board->state(), sim::TapState::TestLogicReset);
        for (std::size_t k = 1; k <= board->size(); ++k)
            EXPECT_NE(board->device(k).selected_register(), sim::JtagDevice::DataRegister::boundary);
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
    // Two files match one IDCODE and agree on all but the entity: the first
    // read stands for both, and the name says there are two.
    Dir dir;
    const std::string again = dir.put("z_again.bsd", replaced(kMcuText, "PK_MCU12", "PK_MCU12B"));
    const bsdl::Library two = library_of({(kFiles / "pk_mcu12.bsd").string(), again});
    const ChainRun both = survey("chain:" + kMcu, &two);
    EXPECT_EQ(both.names[0].entity, "PK_MCU12");
    EXPECT_EQ(both.names[0].matches, 2);
    EXPECT_EQ(both.names[0].chosen, chain_survey::Chosen::family);
}

// --- Several files of one IDCODE ------------------------------------------------------

const fs::path kOneIdcode = ONE_IDCODE_FILES;
const std::string kQfn = (kOneIdcode / "pk_io8_qfn16.bsd").string();
const std::string kQfnI = (kOneIdcode / "pk_io8_qfn16_i.bsd").string();
const std::string kSo = (kOneIdcode / "pk_io8_so16.bsd").string();
const std::string kBga = (kOneIdcode / "pk_io12_bga25.bsd").string();

// The folder's files share one IDCODE: three agree (one die in two
// packages of one pinout and two temperature ranges), the fourth is a
// larger part with 14 cells. Read in name order, the larger comes first.
TEST_F(PartFilesTest, SeveralFilesOfOneIdcodeNameADeviceOnlyAsToldOrAsAFamily) {
    using chain_survey::Chosen;
    const std::vector<std::string> agree{kQfn, kSo, kQfnI};
    const std::vector<std::string> all{kOneIdcode.string()};
    struct Case {
        const char* name;
        std::vector<std::string> files;
        chain_survey::NameChoices choices;
        Chosen chosen;
        std::string entity;
        std::string line;  // under "Named by BSDL files:"
    } cases[] = {
        {"one file", {kSo}, {}, Chosen::only, "PK_IO8_SO16", "    2  PK_IO8_SO16 (" + kSo + ")\n"},
        {"files that agree", agree, {}, Chosen::family, "PK_IO8_QFN16",
         "    2  one of 3 files that agree: PK_IO8_QFN16, PK_IO8_SO16, PK_IO8_QFN16_I\n"},
        {"files that disagree", all, {}, Chosen::undecided, "",
         "    2  none: 4 matching files disagree (boundary length): PK_IO12_BGA25, PK_IO8_QFN16, PK_IO8_QFN16_I, "
         "PK_IO8_SO16; choose with --part 2=ENTITY or name it in --expect\n"},
        {"--expect picks", all, {{}, {"", "pk_io8_so16"}}, Chosen::expect, "PK_IO8_SO16",
         "    2  PK_IO8_SO16 (" + kSo + "), chosen by --expect among 4 matching files\n"},
        {"--expect in a family", agree, {{}, {"", "PK_IO8_QFN16_I"}}, Chosen::expect, "PK_IO8_QFN16_I",
         "    2  PK_IO8_QFN16_I (" + kQfnI + "), chosen by --expect among 3 matching files\n"},
        {"--expect of another part", all, {{}, {"", "PK_MCU12"}}, Chosen::undecided, "", "    2  none: 4 matching"},
        {"--expect at another position", all, {{}, {"PK_IO8_SO16"}}, Chosen::undecided, "", "    2  none: 4 matching"},
        {"--part picks", all, {{"", "PK_IO12_BGA25"}, {}}, Chosen::part, "PK_IO12_BGA25",
         "    2  PK_IO12_BGA25 (" + kBga + "), chosen by --part among 4 matching files\n"},
        {"--part over --expect", all, {{"", "PK_IO8_QFN16"}, {"", "PK_IO8_SO16"}}, Chosen::part, "PK_IO8_QFN16",
         "    2  PK_IO8_QFN16 (" + kQfn + "), chosen by --part among 4 matching files\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bsdl::Library lib = library_of(c.files);
        const ChainRun run = survey("chain:0x4BA00477/4,@" + kQfn, &lib, 0, 0, c.choices);
        const Findings& f = run.findings;
        ASSERT_EQ(f.kind, "chain");
        ASSERT_EQ(run.names.size(), 2u);
        const chain_survey::PartName& n = run.names[1];
        EXPECT_EQ(n.chosen, c.chosen);
        EXPECT_EQ(n.entity, c.entity);
        EXPECT_EQ(n.matches, static_cast<int>(c.files == all ? 4 : c.files.size()));
        if (!n.entity.empty()) {
            EXPECT_EQ(lib.parts[static_cast<std::size_t>(n.part)].entity, n.entity);
        }
        EXPECT_EQ(run.names[0].chosen, Chosen::none);
        // The files agree on the IR, so its length stands even where none names the device.
        EXPECT_EQ(f.devices[1].ir_length, 4);
        EXPECT_EQ(check(f, "BSDL")->result, c.chosen == Chosen::undecided ? Result::note : Result::passed);
        if (c.chosen == Chosen::undecided) {
            EXPECT_THAT(check(f, "BSDL")->detail,
                        HasSubstr("position 2: 4 matching files disagree (boundary length), none names it"));
        }
        std::ostringstream out;
        pelko_tstr::print_chain(run, nullptr, out);
        EXPECT_THAT(out.str(), HasSubstr("Named by BSDL files:\n" + c.line));
        EXPECT_THAT(out.str(), HasSubstr("Result: chain found"));
    }
}

TEST_F(PartFilesTest, PartAsksWhatTheChainCannotGiveAndSaysSo) {
    const bsdl::Library lib = library_of({kOneIdcode.string(), kMcu.substr(1)});
    struct Case {
        chain_survey::NameChoices choices;
        std::vector<std::string> errors;
    } cases[] = {
        {{{"", "PK_IO8_SO16"}, {}}, {}},
        {{{"", "", "PK_IO8_SO16"}, {}}, {"--part 3=PK_IO8_SO16: the chain has 2 devices, no position 3"}},
        {{{"PK_IO8_SO16"}, {}},
         {"--part 1=PK_IO8_SO16: no file of that entity matches the device there (IDCODE 0x4BA00477)"}},
        {{{"", "PK_MCU12"}, {}},
         {"--part 2=PK_MCU12: no file of that entity matches the device there (IDCODE 0x05A1046F)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.choices.part));
        const ChainRun run = survey("chain:0x4BA00477/4,@" + kQfn, &lib, 0, 0, c.choices);
        ASSERT_EQ(run.findings.kind, "chain");
        EXPECT_EQ(run.part_errors, c.errors);
        std::ostringstream out;
        pelko_tstr::print_chain(run, nullptr, out);
        if (c.errors.empty())
            EXPECT_THAT(out.str(), Not(HasSubstr("Not named as --part asks")));
        else
            EXPECT_THAT(out.str(), HasSubstr("Not named as --part asks:\n  " + c.errors[0] + "\n"));
    }
}

TEST(WhatDiffers, FilesOfOneIdcodeDifferInWhatTheSurveyOrSampleUses) {
    const std::string qfn = read_file(kQfn);
    const auto parsed = [](const std::string& text) { return bsdl::parse(text, "x.bsd"); };
    const bsdl::Description a = parsed(qfn);
    struct Case {
        const char* name;
        std::string other;
        std::string differs;
    } cases[] = {
        {"another package of the same pinout", read_file(kSo), ""},
        {"another entity only", replaced_all(qfn, "PK_IO8_QFN16", "PK_X"), ""},
        {"IR length", kMcuText, "IR length"},
        {"capture", replaced(qfn, "\"0001\"", "\"1101\""), "instruction capture"},
        {"SAMPLE opcode", replaced(qfn, "SAMPLE (0010)", "SAMPLE (0011)"), "SAMPLE opcode"},
        {"boundary length", read_file(kBga), "boundary length"},
        {"a pin number", replaced(qfn, "Q:(5,6,7,8)", "Q:(5,6,8,7)"), "the pins SAMPLE reads"},
        {"two ports' cells swapped",
         replaced(replaced(replaced(qfn, "0 (BC_4, D(0)", "0 (BC_4, D(9)"), "1 (BC_4, D(1)", "1 (BC_4, D(0)"),
                  "0 (BC_4, D(9)", "0 (BC_4, D(1)"),
         "the pins SAMPLE reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& other = c.other;
        EXPECT_EQ(chain_survey::what_differs(a, parsed(other)), c.differs);
        EXPECT_EQ(chain_survey::what_differs(parsed(other), a), c.differs);
    }
}

TEST(EntityList, AFewNamesThenHowManyMoreAllEscaped) {
    const std::vector<std::string> five{"A", "B", "C", "D", "E"};
    EXPECT_EQ(chain_survey::entity_list({"A"}), "A");
    EXPECT_EQ(chain_survey::entity_list({"A", "B", "C", "D"}), "A, B, C, D");
    EXPECT_EQ(chain_survey::entity_list(five), "A, B, C and 2 more");
    EXPECT_EQ(chain_survey::entity_list({"A\x1b[2J", "B"}), "A\\x1B[2J, B");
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

// The board is built from one file; the device is named by another of the
// same IDCODE whose boundary register is longer, shorter, or not reached at
// all (a SAMPLE opcode the device does not have selects its BYPASS).
TEST_F(PartFilesTest, SampleRefusesAFileWhoseBoundaryLengthIsNotTheRegisters) {
    Dir dir;
    const std::string no_sample = dir.put("ns.bsd", replaced(read_file(kQfn), "SAMPLE (0010)", "SAMPLE (0011)"));
    struct Case {
        std::string board;
        std::string file;
        int position;
        int measured;
        std::string reason;
    } cases[] = {
        {"@" + kQfn, kBga, 1, 10, "its boundary register measures 10 cells"},
        {"bypass/3,@" + kQfn + ",0x4BA00477/4", kBga, 2, 10, "its boundary register measures 10 cells"},
        {"@" + kBga + ",bypass/5", kQfn, 1, 14, "its boundary register measures 14 cells"},
        {"0x4BA00477/4,bypass/3,@" + kQfn, no_sample, 3, 1, "its boundary register measures 1 cell "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board + " named by " + c.file);
        const bsdl::Library lib = library_of({c.file});
        const ChainRun run = survey("chain:" + c.board, &lib, c.position);
        ASSERT_EQ(run.findings.kind, "chain");
        ASSERT_TRUE(run.sample.has_value());
        const chain_survey::SampleRead& s = *run.sample;
        EXPECT_FALSE(s.read);
        EXPECT_EQ(s.measured, c.measured);
        EXPECT_THAT(s.refused, HasSubstr(c.reason));
        EXPECT_THAT(s.refused, HasSubstr("but the BSDL file " + c.file + " describes " +
                                         std::to_string(lib.parts[0].boundary_length)));
        EXPECT_THAT(s.pins, IsEmpty());
        expect_taps_reset();
    }
    // The file of the board's own length is read, and says what it measured.
    const bsdl::Library right = library_of({kQfn});
    const ChainRun run = survey("chain:bypass/3,@" + kQfn + "[D(1)=1;Q(2)=t],0x4BA00477/4", &right, 2);
    ASSERT_TRUE(run.sample && run.sample->read) << run.sample->refused;
    EXPECT_EQ(run.sample->measured, 10);
    EXPECT_EQ(levels(*run.sample), (std::map<std::string, int>{{"D(0)", 0}, {"D(1)", 1}, {"D(2)", 0}, {"D(3)", 0},
                                                                {"Q(0)", 0}, {"Q(1)", 0}, {"Q(2)", -1}, {"Q(3)", 0}}));
}

TEST_F(PartFilesTest, SampleOfFilesThatDisagreeWaitsForAChoice) {
    const bsdl::Library lib = library_of({kOneIdcode.string()});
    const ChainRun undecided = survey("chain:0x4BA00477/4,@" + kQfn, &lib, 2);
    ASSERT_TRUE(undecided.sample.has_value());
    EXPECT_FALSE(undecided.sample->read);
    EXPECT_EQ(undecided.sample->refused,
              "4 BSDL files match the device at position 2 and disagree (boundary length): PK_IO12_BGA25, "
              "PK_IO8_QFN16, PK_IO8_QFN16_I, PK_IO8_SO16; choose one with --part 2=ENTITY");
    const ChainRun picked = survey("chain:0x4BA00477/4,@" + kQfn, &lib, 2, 0, {{"", "PK_IO8_SO16"}, {}});
    ASSERT_TRUE(picked.sample && picked.sample->read) << picked.sample->refused;
    EXPECT_EQ(picked.sample->file, kSo);
}

// A file of `cells` input cells of the IDCODE of the PK_IO8 files.
std::string long_part(int cells) {
    std::string text = "entity PK_LONG is\n port (IO: in bit_vector(0 to " + std::to_string(cells - 1) +
                       "); TDI, TMS, TCK: in bit; TDO: out bit);\n"
                       " attribute INSTRUCTION_LENGTH of PK_LONG: entity is 4;\n"
                       " attribute INSTRUCTION_OPCODE of PK_LONG: entity is \"BYPASS (1111), SAMPLE (0010), IDCODE (0110)\";\n"
                       " attribute INSTRUCTION_CAPTURE of PK_LONG: entity is \"0001\";\n"
                       " attribute IDCODE_REGISTER of PK_LONG: entity is \"XXXX0101101000010000010001101111\";\n"
                       " attribute BOUNDARY_LENGTH of PK_LONG: entity is " + std::to_string(cells) + ";\n"
                       " attribute BOUNDARY_REGISTER of PK_LONG: entity is \"";
    for (int k = 0; k < cells; ++k)
        text += (k ? "," : "") + std::to_string(k) + "(BC_4,IO(" + std::to_string(k) + "),input,X)";
    return text + "\";\nend PK_LONG;\n";
}

// One scan holds 65,535 bits: the register and one BYPASS bit per other
// device. A file beyond that is refused before any SAMPLE traffic, with the
// limit of the chain; one just within it is read whole.
TEST_F(PartFilesTest, SampleTakesTheLongestRegisterOneScanHoldsAndRefusesLongerUpFront) {
    Dir dir;
    const std::string longest = dir.put("longest.bsd", long_part(65534));
    const std::string too_long = dir.put("too_long.bsd", long_part(65535));
    const std::string most = dir.put("most.bsd", long_part(65536));
    struct Case {
        std::string file;
        std::string board;
        std::string reason;
    } cases[] = {
        {most, "@" + kQfn, "describes a boundary register of 65,536 cells; one scan reads at most 65,535 bits, the "
                           "register and one BYPASS bit for each other device, so at most 65,535 cells on this "
                           "chain of 1 device"},
        {too_long, "@" + kQfn + ",bypass/3", "so at most 65,534 cells on this chain of 2 devices"},
        {longest, "@" + longest + "[IO(65533)=1;IO(7)=t],bypass/3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const bsdl::Library lib = library_of({c.file});
        const ChainRun run = survey("chain:" + c.board, &lib, 1);
        ASSERT_EQ(run.findings.kind, "chain");
        ASSERT_TRUE(run.sample.has_value());
        const chain_survey::SampleRead& s = *run.sample;
        if (c.reason.empty()) {
            ASSERT_TRUE(s.read) << s.refused;
            EXPECT_EQ(s.measured, 65534);
            ASSERT_EQ(s.pins.size(), 65534u);
            EXPECT_EQ(s.pins[65533].level, 1);
            EXPECT_EQ(s.pins[7].level, -1);
            EXPECT_EQ(s.pins[8].level, 0);
        } else {
            EXPECT_FALSE(s.read);
            EXPECT_EQ(s.measured, -1) << "refused before the register was measured";
            EXPECT_THAT(s.refused, HasSubstr(c.reason));
        }
        expect_taps_reset();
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

    // A family stands by its first file's entity; files that disagree name
    // nothing; a difference lists the files either way.
    using chain_survey::Chosen;
    const std::vector<Device> one{{true, 0x05A1046F, 4}};
    const std::vector<PartName> family{{"PK_IO8_QFN16", "q.bsd", 2, Chosen::family, {"PK_IO8_QFN16", "PK_IO8_SO16"}, "", 0}};
    const std::vector<PartName> undecided{
        {"", "", 2, Chosen::undecided, {"PK_IO12_BGA25", "PK_IO8_QFN16"}, "boundary length", -1}};
    EXPECT_TRUE(pelko_tstr::compare_expected(one, {entity("PK_IO8_QFN16")}, false, &family).matches);
    EXPECT_EQ(pelko_tstr::compare_expected(one, {entity("PK_OTHER")}, false, &family).differences,
              std::vector<std::string>{"position 1: expected PK_OTHER, found 0x05A1046F (Kongsberg Maritime, one of 2 "
                                       "files that agree: PK_IO8_QFN16, PK_IO8_SO16)"});
    EXPECT_EQ(pelko_tstr::compare_expected(one, {entity("PK_OTHER")}, false, &undecided).differences,
              std::vector<std::string>{"position 1: expected PK_OTHER, found 0x05A1046F (Kongsberg Maritime, none: 2 "
                                       "matching files disagree (boundary length): PK_IO12_BGA25, PK_IO8_QFN16)"});
}

}  // namespace
}  // namespace station_test
