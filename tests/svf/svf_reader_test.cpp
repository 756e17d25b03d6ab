// The SVF reader: snippets and the program they make (carry-over of TDI,
// MASK and SMASK, header and trailer, every RUNTEST form, STATE paths, end
// states, FREQUENCY, TRST), and for each kind of fault the line and reason
// it reports. Also the TAP diagram and the bit vectors the model is made of.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "svf.h"
#include "svf_test_support.h"
#include "temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using svf::TapState;
using svf_test::all_of;
using svf_test::last_scan;

std::string hex_or_none(const std::optional<svf::Bits>& b) { return b ? svf::to_hex(*b) : "-"; }

TEST(TapDiagram, FollowsIeee1149_1) {
    // Five clocks with TMS high reach Test-Logic-Reset from every state.
    for (int k = 0; k < svf::kTapStates; ++k) {
        TapState s = static_cast<TapState>(k);
        for (int n = 0; n < 5; ++n) s = svf::next_state(s, true);
        EXPECT_EQ(s, TapState::reset) << svf::state_name(static_cast<TapState>(k));
    }
    // The DR column, walked: Select, Capture, Shift, Exit1, Pause, Exit2, Shift, Exit1, Update, Idle.
    TapState s = TapState::idle;
    const std::vector<std::pair<bool, TapState>> walk = {
        {true, TapState::dr_select}, {false, TapState::dr_capture}, {false, TapState::dr_shift},
        {true, TapState::dr_exit1},  {false, TapState::dr_pause},   {true, TapState::dr_exit2},
        {false, TapState::dr_shift}, {true, TapState::dr_exit1},    {true, TapState::dr_update},
        {true, TapState::dr_select}, {true, TapState::ir_select},   {false, TapState::ir_capture},
        {true, TapState::ir_exit1},  {false, TapState::ir_pause},   {true, TapState::ir_exit2},
        {true, TapState::ir_update}, {false, TapState::idle}};
    for (const auto& [tms, want] : walk) {
        s = svf::next_state(s, tms);
        EXPECT_EQ(s, want) << svf::state_name(want);
    }
    int stable = 0;
    for (int k = 0; k < svf::kTapStates; ++k) {
        const auto st = static_cast<TapState>(k);
        stable += svf::is_stable(st);
        EXPECT_EQ(svf::state_from_name(svf::state_name(st)), st);
    }
    EXPECT_EQ(stable, 4);
    EXPECT_EQ(svf::state_from_name("drPause"), TapState::dr_pause);
    EXPECT_FALSE(svf::state_from_name("PAUSE"));
}

TEST(Bits, GetSetAndCompareUnderMask) {
    svf::Bits b = svf::Bits::zeros(12);
    b.set(0, true);
    b.set(11, true);
    EXPECT_EQ(svf::to_hex(b), "801");
    EXPECT_TRUE(b.get(11));
    EXPECT_FALSE(b.get(10));
    EXPECT_EQ(svf::Bits::ones(12).bytes, (std::vector<std::uint8_t>{0xFF, 0x0F}));
    svf::Bits other = b;
    other.set(5, true);
    svf::Bits mask = svf::Bits::ones(12);
    EXPECT_FALSE(svf::equal_under_mask(other, b, mask));
    mask.set(5, false);
    EXPECT_TRUE(svf::equal_under_mask(other, b, mask));
    EXPECT_FALSE(svf::equal_under_mask(other, svf::Bits::zeros(11), svf::Bits::ones(11)));
}

struct ScanCase {
    const char* name;
    const char* text;
    const char* tdi;
    const char* tdo;  // "-": nothing compared
    const char* mask;
    const char* smask;
};

// ctest lists a case by its name, not its bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class SvfScans : public ::testing::TestWithParam<ScanCase> {};

TEST_P(SvfScans, MakeTheFullVector) {
    const ScanCase& c = GetParam();
    const svf::Scan s = last_scan(c.text);
    EXPECT_EQ(svf::to_hex(s.tdi), c.tdi);
    EXPECT_EQ(hex_or_none(s.tdo), c.tdo);
    if (s.tdo) {
        EXPECT_EQ(svf::to_hex(s.mask), c.mask);
    }
    EXPECT_EQ(svf::to_hex(s.smask), c.smask);
    EXPECT_EQ(s.smask.length, s.tdi.length);
}

INSTANTIATE_TEST_SUITE_P(
    CarryOverAndCombination, SvfScans,
    ::testing::Values(
        ScanCase{"TdiCarriedAtTheSameLength", "SDR 8 TDI(a5); SDR 8 TDO(ff);", "a5", "ff", "ff", "ff"},
        ScanCase{"TdoNeverCarried", "SDR 8 TDI(0) TDO(1); SDR 8 TDI(1);", "01", "-", "", "ff"},
        ScanCase{"MaskCarriedAtTheSameLength", "SDR 8 TDI(0) TDO(1) MASK(0f); SDR 8 TDO(2);", "00", "02", "0f", "ff"},
        ScanCase{"MaskAllOnesWhenTheLengthChanges", "SDR 8 TDI(0) TDO(1) MASK(0f); SDR 4 TDI(0) TDO(1);", "0", "1", "f", "f"},
        ScanCase{"SmaskCarriedAtTheSameLength", "SDR 8 TDI(0) SMASK(3c); SDR 8 TDI(1);", "01", "-", "", "3c"},
        ScanCase{"SmaskAllOnesWhenTheLengthChanges", "SDR 8 TDI(0) SMASK(3c); SDR 6 TDI(1);", "01", "-", "", "3f"},
        ScanCase{"SirAndSdrCarryApart", "SIR 8 TDI(11); SDR 8 TDI(22); SIR 8;", "11", "-", "", "ff"},
        ScanCase{"HeaderShiftedFirstTrailerLast", "HDR 4 TDI(a); TDR 8 TDI(bc); SDR 8 TDI(12);", "bc12a", "-", "", "fffff"},
        ScanCase{"HeaderTdoComparedBodyNot", "HIR 4 TDI(f) TDO(5) MASK(f); SIR 4 TDI(3);", "3f", "05", "0f", "ff"},
        ScanCase{"BodyTdoComparedHeaderNot", "HDR 4 TDI(0); SDR 4 TDI(1) TDO(9);", "10", "90", "f0", "ff"},
        ScanCase{"HeaderSmaskKept", "HDR 4 TDI(0) SMASK(3); SDR 4 TDI(1);", "10", "-", "", "f3"},
        ScanCase{"HeaderOfLengthZeroRemoves", "HDR 4 TDI(0); HDR 0; SDR 4 TDI(1);", "1", "-", "", "f"},
        ScanCase{"IrHeaderLeavesDrScans", "HIR 4 TDI(f); SDR 4 TDI(1);", "1", "-", "", "f"},
        ScanCase{"HexOverTabbedLinesAnyCase", "sdr 16 tdi(\n\t00\n\tA5\n\t5a\n);", "a55a", "-", "", "ffff"},
        ScanCase{"LeadingZeroDigitsBeyondTheLength", "SDR 5 TDI (00011);", "11", "-", "", "1f"},
        ScanCase{"CommentsAnywhere", "! a comment\n// another\nSDR 8 // here too\n TDI (7e) ! and here\n;", "7e", "-", "", "ff"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RuntestCase {
    const char* name;
    const char* text;
    TapState run;
    std::optional<std::uint64_t> tck;
    std::optional<double> min, max;
    TapState end;
};

// ctest lists a case by its name, not its bytes.
void PrintTo(const RuntestCase& c, std::ostream* os) { *os << c.name; }

class SvfRuntest : public ::testing::TestWithParam<RuntestCase> {};

TEST_P(SvfRuntest, ReadsEveryForm) {
    const RuntestCase& c = GetParam();
    const auto all = all_of<svf::RunTest>(svf::parse_svf(c.text, "t.svf"));
    ASSERT_FALSE(all.empty());
    const svf::RunTest& r = all.back();
    EXPECT_EQ(r.run_state, c.run);
    EXPECT_EQ(r.tck_count, c.tck);
    EXPECT_EQ(r.min_seconds, c.min);
    EXPECT_EQ(r.max_seconds, c.max);
    EXPECT_EQ(r.end_state, c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SvfRuntest,
    ::testing::Values(
        RuntestCase{"Count", "RUNTEST 100 TCK;", TapState::idle, 100, {}, {}, TapState::idle},
        RuntestCase{"StateAndCount", "RUNTEST DRPAUSE 20 TCK;", TapState::dr_pause, 20, {}, {}, TapState::dr_pause},
        RuntestCase{"TimeWithExponent", "RUNTEST 50021E-6 SEC;", TapState::idle, {}, 50021e-6, {}, TapState::idle},
        RuntestCase{"CountAndTime", "RUNTEST IDLE 10 TCK 1E-3 SEC;", TapState::idle, 10, 1e-3, {}, TapState::idle},
        RuntestCase{"Everything", "runtest irpause 10 tck 1.5e-3 sec maximum 2 sec endstate reset;", TapState::ir_pause, 10,
                    1.5e-3, 2.0, TapState::reset},
        RuntestCase{"TimeAndEndState", "RUNTEST 0.5 SEC ENDSTATE DRPAUSE;", TapState::idle, {}, 0.5, {}, TapState::dr_pause},
        RuntestCase{"RunStateCarriedOver", "RUNTEST DRPAUSE 1 TCK; RUNTEST 5 TCK;", TapState::dr_pause, 5, {}, {},
                    TapState::dr_pause},
        RuntestCase{"BareAfterAnIrScanInPause", "ENDIR IRPAUSE; SIR 4 TDI(1); RUNTEST 5 TCK;", TapState::idle, 5, {}, {},
                    TapState::idle}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SvfStatements, StatePathsEndStatesFrequencyTrst) {
    const svf::Program p = svf::parse_svf(
        "STATE IDLE;\n"
        "STATE DRSELECT DRCAPTURE DREXIT1 DRPAUSE;\n"
        "STATE DREXIT2 DRUPDATE IDLE;\n"
        "STATE RESET;\n"
        "FREQUENCY 1E6 HZ;\nFREQUENCY;\n"
        "TRST ON; TRST OFF; trst absent;\n",
        "t.svf");
    const auto moves = all_of<svf::StateMove>(p);
    ASSERT_EQ(moves.size(), 4u);
    EXPECT_TRUE(moves[0].path.empty());
    EXPECT_EQ(moves[0].target, TapState::idle);
    EXPECT_EQ(moves[1].path, (std::vector<TapState>{TapState::dr_select, TapState::dr_capture, TapState::dr_exit1,
                                                    TapState::dr_pause}));
    EXPECT_EQ(moves[2].target, TapState::idle);
    EXPECT_EQ(moves[3].target, TapState::reset);
    const auto f = all_of<svf::Frequency>(p);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].hz, 1e6);
    EXPECT_FALSE(f[1].hz);
    const auto t = all_of<svf::Trst>(p);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].mode, svf::Trst::Mode::on);
    EXPECT_EQ(t[1].mode, svf::Trst::Mode::off);
    EXPECT_EQ(t[2].mode, svf::Trst::Mode::absent);
    EXPECT_EQ(p.statements[1].where, 2u);
}

TEST(SvfStatements, EndIrAndEndDrInEachStableState) {
    for (TapState s : {TapState::reset, TapState::idle, TapState::dr_pause, TapState::ir_pause}) {
        const std::string name(svf::state_name(s));
        const auto scans = all_of<svf::Scan>(
            svf::parse_svf("ENDIR " + name + "; ENDDR " + name + "; SIR 2 TDI(1); SDR 3 TDI(1);", "t.svf"));
        ASSERT_EQ(scans.size(), 2u);
        EXPECT_EQ(scans[0].reg, svf::Register::ir);
        EXPECT_EQ(scans[0].end_state, s) << name;
        EXPECT_EQ(scans[1].end_state, s) << name;
    }
}

TEST(SvfStatements, StatePathFromWhereTheLastScanEnded) {
    // After an IR scan that ends in Pause-IR the path starts there.
    const auto moves = all_of<svf::StateMove>(svf::parse_svf(
        "ENDIR IRPAUSE; SIR 8 TDI(ed); STATE IREXIT2 IRUPDATE DRSELECT DRCAPTURE DREXIT1 DRPAUSE;", "t.svf"));
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].path.front(), TapState::ir_exit2);
    EXPECT_THROW(svf::parse_svf("SIR 8 TDI(ed); STATE IREXIT2 IRUPDATE IDLE;", "t.svf"), svf::ParseError);
}

struct Refusal {
    const char* name;
    const char* text;
    std::uint64_t line;
    const char* reason;
};

// ctest lists a case by its name, not its bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class SvfRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(SvfRefusals, NameTheLineAndTheReason) {
    const Refusal& c = GetParam();
    try {
        svf::parse_svf(c.text, "bad.svf");
        FAIL() << "accepted";
    } catch (const svf::ParseError& e) {
        EXPECT_EQ(e.where(), c.line) << e.what();
        EXPECT_THAT(e.what(), StartsWith("bad.svf:" + std::to_string(c.line) + ": "));
        EXPECT_THAT(e.what(), HasSubstr(c.reason));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SvfRefusals,
    ::testing::Values(
        Refusal{"NotAHexDigit", "\n\nSIR 4 TDI(\n1\nq);", 5, "'q' is not a hex digit"},
        Refusal{"OneBitBeyondTheLength", "SDR 8 TDI(0);\nSDR 4 TDI(1f);", 2, "1 bit beyond its length of 4"},
        Refusal{"OneBitBeyondInsideTheTopDigit", "SDR 10 TDI(400);", 1, "1 bit beyond"},
        Refusal{"TdiMissingWhereTheLengthChanged", "SDR 8 TDI(0);\nSDR 9 TDO(0);", 2, "changed from 8 to 9"},
        Refusal{"TdiMissingInTheFirstScan", "SIR 4;", 1, "without TDI"},
        Refusal{"PathStepTheDiagramForbids", "STATE RESET;\nSTATE IDLE\n DRPAUSE;", 3, "DRPAUSE does not follow IDLE"},
        Refusal{"PathEndingInAnUnstableState", "STATE IDLE DRSELECT;", 1, "not a stable state"},
        Refusal{"EndDrNotStable", "ENDDR DRSHIFT;", 1, "not a stable state"},
        Refusal{"UnknownState", "ENDIR PAUSE;", 1, "no TAP state"},
        Refusal{"Pio", "\nPIO (HLZ);", 2, "unsupported statement PIO"},
        Refusal{"Piomap", "PIOMAP (IN A);", 1, "unsupported statement PIOMAP"},
        Refusal{"RuntestSck", "RUNTEST 10 SCK;", 1, "unsupported RUNTEST with SCK"},
        Refusal{"TrstZ", "TRST Z;", 1, "unsupported TRST Z"},
        Refusal{"LengthBeyond2To31", "SDR 2147483648 TDI(0);", 1, "beyond 2147483647 bits"},
        Refusal{"VectorsBeyondTheBound", "SDR 2000000000 TDI(0);", 1, "vectors pass"},
        Refusal{"NoClosingSemicolon", "SDR 8 TDI(0)", 1, "without its closing ';'"},
        Refusal{"ParenthesisNeverClosed", "SDR 8\nTDI(0;\n", 2, "never closed"},
        Refusal{"UnknownStatement", "SDR 8 TDI(0);\nFOO 1;", 2, "unknown statement 'FOO'"},
        Refusal{"FieldTwice", "SDR 8 TDI(0) TDI(1);", 1, "TDI given twice"},
        Refusal{"RuntestWithoutCountOrTime", "RUNTEST IDLE;", 1, "needs a TCK count or a time"},
        Refusal{"MaximumWithoutMinimum", "RUNTEST 10 TCK MAXIMUM 1 SEC;", 1, "MAXIMUM comes after the minimum"},
        Refusal{"NotANumber", "RUNTEST 1E SEC;", 1, "must be a number"},
        Refusal{"FractionalCount", "RUNTEST 1.5 TCK;", 1, "whole number"},
        Refusal{"FrequencyWithoutHz", "FREQUENCY 1E6;", 1, "HZ"},
        Refusal{"ControlCharacter", "SDR 8 TDI(0);\x01", 1, "no place in an SVF file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SvfSummary, CountsBitsChecksClocksAndTime) {
    const svf::Program p = svf::parse_svf(
        "SIR 4 TDI(1) TDO(1) MASK(3);\n"
        "SDR 32 TDI(0) TDO(f4001093) MASK(0fffffff);\n"
        "RUNTEST 100 TCK 1E-3 SEC;\nRUNTEST 2E-3 SEC;\n",
        "t.svf");
    const svf::Summary s = svf::summarize(p);
    EXPECT_EQ(s.statements, 4u);
    EXPECT_EQ(s.scans, 2u);
    EXPECT_EQ(s.bits_shifted, 36u);
    EXPECT_EQ(s.bits_checked, 2u + 28u);
    EXPECT_EQ(s.runtest_clocks, 100u);
    EXPECT_NEAR(s.runtest_seconds, 3e-3, 1e-12);
    EXPECT_EQ(svf::summary_text(s),
              "4 statements, 2 scans, 36 bits shifted, 30 TDO bits checked, 100 RUNTEST clocks, 0.003 s of RUNTEST time");
}

TEST(SvfFiles, ReadByTheirNameAndRefusedWhenMissing) {
    const std::filesystem::path dir = testing_support::make_temp_dir("pelko_svf_");
    {
        std::ofstream(dir / "a.svf") << "SIR 2 TDI(1);";
        std::ofstream(dir / "b.XSVF", std::ios::binary) << svf_test::Xsvf().sir(2, "1").complete().bytes();
    }
    const svf::Program a = svf::read_file((dir / "a.svf").string());
    const svf::Program b = svf::read_file((dir / "b.XSVF").string());
    EXPECT_EQ(a.format, svf::Format::svf);
    EXPECT_EQ(b.format, svf::Format::xsvf);
    EXPECT_EQ(a.statements[0].what, b.statements[0].what);
    EXPECT_THROW(svf::read_file((dir / "none.svf").string()), svf::ParseError);
    std::filesystem::remove_all(dir);
}

}  // namespace
