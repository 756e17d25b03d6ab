// Streamed shifts, TMS paths and held clocks through the simulated controller
// and a simulated board: long registers bit for bit, pieces clock for clock,
// paths checked against the simulator's own state machine, the heap left
// alone and the cost model against the accesses the port saw.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "alloc_counter.h"
#include "board.h"
#include "simulated_backend.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace {

namespace z = zuzadize;
using sim::TapState;

constexpr std::uint64_t kUserOpcode = 0b00100;
constexpr unsigned kIrLength = 5;

// What the board's TAP saw, one entry per clock: TMS in bit 1, TDI in bit 0.
class ClockLog final : public sim::JtagTarget {
public:
    explicit ClockLog(std::unique_ptr<sim::JtagTarget> inner) : inner_(std::move(inner)) {}
    bool clock(bool tms, bool tdi) override {
        if (recording) clocks.push_back(static_cast<std::uint8_t>((tms ? 2 : 0) | (tdi ? 1 : 0)));
        return inner_->clock(tms, tdi);
    }
    TapState state() const override { return inner_->state(); }
    void power_up() override { inner_->power_up(); }
    sim::JtagTarget& inner() { return *inner_; }

    bool recording = false;
    std::vector<std::uint8_t> clocks;

private:
    std::unique_ptr<sim::JtagTarget> inner_;
};

// Bit k of two patterns with no short period.
bool bit_of(std::uint32_t seed, std::uint64_t k) {
    std::uint64_t x = (k + 1) * 0x9E3779B97F4A7C15ull ^ seed;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    return (x >> 29) & 1;
}

class StreamOnSimulator : public ::testing::Test {
protected:
    void TearDown() override { zeb_io::reset(); }

    // A controller on LPT 1 with one device behind it whose user instruction
    // selects a plain register of `length` bits.
    void build(std::size_t length) {
        zeb_io::reset();
        z::reset();
        sim::JtagDevice::Config device;
        device.ir_length = kIrLength;
        device.idcode = 0x4BA00477;
        device.select_register("USERDATA", kUserOpcode, length);
        auto board = std::make_unique<sim::Board>(sim::BoardLayout{{device}, {}});
        board_ = board.get();
        auto log = std::make_unique<ClockLog>(std::move(board));
        log_ = log.get();
        auto machine = sim::make_empty_machine();
        machine->port(sim::kLpt1Base).emplace<sim::PelkoController>(std::move(log));
        backend_ = machine.get();
        zeb_io::select_backend(std::move(machine));
        zeb_io::open_driver();
    }
    void start(std::int32_t speed_index) {
        z::start_controller(1, speed_index);
        ASSERT_EQ(z::take_status(), 0);
        z::tap_move(false, z::kRunTestIdle);
    }
    void select_user_register() {
        std::uint8_t ir[1] = {static_cast<std::uint8_t>(kUserOpcode)}, rx[1];
        z::stream_scan(false, kIrLength, ir, rx, z::kRunTestIdle);
        ASSERT_EQ(device().selected_register(), sim::JtagDevice::DataRegister::plain);
    }
    const sim::JtagDevice& device() const { return board_->device(1); }
    sim::PelkoController& controller() const { return backend_->controller_at(sim::kLpt1Base); }

    sim::Board* board_ = nullptr;
    ClockLog* log_ = nullptr;
    sim::SimulatedBackend* backend_ = nullptr;
};

struct LongCase {
    std::uint32_t bits;
    std::int32_t speed_index;  // 0: EPP writes; 4: strobed bytes with handshakes
};
void PrintTo(const LongCase& c, std::ostream* os) { *os << c.bits << " bits at speed item " << c.speed_index; }

class LongRegister : public StreamOnSimulator, public ::testing::WithParamInterface<LongCase> {};

// Writes pattern `seed_in` through the whole register in pieces of odd sizes
// and checks that the bits read back are pattern `seed_out` (or zeros, for
// seed_out 0), the register's previous content.
void round_trip(std::uint32_t bits, std::uint32_t seed_in, std::uint32_t seed_out) {
    static constexpr std::uint32_t kPieces[] = {4099, 1, 8, 777, 65541, 13};
    std::vector<std::uint8_t> tx((65541 + 7) / 8), rx(tx.size());
    z::stream_begin(true);
    std::uint64_t at = 0;
    for (std::size_t p = 0; at < bits; ++p) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPieces[p % 6], bits - at));
        std::fill(tx.begin(), tx.end(), 0);
        for (std::uint32_t k = 0; k < n; ++k)
            if (bit_of(seed_in, at + k)) tx[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
        if (at + n < bits)
            z::stream_continue(n, tx.data(), rx.data());
        else
            z::stream_end(n, tx.data(), rx.data(), z::kRunTestIdle);
        for (std::uint32_t k = 0; k < n; ++k) {
            const bool expected = seed_out != 0 && bit_of(seed_out, at + k);
            ASSERT_EQ(((rx[k / 8] >> (k % 8)) & 1) != 0, expected) << "bit " << at + k;
        }
        at += n;
    }
}

TEST_P(LongRegister, StreamedShiftGivesBackWhatTheRegisterHolds) {
    const LongCase c = GetParam();
    build(c.bits);
    start(c.speed_index);
    ASSERT_EQ(z::epp_path(), c.speed_index == 0);
    select_user_register();

    round_trip(c.bits, 11, 0);  // cleared at power-up
    const std::vector<std::uint8_t>& cells = *device().plain_register(kUserOpcode);
    std::uint64_t wrong = 0;
    for (std::uint64_t k = 0; k < c.bits; ++k) wrong += cells[k] != bit_of(11, k);
    EXPECT_EQ(wrong, 0u) << "cells latched other than written";

    round_trip(c.bits, 22, 11);
    EXPECT_EQ(z::take_status(), 0);
    EXPECT_EQ(controller().tap_state(), TapState::RunTestIdle);
    EXPECT_EQ(z::state.tap_state, z::kRunTestIdle);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongRegister,
                         ::testing::Values(LongCase{100000, 0}, LongCase{100000, 4}, LongCase{3000000, 0},
                                           LongCase{3000000, 4}),
                         [](const auto& info) {
                             return std::to_string(info.param.bits) + (info.param.speed_index ? "_handshake" : "_epp");
                         });

// The board sees the same clocks, TMS and TDI, whether a shift goes in one
// piece or in pieces of any size.
TEST_F(StreamOnSimulator, PiecesClockTheBoardAsOnePieceDoes) {
    build(64);
    start(0);
    const std::vector<std::uint32_t> pieces = {13, 19, 8, 1000, 1, 3};
    std::uint32_t total = 0;
    for (std::uint32_t n : pieces) total += n;
    std::vector<std::uint8_t> all((total + 7) / 8);
    for (std::uint32_t k = 0; k < total; ++k)
        if (bit_of(5, k)) all[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));

    log_->recording = true;
    z::stream_scan(true, total, all.data(), nullptr, z::kPauseDr);
    const std::vector<std::uint8_t> one = log_->clocks;

    log_->clocks.clear();
    z::goto_tap_state(z::kRunTestIdle, 0);
    log_->clocks.clear();
    z::stream_begin(true);
    std::uint32_t at = 0;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        std::vector<std::uint8_t> tx((pieces[p] + 7) / 8, 0);
        for (std::uint32_t k = 0; k < pieces[p]; ++k)
            if (bit_of(5, at + k)) tx[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
        if (p + 1 < pieces.size())
            z::stream_continue(pieces[p], tx.data(), nullptr);
        else
            z::stream_end(pieces[p], tx.data(), nullptr, z::kPauseDr);
        at += pieces[p];
    }
    // The one-piece shift entered from Run-Test/Idle as well.
    EXPECT_EQ(log_->clocks, one);
    EXPECT_EQ(controller().tap_state(), TapState::PauseDr);
}

TEST_F(StreamOnSimulator, StreamedPiecesMakeNoHeapAllocation) {
    build(8);
    static std::uint8_t tx[8192], rx[8192];
    for (int i = 0; i < 8192; ++i) tx[i] = static_cast<std::uint8_t>(i * 7);
    for (std::int32_t speed_index : {0, 4}) {
        start(speed_index);
        alloc_counter::Scope scope;
        z::stream_begin(true);
        for (int p = 0; p < 20; ++p) z::stream_continue(65533, tx, rx);
        z::stream_end(65533, tx, rx, z::kRunTestIdle);
        EXPECT_EQ(scope.count(), 0u) << "speed item " << speed_index;
    }
}

TEST_F(StreamOnSimulator, CostModelCountsWhatThePortSees) {
    build(8);
    static std::uint8_t tx[12500], rx[12500];
    for (std::int32_t speed_index : {0, 4}) {
        start(speed_index);
        const z::LinkPath path = z::current_link_path();
        sim::ParallelPort& port = backend_->port(sim::kLpt1Base);
        for (const bool read_back : {true, false}) {
            port.reset_counts();
            z::stream_scan(true, 100000, tx, read_back ? rx : nullptr, z::kRunTestIdle);
            EXPECT_EQ(port.reads() + port.writes(), z::stream_scan_accesses(path, 100000, read_back));
        }
        port.reset_counts();
        z::hold_clocks(1000);
        EXPECT_EQ(port.reads() + port.writes(), z::hold_clocks_accesses(path, 1000));
    }
}

// --- TMS paths, against the simulator's state machine -------------------------

constexpr TapState kSix[6] = {TapState::TestLogicReset, TapState::RunTestIdle, TapState::PauseDr,
                              TapState::PauseIr,        TapState::ShiftDr,     TapState::ShiftIr};

bool holds(TapState s, bool tms) {
    return (s == TapState::TestLogicReset && tms) ||
           (!tms && (s == TapState::RunTestIdle || s == TapState::PauseDr || s == TapState::PauseIr));
}

// Random paths from each of the six states: every path the link takes is
// clocked as given, with clocks that hold a stable state put in between, and
// ends where the link thinks.
TEST_F(StreamOnSimulator, TmsPathsAreFollowedClockForClock) {
    build(8);
    start(0);
    std::mt19937 random(1149);
    int taken = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const std::uint8_t from = static_cast<std::uint8_t>(trial % 6);
        const std::uint32_t n = random() % 16;
        std::vector<std::uint8_t> tms(2, 0);
        std::vector<bool> path;
        // Mostly TMS 0 in stable states, so that paths come back to them.
        TapState s = kSix[from];
        for (std::uint32_t k = 0; k < n; ++k) {
            const bool level = random() % 3 == 0;
            path.push_back(level);
            if (level) tms[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
            s = sim::next_tap_state(s, level);
        }
        std::uint32_t moves = 0;
        try {
            moves = z::tms_path_moves(from, n, tms.data());
        } catch (const std::invalid_argument&) {
            continue;
        }
        ++taken;
        z::goto_tap_state(from, 0);
        ASSERT_EQ(controller().tap_state(), kSix[from]);
        log_->recording = true;
        log_->clocks.clear();
        z::clock_tms(n, tms.data());
        log_->recording = false;
        ASSERT_EQ(log_->clocks.size(), 7u * moves);
        // Walk the clocks: each is the path's next clock or holds the state.
        TapState at = kSix[from];
        std::size_t next = 0;
        for (std::size_t j = 0; j < log_->clocks.size(); ++j) {
            const bool level = log_->clocks[j] & 2;
            if (next < path.size() && level == path[next]) {
                ++next;
            } else {
                ASSERT_TRUE(holds(at, level)) << "trial " << trial << ": clock " << j << " in "
                                              << sim::tap_state_name(at);
            }
            at = sim::next_tap_state(at, level);
            if ((j + 1) % 7 == 0) {
                bool tracked = false;
                for (TapState t : kSix) tracked = tracked || t == at;
                ASSERT_TRUE(tracked) << "trial " << trial << ": a move ends in " << sim::tap_state_name(at);
            }
        }
        ASSERT_EQ(next, path.size()) << "trial " << trial;
        ASSERT_EQ(at, s);
        ASSERT_EQ(controller().tap_state(), s);
        ASSERT_EQ(kSix[z::state.tap_state], s);
    }
    EXPECT_GT(taken, 1000);
}

TEST_F(StreamOnSimulator, HeldClocksStayInTheirState) {
    build(8);
    start(0);
    for (std::uint8_t s : {z::kTestLogicReset, z::kRunTestIdle, z::kPauseDr, z::kPauseIr}) {
        z::goto_tap_state(s, 0);
        const std::uint64_t clocks = controller().clocks();
        log_->recording = true;
        log_->clocks.clear();
        z::hold_clocks(20);
        log_->recording = false;
        EXPECT_EQ(controller().clocks() - clocks, 21u);
        EXPECT_EQ(controller().tap_state(), kSix[s]);
        for (std::uint8_t c : log_->clocks) EXPECT_TRUE(holds(kSix[s], c & 2)) << int(s);
    }
}

}  // namespace
