// The XSVF reader on byte streams of our own: the program it makes is the one
// the equivalent SVF makes; retries, the pieces of a long shift, XSDRINC;
// and for each kind of fault the byte offset and the reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "svf.h"
#include "svf_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using svf::TapState;
using svf_test::all_of;
using svf_test::Xsvf;

void expect_same_program(const svf::Program& x, const svf::Program& s) {
    ASSERT_EQ(x.statements.size(), s.statements.size());
    for (std::size_t k = 0; k < x.statements.size(); ++k)
        EXPECT_TRUE(x.statements[k].what == s.statements[k].what) << "statement " << k << " (SVF line "
                                                                    << s.statements[k].where << ")";
}

TEST(XsvfReader, MakesTheProgramOfTheEquivalentSvf) {
    Xsvf x;
    x.op(0x13).put(1).op(0x14).put(1);  // XENDIR Pause-IR, XENDDR Pause-DR
    x.state(TapState::reset).state(TapState::idle);
    x.sir(8, "01");
    x.sdrsize(32).tdomask("0fff8fff").sdrtdo("00000000", "f6e5f093");
    x.runtest(1000).sdr("00000001");  // compared with the last XSDRTDO's value under XTDOMASK
    x.runtest(0);
    x.op(0x16);  // XCOMMENT
    for (char c : std::string("a comment")) x.put(static_cast<std::uint8_t>(c));
    x.put(0);
    x.state(TapState::dr_select).state(TapState::ir_select).state(TapState::reset);
    x.op(0x17).put(1).put(6).be32(500);  // XWAIT in Run-Test/Idle, end in Pause-DR
    x.op(0x1C).put(3);                   // XTRST absent
    x.sir(5, "1f");
    x.complete().put(0xFF).put(0x42);  // bytes after XCOMPLETE are not read
    const svf::Program xp = svf::parse_xsvf(x.bytes(), "t.xsvf");
    const svf::Program sp = svf::parse_svf(
        "ENDIR IRPAUSE; ENDDR DRPAUSE; STATE RESET; STATE IDLE;\n"
        "SIR 8 TDI(01);\n"
        "SDR 32 TDI(0) TDO(f6e5f093) MASK(0fff8fff);\n"
        "SDR 32 TDI(1) TDO(f6e5f093);\n"
        "RUNTEST IDLE 1E-3 SEC ENDSTATE IDLE;\n"
        "STATE DRSELECT IRSELECT RESET;\n"
        "RUNTEST IDLE 500E-6 SEC ENDSTATE DRPAUSE;\n"
        "TRST ABSENT;\n"
        "SIR 5 TDI(1f);\n",
        "t.svf");
    expect_same_program(xp, sp);
    EXPECT_EQ(xp.format, svf::Format::xsvf);
    EXPECT_EQ(xp.statements[0].where, 4u);  // the first XSTATE's offset
}

TEST(XsvfReader, RetriedScansCarryTheirCountAndWaitPerAttempt) {
    Xsvf x;
    x.repeat(32).runtest(100).sdrsize(8).tdomask("ff").sdrtdo("12", "34").sir(4, "1").complete();
    const svf::Program p = svf::parse_xsvf(x.bytes(), "t.xsvf");
    ASSERT_EQ(p.statements.size(), 3u);  // the retried scan waits itself; the IR scan has a RUNTEST after it
    const auto scans = all_of<svf::Scan>(p);
    EXPECT_EQ(scans[0].retries, 32u);
    EXPECT_DOUBLE_EQ(scans[0].wait_seconds, 100e-6);
    EXPECT_EQ(scans[1].retries, 0u);  // nothing compared, nothing to retry
    EXPECT_TRUE(std::holds_alternative<svf::RunTest>(p.statements[2].what));
}

TEST(XsvfReader, PiecesOfOneLongShiftStayInShiftDr) {
    Xsvf x;
    x.sdrsize(8).op(0x0C).vec(8, "aa").op(0x0D).vec(8, "bb");
    x.sdrsize(4).op(0x0E).vec(4, "c");
    x.sdrsize(8).op(0x0F).vec(8, "01").vec(8, "02").op(0x11).vec(8, "03").vec(8, "04");
    x.complete();
    const auto scans = all_of<svf::Scan>(svf::parse_xsvf(x.bytes(), "t.xsvf"));
    ASSERT_EQ(scans.size(), 5u);
    const std::vector<svf::Piece> pieces = {svf::Piece::first, svf::Piece::middle, svf::Piece::last, svf::Piece::first,
                                            svf::Piece::last};
    for (std::size_t k = 0; k < scans.size(); ++k) EXPECT_EQ(scans[k].piece, pieces[k]) << k;
    EXPECT_EQ(scans[0].end_state, TapState::dr_shift);
    EXPECT_EQ(scans[1].end_state, TapState::dr_shift);
    EXPECT_EQ(scans[2].end_state, TapState::idle);
    EXPECT_EQ(svf::to_hex(scans[2].tdi), "c");
    EXPECT_FALSE(scans[0].tdo);
    ASSERT_TRUE(scans[4].tdo);
    EXPECT_EQ(svf::to_hex(*scans[4].tdo), "04");
    EXPECT_EQ(svf::to_hex(scans[4].mask), "ff");
}

TEST(XsvfReader, SdrIncExpandsIntoOneScanPerAddress) {
    Xsvf x;
    x.sdrsize(8).op(0x0A).vec(8, "0f").vec(8, "f0");  // address in the low nibble, data in the high one
    x.op(0x0B).vec(8, "0f").put(2).vec(4, "a").vec(4, "5");
    x.complete();
    const auto scans = all_of<svf::Scan>(svf::parse_xsvf(x.bytes(), "t.xsvf"));
    ASSERT_EQ(scans.size(), 3u);
    EXPECT_EQ(svf::to_hex(scans[0].tdi), "0f");
    EXPECT_EQ(svf::to_hex(scans[1].tdi), "a0");  // 0xf + 1 wraps within the address bits
    EXPECT_EQ(svf::to_hex(scans[2].tdi), "51");
}

struct Refusal {
    const char* name;
    std::string bytes;
    std::uint64_t offset;
    const char* reason;
};

// ctest lists a case by its name, not its bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class XsvfRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(XsvfRefusals, NameTheOffsetAndTheReason) {
    const Refusal& c = GetParam();
    try {
        svf::parse_xsvf(c.bytes, "bad.xsvf");
        FAIL() << "accepted";
    } catch (const svf::ParseError& e) {
        EXPECT_EQ(e.where(), c.offset) << e.what();
        EXPECT_THAT(e.what(), StartsWith("bad.xsvf: byte " + std::to_string(c.offset) + ": "));
        EXPECT_THAT(e.what(), HasSubstr(c.reason));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, XsvfRefusals,
    ::testing::Values(
        Refusal{"UnknownCommand", Xsvf().sir(4, "1").op(0x05).complete().bytes(), 3, "unknown XSVF command 0x05"},
        Refusal{"WaitStateUnsupported", Xsvf().op(0x18).put(1).put(1).be32(1).complete().bytes(), 0, "unsupported XSVF command XWAITSTATE"},
        Refusal{"TrstZ", Xsvf().op(0x1C).put(2).complete().bytes(), 0, "unsupported XTRST Z"},
        Refusal{"NoXcomplete", Xsvf().sir(4, "1").bytes(), 3, "ends without XCOMPLETE"},
        Refusal{"Truncated", Xsvf().sdrsize(32).op(0x09).vec(32, "0").bytes(), 5, "XSDRTDO TDO needs 4 more bytes"},
        Refusal{"OneBitBeyondTheLength", Xsvf().op(0x02).put(4).put(0x1f).complete().bytes(), 0, "1 bit beyond its length of 4"},
        Refusal{"PathStepTheDiagramForbids", Xsvf().state(TapState::dr_capture).complete().bytes(), 0,
                "DRCAPTURE does not follow RESET"},
        Refusal{"PathLeftUnstable", Xsvf().state(TapState::idle).state(TapState::dr_select).sir(1, "1").complete().bytes(),
                2, "not a stable state"},
        Refusal{"NoSuchState", Xsvf().op(0x12).put(16).complete().bytes(), 0, "no TAP state"},
        Refusal{"ContinueWithoutBegin", Xsvf().sdrsize(8).op(0x0D).vec(8, "1").complete().bytes(), 5, "without XSDRB"},
        Refusal{"LongShiftInterrupted", Xsvf().sdrsize(8).op(0x0C).vec(8, "1").sir(1, "1").complete().bytes(), 7,
                "not ended by XSDRE"},
        Refusal{"EndIrOutOfRange", Xsvf().op(0x13).put(2).complete().bytes(), 0, "XENDIR 2"},
        Refusal{"CommentNeverEnds", Xsvf().op(0x16).put('a').bytes(), 0, "XCOMMENT's closing zero byte"},
        Refusal{"MaskOfAnotherLength", Xsvf().sdrsize(8).tdomask("ff").sdrsize(16).sdrtdo("0", "0").complete().bytes(), 12,
                "under an XTDOMASK of 8 bits"},
        Refusal{"SizeBeyond2To31", Xsvf().sdrsize(0x80000000u).complete().bytes(), 0, "beyond 2147483647 bits"},
        Refusal{"VectorLongerThanTheFile", Xsvf().sdrsize(0x7fffffffu).op(0x03).bytes(), 5, "XSDR needs 268435456 more bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
