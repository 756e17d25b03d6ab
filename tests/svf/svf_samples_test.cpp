// Real files written by vendor tools (../shared/svf-samples beside the
// project, see its SOURCES.md; read from there, never copied): every one is
// read without an error, and a few facts seen in each file hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "svf.h"
#include "svf_test_support.h"

namespace {

namespace fs = std::filesystem;
using svf::TapState;
using svf_test::all_of;

const fs::path kSamples = SVF_SAMPLES;

// The first scan that compares TDO: its expected value and mask in hex.
std::pair<std::string, std::string> first_check(const svf::Program& p) {
    for (const svf::Scan& s : all_of<svf::Scan>(p))
        if (s.tdo) return {svf::to_hex(*s.tdo), svf::to_hex(s.mask)};
    return {"-", "-"};
}

struct Sample {
    const char* file;
    const char* first_tdo;  // "-": the file compares nothing
    const char* first_mask;
    std::function<void(const svf::Program&)> more;
};

void ends_of_scans_switch_to_pauses(const svf::Program& p) {
    const auto scans = all_of<svf::Scan>(p);
    EXPECT_EQ(scans.front().end_state, TapState::ir_pause);  // ENDIR IRPAUSE before the first SIR
    EXPECT_TRUE(std::any_of(scans.begin(), scans.end(), [](const svf::Scan& s) { return s.end_state == TapState::dr_pause; }));
    const auto waits = all_of<svf::RunTest>(p);
    EXPECT_EQ(waits.front().tck_count, 5u);  // RUNTEST IDLE 5 TCK
}

void atmisp(const svf::Program& p) {
    // RUNTEST 50021E-6 SEC, and a TDO given on a tab-indented line.
    const auto waits = all_of<svf::RunTest>(p);
    EXPECT_EQ(waits.front().min_seconds, 50021e-6);
    EXPECT_FALSE(waits.front().tck_count);
    // Later checks give TDO without MASK; at an unchanged length the mask carries over.
    const auto scans = all_of<svf::Scan>(p);
    const auto checked = std::count_if(scans.begin(), scans.end(), [](const svf::Scan& s) { return s.tdo.has_value(); });
    EXPECT_GT(checked, 200);
}

void cse_selftest(const svf::Program& p) {
    // RUNTEST DRPAUSE 20 TCK, then a bare RUNTEST that keeps the last RUNTEST's state, not the scan's.
    const auto waits = all_of<svf::RunTest>(p);
    EXPECT_TRUE(std::any_of(waits.begin(), waits.end(), [](const svf::RunTest& r) {
        return r.run_state == TapState::dr_pause && r.tck_count == 20u && r.end_state == TapState::dr_pause;
    }));
    // STATE IREXIT2 IRUPDATE DRSELECT DRCAPTURE DREXIT1 DRPAUSE after an IR scan ending in IRPAUSE.
    const auto moves = all_of<svf::StateMove>(p);
    EXPECT_TRUE(std::any_of(moves.begin(), moves.end(), [](const svf::StateMove& m) {
        return m.path.size() == 6 && m.path.front() == TapState::ir_exit2 && m.target == TapState::dr_pause;
    }));
}

void bitstream(const svf::Program& p) {
    const auto scans = all_of<svf::Scan>(p);
    EXPECT_TRUE(std::any_of(scans.begin(), scans.end(), [](const svf::Scan& s) { return s.tdi.length == 2724896u; }));
    EXPECT_EQ(scans.front().tdi.length, 6u);  // SIR 6 TDI (09) SMASK (3f)
}

void long_shift_in_pieces(const svf::Program& p) {
    // XSDRB, XSDRC..., XSDRE: the pieces of one long shift in Shift-DR.
    const auto scans = all_of<svf::Scan>(p);
    std::uint64_t bits = 0;
    bool in = false, seen = false;
    for (const svf::Scan& s : scans) {
        if (s.piece == svf::Piece::first) in = true;
        if (in) bits += s.tdi.length;
        if (s.piece == svf::Piece::last && in) {
            in = false;
            seen = true;
            break;
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_GT(bits, 1000000u);
}

void retried(const svf::Program& p) {
    // XREPEAT 32 at the start; the file has bytes after XCOMPLETE.
    const auto scans = all_of<svf::Scan>(p);
    EXPECT_TRUE(std::any_of(scans.begin(), scans.end(), [](const svf::Scan& s) { return s.retries == 32u; }));
}

// ctest lists a case by its name, not its bytes.
void PrintTo(const Sample& c, std::ostream* os) { *os << c.file; }

class VendorFiles : public ::testing::TestWithParam<Sample> {};

TEST_P(VendorFiles, ReadWithTheirFacts) {
    if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no sample folder at " << kSamples.string();
    const Sample& c = GetParam();
    const svf::Program p = svf::read_file((kSamples / c.file).string());
    EXPECT_GT(p.statements.size(), 0u);
    const auto [tdo, mask] = first_check(p);
    EXPECT_EQ(tdo, c.first_tdo);
    if (tdo != "-") {
        EXPECT_EQ(mask, c.first_mask);
    }
    if (c.more) c.more(p);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, VendorFiles,
    ::testing::Values(
        Sample{"atf1502-erase.svf", "0150203f", "ffffffff", atmisp},
        Sample{"atf1504-blankchk.svf", "0150403f", "ffffffff", atmisp},
        Sample{"atf1504-erase.svf", "0150403f", "ffffffff", atmisp},
        Sample{"atf1508-erase.svf", "0150803f", "ffffffff", atmisp},
        Sample{"atf150x-leds.svf", "0150203f", "ffffffff", {}},
        Sample{"bb-v2-jtagkey-vhdl.svf", "f6e1f093", "0fff8fff", cse_selftest},
        Sample{"bb-v2-ktlink.svf", "f6e1f093", "0fff8fff", cse_selftest},
        Sample{"bb-v3-jtagkey.svf", "f6e1f093", "0fff8fff", cse_selftest},
        Sample{"bb-v3-selftest-stub.svf", "-", "-", {}},
        Sample{"bb-v3-selftest.svf", "f6e1f093", "0fff8fff", cse_selftest},
        Sample{"bb-v4-selftest.svf", "f6e5f093", "0fff8fff", cse_selftest},
        Sample{"blinker2-xc6slx9.svf", "f4001093", "0fffffff", bitstream},
        Sample{"vs-a2f200-erase.svf", "05a131cf", "0dffffff", ends_of_scans_switch_to_pauses},
        Sample{"vs-a2f200-program.svf", "05a131cf", "0dffffff", ends_of_scans_switch_to_pauses},
        Sample{"vs-xc9536xl.svf", "-", "-", {}},
        Sample{"blinker2-xc6slx9-x.xsvf", "f4001093", "0fffffff", long_shift_in_pieces},
        // Two devices: the bypassed one's bit comes first, so the IDCODE is shifted by one.
        Sample{"s3blink-x.xsvf", "1e2828126", "01ffffffe", long_shift_in_pieces},
        Sample{"rgb2hdmi-bbc3-x.xsvf", "f9604093", "0fffffff", retried},
        Sample{"rgb2hdmi-blank-x.xsvf", "f9604093", "0fffffff", retried},
        Sample{"rgb2hdmi-rgb71-x.xsvf", "f9604093", "0fffffff", retried}),
    [](const auto& info) {
        std::string n = info.param.file;
        std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return n;
    });

// Every file of the folder, whatever its name, is read without an error
// (a file added later is covered too).
TEST(VendorFiles, EveryFileOfTheFolderReads) {
    if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no sample folder at " << kSamples.string();
    int read = 0;
    for (const auto& e : fs::directory_iterator(kSamples)) {
        const std::string ext = e.path().extension().string();
        if (ext != ".svf" && ext != ".xsvf") continue;
        EXPECT_NO_THROW(svf::read_file(e.path().string())) << e.path().string();
        ++read;
    }
    EXPECT_GT(read, 0);
}

}  // namespace
