// TAP moves and scans seen as register traffic: which bytes go out, in which
// order, with which commands.
#include <gtest/gtest.h>

#include <stdexcept>

#include "scripted_port.h"
#include "zuzadize.h"

namespace {

using testing_support::Access;
using testing_support::ScriptedPort;
using testing_support::W;
namespace z = zuzadize;

constexpr std::uint16_t kBase = 0x378;

// What a scripted port saw, decoded into the controller's four write registers.
struct Decoded {
    std::vector<std::uint8_t> commands, data, moves, outputs;
};

Decoded decode(const std::vector<Access>& log) {
    Decoded d;
    std::uint8_t lines = 0, control = 0;
    for (const Access& a : log) {
        if (a.kind != 'W') continue;
        const int offset = a.port - kBase;
        if (offset == 0) lines = a.value;
        if (offset == 4) (control & 0x04 ? d.data : d.moves).push_back(a.value);
        if (offset != 2) continue;
        if ((a.value & 0x02) && !(control & 0x02)) {  // strobe edge
            switch (a.value & 0x05) {
                case 0x04: d.commands.push_back(lines); break;
                case 0x05: d.data.push_back(lines); break;
                case 0x01: d.moves.push_back(lines); break;
                case 0x00: d.outputs.push_back(lines); break;
            }
        }
        control = a.value;
    }
    return d;
}

class ScanTraffic : public ::testing::Test {
protected:
    void SetUp() override {
        port = &testing_support::install_scripted_port();
        z::state.lpt_base = kBase;
        z::state.speed = 3;  // strobed bytes, so every byte shows on the data lines
        z::state.tap_state = z::kRunTestIdle;
        port->default_status = 0x80;
    }
    ScriptedPort* port = nullptr;
    std::uint8_t tx[8192] = {};
    std::uint8_t rx[8192] = {};
};

TEST_F(ScanTraffic, LengthCommandOnlyBeforeAPartialLastByte) {
    const struct {
        std::uint16_t bits;
        bool loopback;
        std::vector<std::uint8_t> commands;
        std::size_t data_bytes;
    } cases[] = {
        {40000, true, {0xF0 + 3}, 5000},  // 4999 full bytes and seven bits
        {40000, false, {0xB0 + 3}, 5000},
        {65535, true, {0xE8 + 3}, 8192},  // 0xA8 with speed and loopback
        {65535, false, {0xA8 + 3}, 8192},
        {9, true, {}, 1},                  // one full byte, last bit on the move
        {1, false, {}, 0},
        {2, false, {0x80 + 3}, 1},
        {8, false, {0xB0 + 3}, 1},
        {16, false, {0xB0 + 3}, 2},
        {17, false, {}, 2},
    };
    for (const auto& c : cases) {
        port->log.clear();
        z::state.loopback_mode = c.loopback;
        z::scan_io(false, c.bits, tx, rx, z::kRunTestIdle, 0);
        const Decoded d = decode(port->log);
        EXPECT_EQ(d.commands, c.commands) << c.bits << " bits";
        EXPECT_EQ(d.data.size(), c.data_bytes) << c.bits << " bits";
        EXPECT_EQ(d.moves.size(), 2u) << "entry and closing move";
        EXPECT_EQ(z::state.tap_state, z::kRunTestIdle);
    }
}

TEST_F(ScanTraffic, ClosingMoveCarriesTheLastBitInBitSeven) {
    const struct {
        std::uint16_t bits;
        std::uint8_t last_byte;
        std::uint8_t move_tdi;
    } cases[] = {{1, 0x01, 0x80}, {1, 0xFE, 0x00}, {8, 0x80, 0x80}, {8, 0x7F, 0x00},
                 {9, 0x01, 0x80}, {3, 0x04, 0x80}, {3, 0xFB, 0x00}};
    for (const auto& c : cases) {
        port->log.clear();
        const std::uint16_t n = z::scan_byte_count(c.bits);
        tx[n - 1] = c.last_byte;
        z::scan_io(true, c.bits, tx, rx, z::kPauseDr, 0);
        const Decoded d = decode(port->log);
        ASSERT_EQ(d.moves.size(), 2u);
        const std::uint8_t from = z::tap_move_table[z::kShiftDr][z::kPauseDr];
        EXPECT_EQ(d.moves[1], from | c.move_tdi) << c.bits << " bits, last byte " << int(c.last_byte);
        // The next scan starts from Pause-DR.
        z::state.tap_state = z::kRunTestIdle;
    }
}

TEST_F(ScanTraffic, EntryAndClosingMovesFollowTheTable) {
    // Enter Shift-IR from Run-Test/Idle and close into Shift-IR itself: seven
    // more shift clocks, then a scan that starts while already in Shift-IR.
    z::scan_io(false, 16, tx, rx, z::kShiftIr, 0);
    z::scan_io(false, 16, tx, rx, z::kRunTestIdle, 0);
    const Decoded d = decode(port->log);
    const std::vector<std::uint8_t> moves = {0x18, 0x00, 0x00, 0x03};
    EXPECT_EQ(d.moves, moves);
}

TEST_F(ScanTraffic, EmptyScanTouchesNothing) {
    z::state.tap_state = z::kPauseIr;
    z::scan_io(true, 0, tx, rx, z::kRunTestIdle, 0);
    EXPECT_TRUE(port->log.empty());
    EXPECT_EQ(z::state.tap_state, z::kPauseIr);
}

TEST_F(ScanTraffic, StatesOutsideTheSixAreRefusedBeforeAnyTraffic) {
    // From every known state and from the undetermined one, with and without
    // bits to shift: the call throws, no register is touched, nothing changes.
    for (std::uint8_t from : {z::kTestLogicReset, z::kShiftDr, z::kTapUndetermined}) {
        for (int bad : {6, 7, 0x80, 0xFF}) {
            SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(bad));
            z::state.tap_state = from;
            const auto target = static_cast<std::uint8_t>(bad);
            EXPECT_THROW(z::goto_tap_state(target, 1), std::invalid_argument);
            EXPECT_THROW(z::tap_move(true, target), std::invalid_argument);
            EXPECT_THROW(z::scan_io(true, 16, tx, rx, target, 0), std::invalid_argument);
            EXPECT_THROW(z::scan_io(false, 0, tx, rx, target, 0), std::invalid_argument);
            EXPECT_TRUE(port->log.empty());
            EXPECT_EQ(z::state.tap_state, from);
        }
    }
}

TEST_F(ScanTraffic, ATapStateWithoutATableRowCountsAsUndetermined) {
    z::state.tap_state = 200;
    z::goto_tap_state(z::kPauseDr, 0);
    z::state.tap_state = z::kTapUndetermined;
    z::goto_tap_state(z::kPauseDr, 0);
    const Decoded d = decode(port->log);
    const std::vector<std::uint8_t> moves = {
        z::kResetMove, z::tap_move_table[z::kRunTestIdle][z::kPauseDr], z::kResetMove,
        z::tap_move_table[z::kRunTestIdle][z::kPauseDr]};
    EXPECT_EQ(d.moves, moves);
}

TEST_F(ScanTraffic, TwoTapResetsInOneProgramRun) {
    z::state.tap_state = z::kTapUndetermined;
    z::tap_move(false, z::kRunTestIdle);
    z::tap_move(false, z::kRunTestIdle);
    const Decoded d = decode(port->log);
    EXPECT_EQ(d.moves, (std::vector<std::uint8_t>{0x3F, 0x00}));
    EXPECT_EQ(d.outputs, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00}));
    // Each move is framed by the four-write output-register sequence.
    const std::vector<Access> frame = {W(0x37A, 0x00), W(0x378, 0x00), W(0x37A, 0x02), W(0x37A, 0x00)};
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), port->log.begin()));
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), port->log.end() - 4));
}

TEST_F(ScanTraffic, HeldOutputBitFramesTheMove) {
    z::tap_move(true, z::kPauseDr);
    const Decoded d = decode(port->log);
    EXPECT_EQ(d.outputs, (std::vector<std::uint8_t>{0x80, 0x00}));
    EXPECT_EQ(z::state.outputs, 0x00);
    EXPECT_EQ(z::state.tap_state, z::kPauseDr);
}

TEST_F(ScanTraffic, FirstMoveToAnotherTargetResetsThenMovesOn) {
    for (std::uint8_t target = 0; target < 6; ++target) {
        port->log.clear();
        z::state.tap_state = z::kTapUndetermined;
        z::goto_tap_state(target, 1);
        const Decoded d = decode(port->log);
        std::vector<std::uint8_t> expected = {z::kResetMove};
        if (target != z::kRunTestIdle)
            expected.push_back(z::tap_move_table[z::kRunTestIdle][target] | 0x80);
        EXPECT_EQ(d.moves, expected) << "target " << int(target);
        EXPECT_EQ(z::state.tap_state, target);
    }
}

TEST_F(ScanTraffic, DiagonalMovesAreNeverSkipped) {
    for (std::uint8_t s = 0; s < 6; ++s) {
        port->log.clear();
        z::state.tap_state = s;
        z::goto_tap_state(s, 0);
        EXPECT_EQ(decode(port->log).moves, (std::vector<std::uint8_t>{z::tap_move_table[s][s]}));
    }
}

TEST_F(ScanTraffic, ByteCountRoundsUp) {
    const struct {
        std::uint16_t bits, bytes;
    } cases[] = {{0, 0}, {1, 1}, {7, 1}, {8, 1}, {9, 2}, {40000, 5000}, {65535, 8192}};
    for (const auto& c : cases) EXPECT_EQ(z::scan_byte_count(c.bits), c.bytes) << c.bits;
}

TEST_F(ScanTraffic, StartIndexWrapsAtSixteenBits) {
    // 16 bits from index 0xFFFF use bytes 0xFFFF and 0x0000 of a 64 KiB buffer.
    std::vector<std::uint8_t> big_tx(65536, 0), big_rx(65536, 0);
    big_tx[0xFFFF] = 0xA5;
    big_tx[0x0000] = 0x3C;
    z::scan_io(true, 16, big_tx.data(), big_rx.data(), z::kRunTestIdle, 0xFFFF);
    const Decoded d = decode(port->log);
    EXPECT_EQ(d.data, (std::vector<std::uint8_t>{0xA5, 0x3C}));
}

}  // namespace
