// Streamed shifts, TMS paths and held clocks seen as register traffic, and the
// cost model against the accesses really made.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "scripted_port.h"
#include "zuzadize.h"

namespace {

using testing_support::Access;
using testing_support::ScriptedPort;
namespace z = zuzadize;

constexpr std::uint16_t kBase = 0x378;

// TAP-move bytes in the order they went out, strobed or by EPP write.
std::vector<std::uint8_t> moves_of(const std::vector<Access>& log) {
    std::vector<std::uint8_t> moves;
    std::uint8_t lines = 0, control = 0;
    for (const Access& a : log) {
        if (a.kind != 'W') continue;
        const int offset = a.port - kBase;
        if (offset == 0) lines = a.value;
        if (offset == 4 && !(control & 0x04)) moves.push_back(a.value);
        if (offset != 2) continue;
        if ((a.value & 0x02) && !(control & 0x02) && (a.value & 0x05) == 0x01) moves.push_back(lines);
        control = a.value;
    }
    return moves;
}

std::vector<std::uint8_t> pattern(std::size_t bytes, unsigned seed) {
    std::vector<std::uint8_t> v(bytes);
    std::uint32_t x = 0x9E3779B9u * (seed + 1);
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return v;
}

// Bits [from, from + n) of `bits`, repacked so that bit `from` is bit 0.
std::vector<std::uint8_t> piece(const std::vector<std::uint8_t>& bits, std::size_t from, std::size_t n) {
    std::vector<std::uint8_t> out((n + 7) / 8, 0);
    for (std::size_t k = 0; k < n; ++k)
        if ((bits[(from + k) / 8] >> ((from + k) % 8)) & 1) out[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
    return out;
}

class StreamTraffic : public ::testing::Test {
protected:
    void SetUp() override {
        port = &testing_support::install_scripted_port();
        z::state.lpt_base = kBase;
        z::state.speed = 3;
        z::state.tap_state = z::kRunTestIdle;
    }
    // The access log of `f`, from a fresh log.
    template <class F>
    std::vector<Access> traffic(F f) {
        port->log.clear();
        f();
        return port->log;
    }
    ScriptedPort* port = nullptr;
};

// A whole shift of scan_io's lengths makes scan_io's traffic, access for
// access, on both paths and in loopback mode or not.
TEST_F(StreamTraffic, OnePieceShiftIsScanIoForItsLengths) {
    for (const bool epp : {false, true}) {
        for (const std::uint16_t bits : {1, 2, 7, 8, 9, 16, 17, 40000, 65535}) {
            for (const std::uint8_t end : {z::kTestLogicReset, z::kRunTestIdle, z::kPauseDr, z::kPauseIr}) {
                SCOPED_TRACE(std::to_string(bits) + " bits to state " + std::to_string(end) + (epp ? ", EPP" : ""));
                z::state.epp_mode = epp;
                z::state.speed = epp ? 0 : 3;
                z::state.loopback_mode = bits % 2 == 0;
                const std::vector<std::uint8_t> tx = pattern(z::scan_byte_count(bits), bits);
                std::vector<std::uint8_t> rx_scan(tx.size()), rx_stream(tx.size());
                z::state.tap_state = z::kPauseIr;
                const auto old = traffic([&] { z::scan_io(true, bits, tx.data(), rx_scan.data(), end, 0); });
                z::state.tap_state = z::kPauseIr;
                const auto streamed = traffic([&] { z::stream_scan(true, bits, tx.data(), rx_stream.data(), end); });
                ASSERT_EQ(streamed, old);
                EXPECT_EQ(rx_stream, rx_scan);
                EXPECT_EQ(z::state.tap_state, end);
            }
        }
    }
}

// Pieces split at byte boundaries make the one-piece traffic exactly; at any
// other split each piece's partial byte costs one length command and one
// short byte more, and the TAP-move bytes stay the same.
TEST_F(StreamTraffic, PiecesMakeTheOnePieceTrafficExceptAtTheirSplits) {
    const struct {
        std::vector<std::uint32_t> pieces;  // the last one closes the shift
        unsigned partial_pieces;  // pieces before the last whose length is not whole bytes
    } cases[] = {
        {{800, 8, 1600, 5}, 0}, {{8, 8}, 0},       {{64, 1}, 0},       {{13, 19, 8}, 2},
        {{1, 1, 1}, 2},         {{7, 4096, 3}, 1}, {{9, 8, 17, 1}, 2},
    };
    for (const auto& c : cases) {
        std::uint32_t total = 0;
        for (std::uint32_t n : c.pieces) total += n;
        SCOPED_TRACE(std::to_string(total) + " bits in " + std::to_string(c.pieces.size()) + " pieces");
        std::vector<std::uint8_t> all = pattern((total + 7) / 8, total);
        // The bits past the end are put on the data lines but never shifted;
        // the pieces carry zeros there.
        if (total % 8) all.back() &= static_cast<std::uint8_t>((1u << (total % 8)) - 1);
        std::vector<std::uint8_t> rx_one(all.size());
        z::state.tap_state = z::kRunTestIdle;
        const auto one = traffic([&] { z::stream_scan(false, total, all.data(), rx_one.data(), z::kPauseIr); });

        z::state.tap_state = z::kRunTestIdle;
        std::vector<std::uint8_t> rx_all;  // the pieces' read-back bits, joined
        std::size_t at = 0;
        const auto pieces = traffic([&] {
            z::stream_begin(false);
            for (std::size_t p = 0; p < c.pieces.size(); ++p) {
                const std::uint32_t n = c.pieces[p];
                const std::vector<std::uint8_t> tx = piece(all, at, n);
                std::vector<std::uint8_t> rx(tx.size(), 0xFF);
                if (p + 1 < c.pieces.size()) {
                    z::stream_continue(n, tx.data(), rx.data());
                    EXPECT_EQ(z::state.tap_state, z::kShiftIr);
                } else {
                    z::stream_end(n, tx.data(), rx.data(), z::kPauseIr);
                }
                // Bits above the piece's end come back 0.
                if (n % 8) EXPECT_EQ(rx.back() >> (n % 8), 0);
                for (std::uint32_t k = 0; k < n; ++k) {
                    if (rx_all.size() * 8 <= at + k) rx_all.push_back(0);
                    rx_all[(at + k) / 8] |= static_cast<std::uint8_t>(((rx[k / 8] >> (k % 8)) & 1) << ((at + k) % 8));
                }
                at += n;
            }
        });
        EXPECT_EQ(rx_all, rx_one);
        EXPECT_EQ(moves_of(pieces), moves_of(one));
        if (c.partial_pieces == 0) {
            ASSERT_EQ(pieces.size(), one.size());
            for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(pieces[i], one[i]) << "access " << i;
        } else {
            // Each partial byte costs its length command, and at most one byte
            // more than the one-piece shift makes.
            const z::LinkPath path = z::current_link_path();
            const std::uint64_t byte = z::stream_piece_accesses(path, 8, true, false);
            const std::uint64_t command = z::stream_piece_accesses(path, 1, true, false) - byte;
            EXPECT_GE(pieces.size(), one.size() + c.partial_pieces * command);
            EXPECT_LE(pieces.size(), one.size() + c.partial_pieces * (command + byte));
        }
    }
}

TEST_F(StreamTraffic, WithoutReadBackNoByteIsReadAndTheSameBytesGoOut) {
    const std::vector<std::uint8_t> tx = pattern(1251, 7);
    std::vector<std::uint8_t> rx(tx.size());
    const auto read = traffic([&] { z::stream_scan(true, 10003, tx.data(), rx.data(), z::kRunTestIdle); });
    z::state.tap_state = z::kRunTestIdle;
    const auto blind = traffic([&] { z::stream_scan(true, 10003, tx.data(), nullptr, z::kRunTestIdle); });
    auto writes_to_data = [](const std::vector<Access>& log) {
        std::vector<std::uint8_t> v;
        for (const Access& a : log)
            if (a.kind == 'W' && a.port == kBase) v.push_back(a.value);
        return v;
    };
    EXPECT_EQ(writes_to_data(blind), writes_to_data(read));
    for (const Access& a : blind) EXPECT_FALSE(a.kind == 'W' && a.port == kBase + 2 && a.value == 0x09);
    EXPECT_LT(blind.size(), read.size() / 2);
}

TEST_F(StreamTraffic, CallsTheTapStateDoesNotAllowAreRefusedBeforeAnyAccess) {
    std::uint8_t buf[4] = {};
    const struct {
        std::uint8_t from;
        void (*call)(std::uint8_t*);
        bool logic;  // std::logic_error rather than std::invalid_argument
    } cases[] = {
        {z::kShiftDr, [](std::uint8_t*) { z::stream_begin(true); }, true},
        {z::kShiftIr, [](std::uint8_t*) { z::stream_begin(true); }, true},
        {z::kRunTestIdle, [](std::uint8_t* b) { z::stream_continue(8, b, b); }, true},
        {z::kPauseDr, [](std::uint8_t* b) { z::stream_end(8, b, b, z::kRunTestIdle); }, true},
        {z::kShiftDr, [](std::uint8_t* b) { z::stream_end(8, b, b, z::kShiftDr); }, false},
        {z::kShiftDr, [](std::uint8_t* b) { z::stream_end(0, b, b, z::kRunTestIdle); }, false},
        {z::kShiftDr, [](std::uint8_t* b) { z::stream_continue(z::kMaxStreamBits + 1, b, b); }, false},
        {z::kRunTestIdle, [](std::uint8_t* b) { z::stream_scan(true, 0, b, b, z::kRunTestIdle); }, false},
        {z::kRunTestIdle, [](std::uint8_t* b) { z::stream_scan(true, 8, b, b, z::kShiftIr); }, false},
        {z::kRunTestIdle, [](std::uint8_t* b) { z::stream_scan(true, 8, b, b, 6); }, false},
        {z::kShiftDr, [](std::uint8_t*) { z::hold_clocks(7); }, true},
        {z::kTapUndetermined, [](std::uint8_t*) { z::hold_clocks(7); }, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        z::state.tap_state = cases[i].from;
        port->log.clear();
        if (cases[i].logic)
            EXPECT_THROW(cases[i].call(buf), std::logic_error);
        else
            EXPECT_THROW(cases[i].call(buf), std::invalid_argument);
        EXPECT_TRUE(port->log.empty());
        EXPECT_EQ(z::state.tap_state, cases[i].from);
    }
}

// --- TMS paths ------------------------------------------------------------------

std::vector<std::uint8_t> packed(std::initializer_list<int> tms) {
    std::vector<std::uint8_t> v((tms.size() + 7) / 8, 0);
    std::size_t k = 0;
    for (int level : tms) {
        if (level) v[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
        ++k;
    }
    return v;
}

TEST_F(StreamTraffic, TmsPathsBecomeMovesHeldInStableStates) {
    const struct {
        const char* what;
        std::uint8_t from;
        std::initializer_list<int> tms;
        std::uint8_t first_tdi;
        std::vector<std::uint8_t> moves;
        std::uint8_t end;
    } cases[] = {
        // Held at the end, in the target: the table's own move.
        {"Run-Test/Idle to Pause-DR", z::kRunTestIdle, {1, 0, 1, 0}, 0, {0x05}, z::kPauseDr},
        // The retry path: the last bit on the exit, held in Pause-DR before Exit2-DR.
        {"Shift-DR, Exit1, Pause, Exit2, Shift-DR", z::kShiftDr, {1, 0, 1, 0}, 1, {0xA1}, z::kShiftDr},
        // Exactly seven clocks need nothing held.
        {"Shift-IR through Update-IR to Shift-DR", z::kShiftIr, {1, 1, 1, 0, 0, 0, 0}, 0, {0x07}, z::kShiftDr},
        {"a reset", z::kPauseIr, {1, 1, 1, 1, 1}, 0, {0x7F}, z::kTestLogicReset},
        // Eight clocks: the hold goes in Run-Test/Idle, the last stable state before the end.
        {"Idle, Idle, then Shift-IR", z::kTestLogicReset, {0, 0, 0, 0, 1, 1, 0, 0}, 0, {0x00, 0x18}, z::kShiftIr},
        {"nothing", z::kPauseDr, {}, 0, {}, z::kPauseDr},
        // Through Update-DR into Run-Test/Idle and on to Pause-IR.
        {"Pause-DR, Update-DR, Idle, Pause-IR", z::kPauseDr, {1, 1, 0, 1, 1, 0, 1, 0}, 0, {0x03, 0x0B}, z::kPauseIr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> tms = packed(c.tms);
        const auto n = static_cast<std::uint32_t>(c.tms.size());
        EXPECT_EQ(z::tms_path_moves(c.from, n, tms.data(), c.first_tdi), c.moves.size());
        z::state.tap_state = c.from;
        const auto log = traffic([&] { z::clock_tms(n, tms.data(), c.first_tdi); });
        EXPECT_EQ(moves_of(log), c.moves);
        EXPECT_EQ(z::state.tap_state, c.end);
    }
}

TEST_F(StreamTraffic, TmsPathsTheMovesCannotExpressAreRefusedBeforeAnyAccess) {
    const struct {
        const char* what;
        std::uint8_t from;
        std::initializer_list<int> tms;
        std::uint8_t first_tdi;
    } cases[] = {
        {"ends in Exit1-DR", z::kRunTestIdle, {1, 0, 1}, 0},
        {"ends in Update-IR", z::kShiftIr, {1, 1}, 0},
        {"nine clocks between two visits of Run-Test/Idle", z::kRunTestIdle, {1, 0, 1, 1, 1, 0, 1, 1, 0}, 0},
        {"one clock in Shift-DR cannot make a move", z::kShiftDr, {0}, 0},
        {"TDI 1 would shift three more bits", z::kShiftDr, {1, 0, 1, 0, 0, 0, 0}, 1},
        {"from the undetermined state", z::kTapUndetermined, {1, 1, 1, 1, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> tms = packed(c.tms);
        const auto n = static_cast<std::uint32_t>(c.tms.size());
        EXPECT_THROW(z::tms_path_moves(c.from, n, tms.data(), c.first_tdi), std::invalid_argument);
        z::state.tap_state = c.from;
        port->log.clear();
        EXPECT_THROW(z::clock_tms(n, tms.data(), c.first_tdi), std::invalid_argument);
        EXPECT_TRUE(port->log.empty());
        EXPECT_EQ(z::state.tap_state, c.from);
    }
    // Seven clocks away is still fine.
    const std::vector<std::uint8_t> ok = packed({1, 0, 1, 1, 0});
    EXPECT_EQ(z::tms_path_moves(z::kRunTestIdle, 5, ok.data()), 1u);
    std::vector<std::uint8_t> longest((z::kMaxTmsPath + 1 + 7) / 8, 0);
    EXPECT_THROW(z::tms_path_moves(z::kRunTestIdle, z::kMaxTmsPath + 1, longest.data()), std::invalid_argument);
    EXPECT_EQ(z::tms_path_moves(z::kRunTestIdle, z::kMaxTmsPath, longest.data()), (z::kMaxTmsPath + 6) / 7);
}

TEST_F(StreamTraffic, HeldClocksAreWholeHoldingMoves) {
    const struct {
        std::uint8_t in;
        std::uint64_t clocks;
        std::size_t moves;
        std::uint8_t byte;
    } cases[] = {{z::kRunTestIdle, 0, 0, 0x00},  {z::kRunTestIdle, 1, 1, 0x00}, {z::kRunTestIdle, 7, 1, 0x00},
                 {z::kRunTestIdle, 8, 2, 0x00},  {z::kPauseDr, 100, 15, 0x00},  {z::kPauseIr, 14, 2, 0x00},
                 {z::kTestLogicReset, 9, 2, 0x7F}};
    for (const auto& c : cases) {
        z::state.tap_state = c.in;
        const auto moves = moves_of(traffic([&] { z::hold_clocks(c.clocks); }));
        EXPECT_EQ(moves, std::vector<std::uint8_t>(c.moves, c.byte)) << c.clocks << " clocks in " << int(c.in);
        EXPECT_EQ(z::state.tap_state, c.in);
    }
}

// --- Cost model ----------------------------------------------------------------

// The model against the accesses counted on a port that answers at once, on
// each of the four shapes of traffic (EPP or handshake, busy wait or not).
TEST_F(StreamTraffic, CostModelCountsTheAccessesMade) {
    const struct {
        bool epp;
        std::uint8_t speed;
        z::LinkPath path;
    } paths[] = {{true, 0, z::kEppLinkPath},
                 {true, 3, z::kHandshakeLinkPath},
                 {true, 2, {true, true}},
                 {false, 1, {false, false}}};
    const std::vector<std::uint8_t> buffer = pattern(1u << 17, 3);
    std::vector<std::uint8_t> rx(buffer.size());
    for (const auto& p : paths) {
        z::state.epp_mode = p.epp;
        z::state.speed = p.speed;
        ASSERT_EQ(z::current_link_path(), p.path);
        for (const std::uint32_t bits : {1u, 2u, 8u, 9u, 15u, 100u, 65537u, 1000000u}) {
            for (const bool read_back : {true, false}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, speed " + std::to_string(p.speed) +
                             (read_back ? "" : ", no read-back"));
                std::uint8_t* out = read_back ? rx.data() : nullptr;
                z::state.tap_state = z::kRunTestIdle;
                EXPECT_EQ(traffic([&] { z::stream_scan(true, bits, buffer.data(), out, z::kPauseDr); }).size(),
                          z::stream_scan_accesses(p.path, bits, read_back));
                z::state.tap_state = z::kShiftDr;
                EXPECT_EQ(traffic([&] { z::stream_continue(bits, buffer.data(), out); }).size(),
                          z::stream_piece_accesses(p.path, bits, read_back, false));
                EXPECT_EQ(traffic([&] { z::stream_end(bits, buffer.data(), out, z::kRunTestIdle); }).size(),
                          z::stream_piece_accesses(p.path, bits, read_back, true));
            }
        }
        for (const std::uint64_t clocks : {0u, 1u, 7u, 1000u}) {
            z::state.tap_state = z::kRunTestIdle;
            EXPECT_EQ(traffic([&] { z::hold_clocks(clocks); }).size(), z::hold_clocks_accesses(p.path, clocks));
        }
        const std::vector<std::uint8_t> retry = packed({1, 0, 1, 0});
        z::state.tap_state = z::kShiftDr;
        EXPECT_EQ(traffic([&] { z::clock_tms(4, retry.data(), 1); }).size(),
                  z::tms_path_accesses(p.path, z::kShiftDr, 4, retry.data(), 1));
        EXPECT_EQ(traffic([&] { z::goto_tap_state(z::kRunTestIdle, 0); }).size(), z::move_accesses(p.path));
    }
    // A million bytes with read-back: 999999 full bytes (8 accesses on the EPP
    // path, 13 on the handshake path), the length command (4 or 6) and the
    // short byte, two moves (2 or 7 each) and the TDO read (2 or 4).
    EXPECT_EQ(z::stream_scan_accesses(z::kEppLinkPath, 8000000, true), 999999u * 8 + 4 + 8 + 2 * 2 + 2);
    EXPECT_EQ(z::stream_scan_accesses(z::kHandshakeLinkPath, 8000000, true), 999999u * 13 + 6 + 13 + 2 * 7 + 4);
}

}  // namespace
