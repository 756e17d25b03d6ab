// The controller model driven by raw register accesses: detection answer,
// command decoding, data shifts and their read-back, TAP moves and the TDO
// bit, the ready/busy handshake timing and the EPP path.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "parallel_port.h"
#include "pelko_controller.h"
#include "raw_host.h"
#include "scan_chain.h"

namespace {

using namespace simtest;
using sim::PelkoController;

// A command byte with only bit 6 set: loopback on, speed 0. Bit 7 is clear, so the zero length
// field is ignored and the next data byte still shifts eight bits.
constexpr std::uint8_t kLoopbackOn = 0x40;

// A controller on a port, with a recording target behind it.
struct Bench {
    explicit Bench(std::vector<bool> tdo_script = {}, sim::PelkoTiming timing = {}, bool epp_mode = true)
        : port(0x378, epp_mode) {
        // The raw pointer is taken before the target is moved into the controller, which owns it
        // from then on. Both pointers stay usable only as long as the controller sits on the port.
        auto t = std::make_unique<RecordingTarget>(std::move(tdo_script));
        target = t.get();
        controller = &port.emplace<PelkoController>(std::move(t), timing);
    }
    sim::ParallelPort port;
    RecordingTarget* target = nullptr;
    PelkoController* controller = nullptr;
    RawHost host{port};
};

// Selects 0x00 before reading, because under the nibble selections status bit 5 carries a captured
// data bit instead of the detection answer.
std::uint8_t detect_bit(RawHost& host) {
    host.w(kControl, 0x00);
    return host.status() & 0x20;
}

TEST(PelkoDetection, StatusBit5ChangesWithEveryCommandStrobeAndNothingElse) {
    Bench b;
    RawHost& host = b.host;
    host.w(kData, 0xBC);
    const auto start = detect_bit(host);
    // Raising and dropping control bit 1 under selection 0x04 strobes the 0xBC on the data lines
    // in as a command. That flips bit 5, so the answer is the change and not a fixed level.
    host.w(kControl, 0x06);
    host.w(kControl, 0x04);
    const auto after_detection = host.status() & 0x20;
    EXPECT_NE(after_detection, start);

    host.data(0x12);
    host.move(0x00);
    host.outputs(0x80);
    host.read_byte();
    EXPECT_EQ(detect_bit(host), after_detection) << "only command strobes answer";

    // A second command strobe flips the bit back to its level at the start.
    host.command(0x38);
    EXPECT_NE(detect_bit(host), after_detection);
}

struct CommandCase {
    std::uint8_t byte;
    std::uint8_t speed;
    bool loopback;
    unsigned next_shift_bits;
};

class PelkoCommand : public ::testing::TestWithParam<CommandCase> {};

// The first 0xFF shows the length set by the command, the second shows that it was used up. For
// 0x80 the target sees 1 clock and then 8 more, 9 in all.
TEST_P(PelkoCommand, DecodesSpeedLoopbackAndLengthOfTheNextDataByteOnly) {
    const CommandCase c = GetParam();
    Bench b;
    b.host.command(c.byte);
    EXPECT_EQ(b.controller->last_command(), c.byte);
    EXPECT_EQ(b.controller->speed(), c.speed);
    EXPECT_EQ(b.controller->loopback(), c.loopback);

    const auto clocks_before = b.target->clocks.size();
    b.host.data(0xFF);
    EXPECT_EQ(b.target->clocks.size() - clocks_before, c.next_shift_bits);
    b.host.data(0xFF);
    EXPECT_EQ(b.target->clocks.size() - clocks_before, c.next_shift_bits + 8) << "back to eight-bit shifts";
}

// Bits 0-2 are the speed and bit 6 is loopback. With bit 7 set, bits 3-5 hold the length minus
// one: 0xF7 has 6 there and gives 7 bits, 0xA9 has 5 and gives 6, 0x90 has 2 and gives 3. With bit
// 7 clear the next shift is eight bits.
INSTANTIATE_TEST_SUITE_P(Table, PelkoCommand,
                         ::testing::Values(CommandCase{0x38, 0, false, 8},  // first set-up command
                                           CommandCase{0x7D, 5, true, 8},   // 0x38 at speed 5, loopback
                                           CommandCase{0xBB, 3, false, 8},  // eight-bit length command
                                           CommandCase{0xBC, 4, false, 8},  // the detection pattern
                                           CommandCase{0x80, 0, false, 1},  // shortest data shift
                                           CommandCase{0xF7, 7, true, 7},   // 7 bits, loopback
                                           CommandCase{0xA9, 1, false, 6},
                                           CommandCase{0x90, 0, false, 3}));

TEST(PelkoDataLength, LengthCommandFollowedByAMoveDoesNotShortenALaterByte) {
    Bench b;
    b.host.command(0x80);
    b.host.move(0x00);
    // Counted after the move so that its seven clocks stay out of the difference. If the length
    // were still pending, the byte below would add 1 clock instead of 8.
    const auto before = b.target->clocks.size();
    b.host.data(0x00);
    EXPECT_EQ(b.target->clocks.size() - before, 8u);
}

TEST(PelkoDataByte, ShiftsLsbFirstWithTmsLowAndCapturesTdoFromBit7Down) {
    for (bool in_scan : {false, true}) {
        SCOPED_TRACE(in_scan ? "inside a scan" : "outside a scan");
        // After the moves (if any) the target answers TDO 1,1,0,1,0,0,0,0: 0x0B.
        const unsigned moves = in_scan ? 2 : 0;
        // Seven filler levels per move are used up by the moves' own clocks, so the first scripted
        // answer meets the first data clock. Inside a scan that is clock 14.
        std::vector<bool> script(7 * moves, false);
        for (bool level : {true, true, false, true, false, false, false, false}) script.push_back(level);
        Bench b(script);
        if (in_scan) {
            b.host.move(kMoveToIdleFromAnywhere);
            b.host.move(kMoveIdleToShiftDr);
        }
        b.host.data(0x96);
        // Must hold before the loop, which indexes the recorded clocks up to 7 * moves + 7.
        ASSERT_EQ(b.target->clocks.size(), 7 * moves + 8);
        for (unsigned i = 0; i < 8; ++i) {
            const auto [tms, tdi] = b.target->clocks[7 * moves + i];
            EXPECT_FALSE(tms) << "TMS on clock " << i;
            EXPECT_EQ(tdi, ((0x96 >> i) & 1) != 0) << "TDI on clock " << i;
        }
        EXPECT_EQ(b.host.read_byte(), 0x0B) << "first captured bit ends in bit 0";
    }
}

// The nibble sits three places up in the status byte. For 0x18 the high nibble 1 reads as 0x08 and
// the low nibble 8 reads as 0x40; the 0x78 mask drops the other status bits.
TEST(PelkoDataByte, NibbleReadsPutCapturedBitsOnStatusBits3To6) {
    Bench b;
    b.host.command(kLoopbackOn);
    b.host.data(0x18);
    b.host.w(kControl, 0x09);
    EXPECT_EQ(b.host.status() & 0x78, 0x08) << "bits 4-7 of 0x18";
    b.host.w(kControl, 0x0D);
    EXPECT_EQ(b.host.status() & 0x78, 0x40) << "bits 0-3 of 0x18";
}

// (k, inside a scan): shifts inside a Shift state take the controller's bulk
// path, shifts elsewhere clock bit by bit; both must agree.
class PelkoPartialByte : public ::testing::TestWithParam<std::tuple<unsigned, bool>> {};

// With k = 3, the low bits 011 of 0x6B land in bits 5-7 and the earlier 0xA5 moves down three
// places to 0x14, so the register reads 0x74. With k = 8 nothing old remains and the second check
// compares 0 with 0.
TEST_P(PelkoPartialByte, CapturedBitsSitInTheTopKBitsAndOlderBitsMoveDown) {
    const auto [k, in_scan] = GetParam();
    Bench b;
    b.host.command(kLoopbackOn);
    // The moves have to come before the length command further down, since a move in between would
    // cancel the short length.
    if (in_scan) {
        b.host.move(kMoveToIdleFromAnywhere);
        b.host.move(kMoveIdleToShiftDr);
        ASSERT_TRUE(b.controller->in_scan());
    }
    // Fills the capture register with a known byte, so that the bits left over after the short
    // shift can be checked.
    b.host.data(0xA5);
    ASSERT_EQ(b.host.read_byte(), 0xA5);

    const std::uint8_t sent = 0x6B;
    // For k = 3 this is 0xD0: bit 7 for a length command, bit 6 to keep loopback on, and 2 in bits
    // 3-5.
    b.host.command(static_cast<std::uint8_t>(0x80 | kLoopbackOn | ((k - 1) << 3)));
    b.host.data(sent);
    const std::uint8_t got = b.host.read_byte();

    const unsigned low_mask = (1u << k) - 1;
    EXPECT_EQ(got >> (8 - k), sent & low_mask) << "the k bits sent, first one in bit 8-k";
    EXPECT_EQ(got & ((1u << (8 - k)) - 1), (0xA5u >> k) & ((1u << (8 - k)) - 1));
}

// Range leaves out its upper end, so the lengths are 1 to 8, each tried outside and inside a scan.
INSTANTIATE_TEST_SUITE_P(Lengths, PelkoPartialByte, ::testing::Combine(::testing::Range(1u, 9u), ::testing::Bool()));

class PelkoTapMove : public ::testing::TestWithParam<std::uint8_t> {};

// One byte drives seven clocks: bits 0-6 give TMS in turn and bit 7 holds TDI for all of them.
// 0x83 clocks TMS as 1,1,0,0,0,0,0 with TDI at 1.
TEST_P(PelkoTapMove, SevenClocksTmsFromBit0UpTdiFromBit7) {
    const std::uint8_t move = GetParam();
    Bench b;
    b.host.move(move);
    ASSERT_EQ(b.target->clocks.size(), 7u);
    for (unsigned i = 0; i < 7; ++i) {
        EXPECT_EQ(b.target->clocks[i].first, ((move >> i) & 1) != 0) << "TMS on clock " << i;
        EXPECT_EQ(b.target->clocks[i].second, (move & 0x80) != 0) << "TDI on clock " << i;
    }
    // The controller follows the TAP state on its own, so its copy has to agree with the state the
    // target reached from the same clocks.
    EXPECT_EQ(b.controller->tap_state(), b.target->state());
}

INSTANTIATE_TEST_SUITE_P(Bytes, PelkoTapMove, ::testing::Values(0x3F, 0x00, 0x90, 0x18, 0x83, 0x7F, 0xAA));

TEST(PelkoTdo, IsTheLevelOnTheFirstClockOfTheLastMove) {
    // TDO is 1 on exactly one clock; two moves then one data byte are clocked.
    struct Case {
        unsigned high_clock;
        bool expected;
    };
    // The first move takes clocks 0-6, the second 7-13 and the data byte 14-21, which makes the 22
    // script entries. Only clock 7 opens the last move. Clock 0 opens the earlier move, whose
    // level is replaced; 6 and 8 are its neighbours, and 14 belongs to the data byte.
    for (const Case c : {Case{7, true}, Case{0, false}, Case{6, false}, Case{8, false}, Case{14, false}}) {
        SCOPED_TRACE(c.high_clock);
        std::vector<bool> script(22, false);
        script[c.high_clock] = true;
        Bench b(script);
        b.host.move(0x00);
        b.host.move(0x00);
        b.host.data(0x00);  // clocks 14..21 do not touch the TDO bit
        EXPECT_EQ(b.host.tdo(), c.expected);
    }
}

TEST(PelkoTdo, InLoopbackIsTheMovesOwnTdiBit) {
    // The target answers 0 throughout, so a 1 can only come from bit 7 of the move. The two moves
    // share their TMS bits and differ in that bit alone.
    Bench b(std::vector<bool>(64, false));
    b.host.command(kLoopbackOn);
    b.host.move(0x83);
    EXPECT_TRUE(b.host.tdo());
    b.host.move(0x03);
    EXPECT_FALSE(b.host.tdo());
}

TEST(PelkoLoopback, ReturnsWhatWasSentWhileStillClockingTheTarget) {
    Bench b(std::vector<bool>{false});  // the target itself only ever answers 0
    b.host.command(kLoopbackOn);
    const std::vector<std::uint8_t> sent{0x00, 0xFF, 0x5A, 0x81};
    const auto rx = b.host.scan(sent, true);
    EXPECT_EQ(std::vector<std::uint8_t>(rx.begin(), rx.end() - 1), sent);
    EXPECT_EQ(rx.back(), 1);
    // A scan costs three moves and eight clocks per byte, here 21 + 32 = 53. The extra last bit
    // adds none, because it travels on the closing move.
    EXPECT_EQ(b.target->clocks.size(), 3u * 7 + 8 * sent.size());
    EXPECT_EQ(b.target->state(), sim::TapState::RunTestIdle);
}

TEST(PelkoOutputs, OutputRegisterTakesTheByteWithoutClockingTheTap) {
    Bench b;
    b.host.outputs(0x80);
    EXPECT_EQ(b.controller->output_register(), 0x80);
    b.host.outputs(0x00);
    EXPECT_EQ(b.controller->output_register(), 0x00);
    EXPECT_TRUE(b.target->clocks.empty());
    EXPECT_EQ(b.controller->commands(), 0u);
}

// A single EPP write does the work of a strobed byte, and the selection decides its meaning. The
// data byte takes clocks 0-7 and the move 0x81 clocks 8-14; its bit 0 shows as TMS on clock 8 and
// its bit 7 comes back as TDO through loopback.
TEST(PelkoEpp, EppWriteIsADataByteUnder0x05AndAMoveUnder0x01) {
    Bench b;
    b.host.command(kLoopbackOn);
    b.host.epp(0x05, 0xC3);
    EXPECT_EQ(b.target->clocks.size(), 8u);
    EXPECT_EQ(b.host.read_byte(), 0xC3);

    b.host.epp(0x01, 0x81);
    EXPECT_EQ(b.target->clocks.size(), 15u);
    EXPECT_TRUE(b.target->clocks[8].first) << "TMS from bit 0 of the move";
    EXPECT_TRUE(b.host.tdo());
    EXPECT_EQ(b.controller->data_bytes(), 1u);
    EXPECT_EQ(b.controller->tap_moves(), 1u);
}

TEST(PelkoEpp, BytesAreLostWhenThePortIsNotInEppMode) {
    Bench b({}, {}, /*epp_mode=*/false);
    b.host.command(kLoopbackOn);
    b.host.epp(0x05, 0xC3);
    b.host.epp(0x01, 0x3F);
    EXPECT_TRUE(b.target->clocks.empty());
    EXPECT_EQ(b.controller->data_bytes() + b.controller->tap_moves(), 0u);
    EXPECT_EQ(b.port.lost_epp_writes(), 2u);
}

// --- Ready and busy ----------------------------------------------------------

class PelkoHandshake : public ::testing::TestWithParam<sim::PelkoTiming> {};

// The values from reads_until are reads spent waiting, so 0 means the first read already had the
// wanted level. The limit of 5000 lies above the longest delay, 1800, so a -1 would mean the level
// never came.
TEST_P(PelkoHandshake, BusyThenReadyCountsAreExact) {
    const sim::PelkoTiming t = GetParam();
    Bench b({}, t);
    RawHost& host = b.host;

    // Idle controller: neither busy nor waiting.
    EXPECT_EQ(host.reads_until(0x00, 0x40, false, 5000), 0);

    host.command(0x38);
    // Busy is waited out first, since ready does not show while busy is up. With delays of 4 and 7
    // this gives 4 here and 7 on the next line.
    EXPECT_EQ(host.reads_until(0x00, 0x40, false, 5000), static_cast<int>(t.busy_reads));
    EXPECT_EQ(host.reads_until(0x05, 0x80, true, 5000), static_cast<int>(t.ready_reads));

    // Every new selection is a new handshake with its own delay.
    EXPECT_EQ(host.reads_until(0x01, 0x80, true, 5000), static_cast<int>(t.ready_reads));

    // A byte strobed in makes the controller busy again, then not ready.
    host.w(kData, 0x00);
    host.w(kControl, 0x03);
    host.w(kControl, 0x01);
    EXPECT_EQ(host.reads_until(0x00, 0x40, false, 5000), static_cast<int>(t.busy_reads));
    EXPECT_EQ(host.reads_until(0x05, 0x80, true, 5000), static_cast<int>(t.ready_reads));
}

TEST_P(PelkoHandshake, ReadyNeverShowsWhileBusy) {
    const sim::PelkoTiming t = GetParam();
    Bench b({}, t);
    b.host.data(0x00);
    b.host.w(kControl, 0x00);
    // Two reads more than both delays together, so the whole change from busy to ready is covered:
    // 13 reads for delays of 4 and 7.
    for (unsigned i = 0; i < t.busy_reads + t.ready_reads + 2; ++i) {
        const std::uint8_t s = b.host.status();
        EXPECT_FALSE((s & 0x40) && (s & 0x80)) << "read " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Delays, PelkoHandshake,
                         ::testing::Values(sim::PelkoTiming{0, 0}, sim::PelkoTiming{3, 0}, sim::PelkoTiming{0, 5},
                                           sim::PelkoTiming{4, 7}, sim::PelkoTiming{1, 1800}));

TEST(PelkoSlowController, StillMovesDataThroughHostPolling) {
    Bench b({}, sim::PelkoTiming{5, 40});
    // The limit has to exceed the 40 reads until ready; 50 is above even the sum of both delays,
    // 45. The timeout count is checked as well as the data because bytes can get through without
    // ready.
    b.host.poll_limit = 50;
    b.host.command(kLoopbackOn);
    const std::vector<std::uint8_t> sent{0x12, 0x34, 0x56};
    const auto rx = b.host.scan(sent);
    EXPECT_EQ(std::vector<std::uint8_t>(rx.begin(), rx.end() - 1), sent);
    EXPECT_EQ(b.host.timeouts, 0);
}

// --- With the real scan chain ------------------------------------------------

TEST(PelkoWithScanChain, ReadsTheChainsIdcodeOutsideLoopback) {
    sim::ParallelPort port(0x378);
    auto& controller = port.emplace<PelkoController>(std::make_unique<sim::ScanChain>(0x1234ABCD));
    RawHost host{port};
    host.command(0xB8);  // eight-bit shifts, loopback off
    // After a TAP reset the IDCODE register is the selected data register, so no instruction has
    // to be loaded first. The zeros only supply clocks, and loopback must be off or they would
    // come back instead.
    const auto rx = host.scan({0, 0, 0, 0});
    // The code arrives least significant bit first, so rx[0] is 0xCD and rx[3] is 0x12. The cast
    // keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
    const std::uint32_t idcode = rx[0] | (rx[1] << 8) | (rx[2] << 16) | (static_cast<std::uint32_t>(rx[3]) << 24);
    EXPECT_EQ(idcode, 0x1234ABCDu);
    EXPECT_EQ(controller.tap_state(), sim::TapState::RunTestIdle);
    EXPECT_EQ(controller.target()->state(), sim::TapState::RunTestIdle);
}

// 0xF5 sets speed 5 and loopback, and the move leaves seven recorded clocks. The empty clock list
// at the end shows that the reset reached the target too.
TEST(PelkoPowerUp, ForgetsSettingsAndResetsTheTarget) {
    Bench b;
    b.host.command(0xF5);
    b.host.move(0x10);
    b.controller->power_up();
    EXPECT_EQ(b.controller->speed(), 0);
    EXPECT_FALSE(b.controller->loopback());
    EXPECT_EQ(b.controller->data_length(), 8);
    EXPECT_EQ(b.controller->tap_state(), sim::TapState::TestLogicReset);
    EXPECT_TRUE(b.target->clocks.empty());
}

}  // namespace
