// The chain survey through the link and the simulated controller, against
// boards built from the simulator's IEEE 1149.1 devices: the chain found is
// the board described, every fault gets its own verdict, the bounds hold,
// and the TAPs and the controller are left as promised. Then the parts that
// the simulator cannot reach: the IR split on its own, readings the
// simulated boards never give, and the comparison with --expect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "chain_command.h"
#include "chain_survey.h"
#include "options.h"
#include "scan_chain.h"
#include "station_fixture.h"

namespace station_test {
namespace {

using chain_survey::Device;
using chain_survey::Findings;
using chain_survey::Result;
using pelko_tstr::ChainRun;
using pelko_tstr::ExpectedDevice;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

}  // namespace
}  // namespace station_test

namespace chain_survey {
// Readable devices in failure messages.
void PrintTo(const Device& d, std::ostream* os) {
    char text[48];
    std::snprintf(text, sizeof text, "%s/%d", d.has_idcode ? "" : "bypass", d.ir_length);
    if (d.has_idcode) std::snprintf(text, sizeof text, "0x%08X/%d", static_cast<unsigned>(d.idcode), d.ir_length);
    *os << text;
}
}  // namespace chain_survey

namespace station_test {
namespace {

// The devices a board description says are there.
std::vector<Device> devices_of(const sim::BoardLayout& layout) {
    std::vector<Device> v;
    for (const auto& d : layout.devices)
        v.push_back({d.idcode.has_value(), d.idcode.value_or(0), static_cast<int>(d.ir_length)});
    return v;
}

int ir_sum(const sim::BoardLayout& layout) {
    int n = 0;
    for (const auto& d : layout.devices) n += static_cast<int>(d.ir_length);
    return n;
}

const chain_survey::Check& check(const Findings& f, const std::string& name) {
    for (const auto& c : f.checks)
        if (c.name == name) return c;
    throw std::out_of_range(name);
}

class ChainSurveyTest : public StationTest {
protected:
    // The survey on LPT 1 of the scenario's machine.
    ChainRun survey(const std::string& scenario, int speed_item = 0) {
        zuzadize::reset();
        machine = &use_scenario(scenario);
        window.lines.clear();
        window.messages.clear();
        return pelko_tstr::survey_chain(window, 0, 1, speed_item);
    }
    sim::PelkoController& controller() { return machine->controller_at(sim::kLpt1Base); }
    std::uint64_t accesses() {
        const sim::ParallelPort& p = machine->port(sim::kLpt1Base);
        return p.reads() + p.writes();
    }

    sim::SimulatedBackend* machine = nullptr;
};

// --- Boards read whole ----------------------------------------------------------

TEST_F(ChainSurveyTest, EveryBoardOfTheTableIsFoundAsDescribed) {
    std::string longest;  // 32 devices, 32-bit IRs: both passes at their bound
    for (int i = 0; i < 32; ++i) longest += (i ? "," : "") + std::string("0x0641304") + "13579BDF"[i % 8] + "/32";
    const std::string boards[] = {
        "0x4BA00477/4,0x06413041/5,bypass/8",
        "0x06413041/5",
        "bypass/2",
        "bypass/3,bypass/7,bypass/2",
        "bypass/64,0x4BA00477/33",
        // Captures with more than the 01, still only one way to split them.
        "0x4BA00477/8/0x81,bypass/6/0x3D,0x06413041/4/0x9",
        longest,
    };
    for (const std::string& board : boards) {
        for (int speed_item : {0, 7}) {  // hardware EPP cycles, and the handshake on every byte
            SCOPED_TRACE(board.substr(0, 60) + " at speed item " + std::to_string(speed_item));
            const sim::BoardLayout layout = sim::parse_board_layout(board);
            const ChainRun run = survey("chain:" + board, speed_item);
            ASSERT_TRUE(run.surveyed);
            const Findings& f = run.findings;
            EXPECT_EQ(f.kind, "chain") << f.checks.size();
            EXPECT_TRUE(f.chain_read);
            EXPECT_EQ(f.devices, devices_of(layout));
            EXPECT_EQ(f.bypass_count, static_cast<int>(layout.devices.size()));
            EXPECT_EQ(f.ir_total, ir_sum(layout));
            EXPECT_THAT(f.ir_note, IsEmpty());
            for (const auto& c : f.checks) EXPECT_EQ(c.result, Result::passed) << c.name << ": " << c.detail;
            EXPECT_THAT(window.lines, ElementsAre("Chain survey", "INIT CONTROLLER passed", "EPP mode enabled",
                                                  "TAP RESET passed", "CHAIN SCANS passed"));
        }
    }
}

TEST_F(ChainSurveyTest, TheStandardMachinesOneDeviceChainIsFoundToo) {
    const ChainRun run = survey("healthy");
    EXPECT_EQ(run.findings.kind, "chain");
    EXPECT_THAT(run.findings.devices, ElementsAre(Device{true, sim::ScanChain::kDefaultIdcode, 4}));
}

TEST_F(ChainSurveyTest, TapsEndInTestLogicResetAndTheControllerAsAStartLeavesIt) {
    for (int speed_item : {0, 5}) {
        SCOPED_TRACE(speed_item);
        survey("chain:0x4BA00477/4,0x06413041/5,bypass/8", speed_item);
        const auto& board = dynamic_cast<const sim::Board&>(*controller().target());
        EXPECT_EQ(board.state(), sim::TapState::TestLogicReset);
        EXPECT_EQ(board.device(1).selected_register(), sim::JtagDevice::DataRegister::idcode);
        EXPECT_EQ(zuzadize::state.tap_state, zuzadize::kTestLogicReset);
        EXPECT_FALSE(zuzadize::state.loopback_mode);
        const auto after_survey = std::make_tuple(controller().loopback(), controller().speed(),
                                                  controller().data_length(), controller().output_register());

        zuzadize::reset();
        machine = &use_scenario("chain:0x4BA00477/4,0x06413041/5,bypass/8");
        window.speed = speed_item;
        ASSERT_TRUE(press_start());
        ASSERT_EQ(pelko_tstr_m::pass_count, 5);
        EXPECT_EQ(after_survey, std::make_tuple(controller().loopback(), controller().speed(),
                                                controller().data_length(), controller().output_register()));
        EXPECT_TRUE(std::get<0>(after_survey));
    }
}

// --- Broken chains ------------------------------------------------------------------

TEST_F(ChainSurveyTest, EachFaultOfTheBoardGetsItsOwnVerdict) {
    const std::string board = "0x4BA00477/4,0x06413041/5,bypass/8";
    const struct {
        std::string fault;
        const char* kind;
        const char* failed_check;
        std::size_t devices_read;  // shown in the table
        const char* cause;         // a word of the likely cause
        int speed_item = 0;
    } cases[] = {
        {"tdo-stuck:1", "tdo-stuck-1", "TDO", 0, "TDO open"},
        // On the EPP path a TDO at 0 is first the port's mode (see below).
        {"tdo-stuck:0", "tdo-stuck-0", "TDO", 0, "shorted to ground", 7},
        {"chain-open", "open", "fill", 3, "TDI input of device 3"},
        {"chain-open:1", "open", "fill", 1, "TDI input of device 1"},
        {"chain-flaky", "flaky", "repeat", 3, "loose connection"},
        {"chain-flaky:3", "flaky", "repeat", 3, "loose connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const ChainRun run = survey("chain:" + board + "," + c.fault, c.speed_item);
        const Findings& f = run.findings;
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_FALSE(f.ok());
        EXPECT_FALSE(f.chain_read);
        EXPECT_EQ(check(f, c.failed_check).result, Result::failed);
        EXPECT_EQ(f.devices.size(), c.devices_read);
        ASSERT_FALSE(f.cause.empty());
        EXPECT_THAT(f.cause.back(), HasSubstr(c.cause));
        EXPECT_FALSE(f.evidence.empty());
    }
}

TEST_F(ChainSurveyTest, AnInvalidIdcodeIsReadButFailsItsCheck) {
    const ChainRun run = survey("chain:0x4BA00477/4,0x000000FF/5");
    EXPECT_EQ(run.findings.kind, "invalid-idcode");
    EXPECT_TRUE(run.findings.chain_read);
    EXPECT_THAT(run.findings.devices, ElementsAre(Device{true, 0x4BA00477, 4}, Device{true, 0x000000FF, 5}));
    EXPECT_EQ(check(run.findings, "IDCODEs").result, Result::failed);
    EXPECT_THAT(check(run.findings, "IDCODEs").detail, HasSubstr("position 2 0x000000FF"));
}

// The IDCODE pass reads in 64-bit steps; a run of BYPASS zeros as long as
// the steps read so far is not yet a TDO stuck at 0.
TEST_F(ChainSurveyTest, BypassRunsAroundTheStepBoundariesAreNotTakenForAStuckTdo) {
    const struct {
        int bypass;            // BYPASS devices from position 1
        const char* last;      // then this device, or none
        const char* kind;
        std::size_t devices;   // in the table
    } cases[] = {
        {1, nullptr, "chain", 1},         {31, nullptr, "chain", 31},   {32, nullptr, "chain", 32},
        {31, "0x4BA00477/4", "chain", 32}, {33, nullptr, "too-long", 32}, {63, nullptr, "too-long", 32},
        {64, nullptr, "too-long", 32},    {63, "0x4BA00477/4", "too-long", 32},
    };
    for (const auto& c : cases) {
        std::string board;
        for (int i = 0; i < c.bypass; ++i) board += (i ? "," : "") + std::string("bypass/2");
        if (c.last) board += std::string(",") + c.last;
        for (int speed_item : {0, 7}) {
            SCOPED_TRACE(std::to_string(c.bypass) + " BYPASS devices" + (c.last ? std::string(" and ") + c.last : "") +
                         " at speed item " + std::to_string(speed_item));
            const ChainRun run = survey("chain:" + board, speed_item);
            EXPECT_EQ(run.findings.kind, c.kind);
            EXPECT_EQ(check(run.findings, "TDO").result, Result::passed);
            EXPECT_EQ(run.findings.devices.size(), c.devices);
        }
    }
}

// 0x7F is no manufacturer's code in any bank; an IDCODE equal to a word of
// the fill is still read as a device and fails its check. (Only devices whose
// IDCODEs are the fill's words in the fill's own order, at the chain's end,
// look like the fill itself.)
TEST_F(ChainSurveyTest, TheContinuationCodeFailsTheIdcodeCheckInEveryBankAndAsTheFill) {
    const struct {
        const char* board;
        const char* kind;
        std::vector<Device> devices;
        const char* invalid;  // in the IDCODEs check's detail; nullptr: it passes
    } cases[] = {
        {"0xFFFFFFFF/4,0x00000FFF/4", "invalid-idcode", {{true, 0xFFFFFFFF, 4}, {true, 0x00000FFF, 4}},
         "position 1 0xFFFFFFFF, position 2 0x00000FFF"},
        {"0x4BA00477/4,0x000004FF/5", "invalid-idcode", {{true, 0x4BA00477, 4}, {true, 0x000004FF, 5}},
         "position 2 0x000004FF"},
        {"0x4BA00477/4,0x96C350FF/5", "invalid-idcode", {{true, 0x4BA00477, 4}, {true, 0x96C350FF, 5}},
         "position 2 0x96C350FF"},
        {"0x3A5C60FF/3,bypass/6", "invalid-idcode", {{true, 0x3A5C60FF, 3}, {false, 0, 6}}, "position 1 0x3A5C60FF"},
        {"0x3A5C60FF/4,0x96C350FF/4", "invalid-idcode", {{true, 0x3A5C60FF, 4}, {true, 0x96C350FF, 4}},
         "position 1 0x3A5C60FF, position 2 0x96C350FF"},
        // Codes next to it, in the first and the last bank, are valid.
        {"0x00000FFD/4,0x000000FD/4,0x00000F03/4", "chain",
         {{true, 0x00000FFD, 4}, {true, 0x000000FD, 4}, {true, 0x00000F03, 4}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        const ChainRun run = survey("chain:" + std::string(c.board));
        EXPECT_EQ(run.findings.kind, c.kind);
        EXPECT_TRUE(run.findings.chain_read);
        EXPECT_EQ(run.findings.devices, c.devices);
        EXPECT_EQ(run.findings.bypass_count, static_cast<int>(c.devices.size()));
        EXPECT_THAT(run.findings.ir_note, IsEmpty());
        const chain_survey::Check& ids = check(run.findings, "IDCODEs");
        EXPECT_EQ(ids.result, c.invalid ? Result::failed : Result::passed);
        if (c.invalid) {
            EXPECT_THAT(ids.detail, HasSubstr(c.invalid));
        }
    }
}

// A port not in EPP mode drops the EPP cycle's bytes: TDO seems to read 0
// at speed items 0 to 3, and the survey names the port's mode first, as
// START's analysis does; the handshake path reads the chain.
TEST_F(ChainSurveyTest, TdoAtZeroThroughTheEppCycleNamesThePortsModeFirst) {
    const struct {
        const char* scenario;
        int speed_item;
        const char* kind;
        const char* cause;  // a word of the likely cause
    } cases[] = {
        {"no-epp", 0, "no-epp", "not in EPP mode"},
        {"no-epp", 3, "no-epp", "not in EPP mode"},
        {"no-epp", 4, "chain", nullptr},
        {"no-epp", 7, "chain", nullptr},
        {"chain:0x4BA00477/4,tdo-stuck:0", 0, "no-epp", "If those fail the same way: TDO shorted to ground"},
        {"chain:0x4BA00477/4,tdo-stuck:0", 5, "tdo-stuck-0", "TDO shorted to ground"},
        {"chain:0x4BA00477/4,tdo-stuck:1", 0, "tdo-stuck-1", "TDO open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " at speed item " + std::to_string(c.speed_item));
        const ChainRun run = survey(c.scenario, c.speed_item);
        ASSERT_TRUE(run.surveyed);
        EXPECT_EQ(run.findings.kind, c.kind);
        if (!c.cause) continue;
        EXPECT_EQ(check(run.findings, "TDO").result, Result::failed);
        ASSERT_FALSE(run.findings.cause.empty());
        EXPECT_THAT(run.findings.cause.back(), HasSubstr(c.cause));
    }
}

TEST_F(ChainSurveyTest, AChainLongerThanThirtyTwoDevicesIsNotReadPastTheBound) {
    std::string board;
    for (int i = 0; i < 33; ++i) board += (i ? "," : "") + std::string("bypass/2");
    const ChainRun run = survey("chain:" + board);
    EXPECT_EQ(run.findings.kind, "too-long");
    EXPECT_EQ(run.findings.devices.size(), 32u);
}

TEST_F(ChainSurveyTest, StartUpEndsTheSurveyAsItEndsStart) {
    for (const char* scenario : {"empty", "fennock"}) {
        SCOPED_TRACE(scenario);
        const ChainRun run = survey(scenario);
        EXPECT_FALSE(run.surveyed);
        EXPECT_EQ(run.stopped_at, "start-up");
        const std::vector<std::string> survey_lines = window.lines;
        const std::vector<std::string> survey_messages = window.messages;

        zuzadize::reset();
        window.messages.clear();
        use_scenario(scenario);
        ASSERT_TRUE(press_start());
        // The same lines after the first, the same messages.
        ASSERT_FALSE(survey_lines.empty());
        EXPECT_EQ(survey_lines.front(), "Chain survey");
        EXPECT_EQ(std::vector<std::string>(survey_lines.begin() + 1, survey_lines.end()),
                  std::vector<std::string>(window.lines.begin() + 1, window.lines.end()));
        EXPECT_EQ(survey_messages, window.messages);
    }
    EXPECT_EQ(survey("empty").stop_code, zuzadize::kStatusNothingFound);
    EXPECT_EQ(survey("fennock").stop_code, zuzadize::kStatusFennock);
}

TEST_F(ChainSurveyTest, ATimeOutDuringTheScansStopsTheTrafficAndSaysWhere) {
    // The controller withholds ready in the first scan: the survey's first step.
    const ChainRun run = survey("timeout-timed:1");
    ASSERT_TRUE(run.surveyed);
    EXPECT_EQ(run.findings.kind, "time-out");
    EXPECT_THAT(run.findings.evidence.front(), HasSubstr("the first IDCODE pass"));
    EXPECT_EQ(window.lines.back(), "Pelko TIME OUT");
    EXPECT_EQ(run.stopped_at, "scans");
    EXPECT_EQ(run.stop_code, zuzadize::kStatusTimeout);
}

// --- Cost ---------------------------------------------------------------------------

TEST_F(ChainSurveyTest, AFourDeviceBoardTakesFewerThanFiftyThousandRegisterAccesses) {
    // 50 ms at 1 us per access; the figure for the performance notes is
    // printed with the test's properties.
    for (int speed_item : {0, 4}) {
        const ChainRun run = survey("chain:0x4BA00477/4,0x06413041/5,bypass/8,0x0BA00477/4", speed_item);
        ASSERT_EQ(run.findings.kind, "chain");
        const std::uint64_t n = accesses();
        RecordProperty("accesses_speed_item_" + std::to_string(speed_item), std::to_string(n));
        EXPECT_LT(n, 50000u) << speed_item;
    }
}

TEST_F(ChainSurveyTest, StartMakesTheSameTrafficWhateverBoardIsBehindTheController) {
    std::vector<std::uint64_t> counts;
    for (const char* scenario : {"healthy", "chain:0x4BA00477/4,0x06413041/5,bypass/8,0x0BA00477/4"}) {
        zuzadize::reset();
        machine = &use_scenario(scenario);
        ASSERT_TRUE(press_start());
        ASSERT_EQ(pelko_tstr_m::pass_count, 5);
        counts.push_back(accesses());
    }
    EXPECT_EQ(counts[0], counts[1]);
}

// --- Random boards --------------------------------------------------------------------

struct RandomBoard {
    std::string text;
    sim::BoardLayout layout;
    bool plain_captures = true;  // every capture is 0...01
};

RandomBoard random_board(std::mt19937& rng) {
    RandomBoard b;
    const unsigned n = 1 + rng() % 32;
    b.plain_captures = rng() % 2 == 0;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned ir = 2 + rng() % 31;
        std::string item;
        char text[40];
        if (rng() % 3 == 0) {
            item = "bypass";
        } else {
            std::uint32_t id = static_cast<std::uint32_t>(rng()) | 1u;
            if (chain_survey::invalid_manufacturer(id)) id ^= 0x2;  // a valid manufacturer
            std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(id));
            item = text;
        }
        std::snprintf(text, sizeof text, "/%u", ir);
        item += text;
        if (!b.plain_captures) {
            const std::uint64_t mask = (std::uint64_t{1} << ir) - 1;
            const std::uint64_t capture = (((std::uint64_t{rng()} << 32 | rng()) << 2) | 1) & mask;
            std::snprintf(text, sizeof text, "/0x%llX", static_cast<unsigned long long>(capture));
            item += text;
        }
        b.text += (i ? "," : "") + item;
    }
    b.layout = sim::parse_board_layout(b.text);
    return b;
}

// The captured IR bits of a board, first out first.
std::vector<bool> capture_stream(const sim::BoardLayout& layout) {
    std::vector<bool> bits;
    for (const auto& d : layout.devices)
        for (unsigned k = 0; k < d.ir_length; ++k) bits.push_back((d.ir_capture >> k) & 1u);
    return bits;
}

TEST_F(ChainSurveyTest, RandomBoardsAreFoundExactlyOrTheSurveySaysWhyAnIrLengthIsOpen) {
    int open_lengths = 0;
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        const RandomBoard b = random_board(rng);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + b.text);
        const ChainRun run = survey("chain:" + b.text);
        const Findings& f = run.findings;
        ASSERT_EQ(f.kind, "chain");
        ASSERT_EQ(f.devices.size(), b.layout.devices.size());
        EXPECT_EQ(f.ir_total, ir_sum(b.layout));
        EXPECT_EQ(f.bypass_count, static_cast<int>(b.layout.devices.size()));

        // A length is open exactly where some capture holds a 1, 0 that is not
        // a device's first two bits: a second split is possible then.
        const std::vector<bool> bits = capture_stream(b.layout);
        std::vector<bool> device_start(bits.size(), false);
        std::size_t at = 0;
        for (const auto& d : b.layout.devices) {
            device_start[at] = true;
            at += d.ir_length;
        }
        bool decoy = false;
        for (std::size_t p = 0; p + 1 < bits.size(); ++p) decoy = decoy || (!device_start[p] && bits[p] && !bits[p + 1]);

        bool any_open = false;
        for (std::size_t i = 0; i < f.devices.size(); ++i) {
            const auto& want = b.layout.devices[i];
            EXPECT_EQ(f.devices[i].has_idcode, want.idcode.has_value()) << i + 1;
            EXPECT_EQ(f.devices[i].idcode, want.idcode.value_or(0)) << i + 1;
            if (f.devices[i].ir_length == 0) {
                any_open = true;
                ++open_lengths;
            } else {
                EXPECT_EQ(f.devices[i].ir_length, static_cast<int>(want.ir_length)) << i + 1;
            }
        }
        if (b.plain_captures) {
            EXPECT_FALSE(any_open);
        }
        EXPECT_EQ(any_open, decoy);
        if (any_open) {
            EXPECT_THAT(f.ir_note, HasSubstr("more 01 pairs than there are devices"));
            EXPECT_EQ(check(f, "IR").result, Result::note);
        } else {
            EXPECT_THAT(f.ir_note, IsEmpty());
        }
    }
    // The seeds give both kinds of board.
    EXPECT_GT(open_lengths, 0);
}

// --- The IR split on its own ---------------------------------------------------------

std::vector<bool> bits(const std::string& text) {
    std::vector<bool> v;
    for (char c : text)
        if (c == '0' || c == '1') v.push_back(c == '1');
    return v;
}

TEST(IrSplit, LengthsAreGivenWhereOnlyOneSplitFits) {
    const struct {
        const char* capture;  // first bit out first; spaces for reading only
        int devices;
        std::vector<int> lengths;
        bool fits;
    } cases[] = {
        {"1000 10 10000", 3, {4, 2, 5}, true},
        {"10", 1, {2}, true},
        {"1011 1", 1, {5}, true},             // one device takes everything
        {"10 1010 0", 2, {0, 0}, true},       // 2 + 5 or 4 + 3
        {"1000 10000 10100", 3, {0, 0, 0}, true},  // one pair too many: every length moves
        {"0100", 1, {0}, false},              // no capture begins 1, 0
        {"1010", 3, {0, 0, 0}, false},        // three registers need six bits
        {"1000 1000", 3, {0, 0, 0}, false},
        {"1111 10", 2, {0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capture);
        const chain_survey::IrSplit s = chain_survey::split_ir(bits(c.capture), c.devices);
        EXPECT_EQ(s.fits, c.fits);
        EXPECT_EQ(s.lengths, c.lengths);
    }
}

// --- Readings the simulated boards do not give --------------------------------------

// A pass's bits from a list of pieces, first out first.
struct Stream {
    std::vector<bool> v;
    Stream& word(std::uint32_t w, int n = 32) {
        for (int k = 0; k < n; ++k) v.push_back((w >> k) & 1u);
        return *this;
    }
    Stream& fill(int n) {
        for (int k = 0; k < n; ++k) v.push_back(chain_survey::fill_bit(k));
        return *this;
    }
    Stream& ones(int n) { return bits_of(true, n); }
    Stream& zeros(int n) { return bits_of(false, n); }
    Stream& bits_of(bool b, int n) {
        v.insert(v.end(), static_cast<std::size_t>(n), b);
        return *this;
    }
    chain_survey::PassBits pass(int count) const {
        chain_survey::PassBits p;
        p.count = count;
        for (int k = 0; k < count && k < static_cast<int>(v.size()); ++k)
            if (v[static_cast<std::size_t>(k)]) p.bytes[static_cast<std::size_t>(k / 8)] |= 1u << (k % 8);
        return p;
    }
};

// Two devices with IDCODEs and 4-bit IRs, read as a healthy chain would be.
chain_survey::Reading two_devices() {
    chain_survey::Reading r;
    r.idcode[0] = r.idcode[1] = Stream().word(0x4BA00477).word(0x06413041).fill(64).pass(128);
    r.ir = Stream().word(0b0001, 4).word(0b0001, 4).zeros(1).ones(1100).pass(chain_survey::kPassBits);
    r.bypass = Stream().zeros(2 + chain_survey::kBypassZeros).ones(100).pass(chain_survey::kBypassBits);
    return r;
}

TEST(ChainFindings, AHealthyReadingIsAChain) {
    const Findings f = chain_survey::analyse(two_devices());
    EXPECT_EQ(f.kind, "chain");
    EXPECT_THAT(f.devices, ElementsAre(Device{true, 0x4BA00477, 4}, Device{true, 0x06413041, 4}));
}

TEST(ChainFindings, ReadingsNoSimulatedBoardGivesHaveTheirOwnVerdicts) {
    chain_survey::Reading bypass_three = two_devices();
    bypass_three.bypass = Stream().zeros(3 + chain_survey::kBypassZeros).ones(100).pass(chain_survey::kBypassBits);
    chain_survey::Reading bypass_never = two_devices();
    bypass_never.bypass = Stream().zeros(200).pass(chain_survey::kBypassBits);
    chain_survey::Reading no_marker = two_devices();  // the IR path never entered: TDO stays 1
    no_marker.ir = Stream().ones(1100).pass(chain_survey::kPassBits);
    chain_survey::Reading late_marker = two_devices();
    late_marker.ir = Stream().word(0b0001, 4).ones(1030).zeros(1).ones(40).pass(chain_survey::kPassBits);
    chain_survey::Reading empty = two_devices();
    empty.idcode[0] = empty.idcode[1] = Stream().fill(64).pass(64);
    chain_survey::Reading timed_out = two_devices();
    timed_out.fault_in = chain_survey::Pass::ir_length;

    const struct {
        const char* name;
        const chain_survey::Reading& reading;
        const char* kind;
        const char* evidence;
    } cases[] = {
        {"BYPASS counts three", bypass_three, "count-differs", "the BYPASS count 3"},
        {"BYPASS ones never come", bypass_never, "count-differs", "the BYPASS count none"},
        {"no marker", no_marker, "ir-unreadable", "did not come back"},
        {"marker past the bound", late_marker, "ir-unreadable", "did not come back"},
        {"no device", empty, "empty", "holds no device"},
        {"time-out", timed_out, "time-out", "Time-out in the IR length pass"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Findings f = chain_survey::analyse(c.reading);
        EXPECT_EQ(f.kind, c.kind);
        ASSERT_FALSE(f.evidence.empty());
        EXPECT_THAT(f.evidence.front(), HasSubstr(c.evidence));
        EXPECT_FALSE(f.cause.empty());
    }
}

TEST(ChainFindings, CapturesThatFitNoSplitLeaveTheLengthsOpenWithTheReason) {
    chain_survey::Reading r = two_devices();
    r.ir = Stream().word(0b0011, 4).word(0b0001, 4).zeros(1).ones(1100).pass(chain_survey::kPassBits);
    const Findings f = chain_survey::analyse(r);
    EXPECT_EQ(f.kind, "chain");  // a note, not a broken chain
    EXPECT_EQ(f.ir_total, 8);
    EXPECT_EQ(f.devices[0].ir_length, 0);
    EXPECT_THAT(f.ir_note, HasSubstr("no split of the 8 bits into 2 registers"));
}

// --- --expect ---------------------------------------------------------------------------

TEST(ExpectedChain, PositionByPositionWithBypassAnyAndTheVersionMasked) {
    const std::vector<Device> found = {{true, 0x4BA00477, 4}, {true, 0x16413041, 5}, {false, 0, 8}};
    const auto id = [](std::uint32_t v) { return ExpectedDevice{ExpectedDevice::Kind::idcode, v}; };
    const ExpectedDevice bypass{ExpectedDevice::Kind::bypass, 0};
    const ExpectedDevice any{ExpectedDevice::Kind::any, 0};
    const struct {
        const char* name;
        std::vector<ExpectedDevice> expected;
        bool ignore_version;
        std::vector<std::string> differences;
    } cases[] = {
        {"exact", {id(0x4BA00477), id(0x16413041), bypass}, false, {}},
        {"any", {any, any, any}, false, {}},
        {"version masked", {id(0x4BA00477), id(0x06413041), bypass}, true, {}},
        {"version differs", {id(0x4BA00477), id(0x06413041), bypass},
         false, {"position 2: expected 0x06413041 (STMicroelectronics), found 0x16413041 (STMicroelectronics)"}},
        {"a device where bypass was expected", {bypass, any, any}, false,
         {"position 1: expected bypass, found 0x4BA00477 (ARM Ltd)"}},
        {"bypass where an IDCODE was expected", {any, any, id(0x4BA00477)}, true,
         {"position 3: expected 0x4BA00477 (ARM Ltd), found bypass"}},
        {"one more expected", {any, any, any, id(0x4BA00477)}, false,
         {"position 4: expected 0x4BA00477 (ARM Ltd), found no device"}},
        {"one fewer expected", {any, any}, false, {"position 3: expected no device, found bypass"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pelko_tstr::ExpectOutcome o = pelko_tstr::compare_expected(found, c.expected, c.ignore_version);
        EXPECT_EQ(o.differences, c.differences);
        EXPECT_EQ(o.matches, c.differences.empty());
    }
}

}  // namespace
}  // namespace station_test
