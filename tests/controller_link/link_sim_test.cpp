// The link against the simulated controller and its scan chain: moves, scans
// bit for bit, and the heap left alone.
#include <gtest/gtest.h>

#include <random>

#include "alloc_counter.h"
#include "scan_chain.h"
#include "simulated_backend.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace {

namespace z = zuzadize;
using sim::TapState;

constexpr TapState kFull[6] = {TapState::TestLogicReset, TapState::RunTestIdle, TapState::PauseDr,
                               TapState::PauseIr,        TapState::ShiftDr,     TapState::ShiftIr};

class LinkOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        zeb_io::reset();
        z::reset();
        auto machine = sim::make_standard_machine();
        backend = machine.get();
        zeb_io::select_backend(std::move(machine));
        zeb_io::open_driver();
    }
    void TearDown() override { zeb_io::reset(); }

    sim::PelkoController& controller() { return backend->controller_at(sim::kLpt1Base); }

    // Start-up on LPT 1; the status must come back clean.
    void start(std::int32_t speed_index, bool loopback) {
        z::state.loopback_mode = loopback;
        z::start_controller(1, speed_index);
        ASSERT_EQ(z::take_status(), 0);
        ASSERT_TRUE(z::state.controller_detected);
    }

    sim::SimulatedBackend* backend = nullptr;
};

TEST_F(LinkOnSimulator, EveryTableMoveLandsWhereTheLinkThinks) {
    start(0, false);
    z::tap_move(false, z::kRunTestIdle);
    for (std::uint8_t row = 0; row < 6; ++row) {
        for (std::uint8_t col = 0; col < 6; ++col) {
            z::goto_tap_state(row, 0);
            ASSERT_EQ(controller().tap_state(), kFull[row]);
            const std::uint64_t clocks = controller().clocks();
            z::goto_tap_state(col, 0);
            EXPECT_EQ(controller().clocks() - clocks, 7u) << int(row) << "->" << int(col);
            EXPECT_EQ(controller().tap_state(), kFull[col]) << int(row) << "->" << int(col);
            EXPECT_EQ(z::state.tap_state, col);
        }
    }
}

// Shortest TMS sequence from Test-Logic-Reset to `target` (breadth first).
std::vector<bool> path_from_reset(TapState target) {
    std::vector<std::vector<bool>> path(sim::kTapStateCount);
    std::vector<bool> seen(sim::kTapStateCount, false);
    std::vector<TapState> queue = {TapState::TestLogicReset};
    seen[0] = true;
    for (std::size_t k = 0; k < queue.size(); ++k) {
        for (bool tms : {false, true}) {
            const TapState next = sim::next_tap_state(queue[k], tms);
            const auto i = static_cast<std::size_t>(next);
            if (seen[i]) continue;
            seen[i] = true;
            path[i] = path[static_cast<std::size_t>(queue[k])];
            path[i].push_back(tms);
            queue.push_back(next);
        }
    }
    return path[static_cast<std::size_t>(target)];
}

TEST_F(LinkOnSimulator, FirstMoveFromAnyTapStateEndsWhereTheLinkThinks) {
    // The TAP may stand anywhere when the program starts; walk it to each of
    // the sixteen states by hand before the link's first move.
    auto* chain = dynamic_cast<sim::ScanChain*>(controller().target());
    ASSERT_NE(chain, nullptr);
    for (int s = 0; s < sim::kTapStateCount; ++s) {
        for (std::uint8_t target = 0; target < 6; ++target) {
            z::reset();
            start(0, false);
            chain->power_up();
            for (bool tms : path_from_reset(static_cast<TapState>(s))) chain->clock(tms, false);
            ASSERT_EQ(chain->state(), static_cast<TapState>(s));
            z::goto_tap_state(target, 0);
            EXPECT_EQ(chain->state(), kFull[target]) << sim::tap_state_name(static_cast<TapState>(s));
            EXPECT_EQ(z::state.tap_state, target);
        }
    }
}

struct LoopbackCase {
    std::uint16_t bits;
    bool data_register;
    std::uint16_t start_index;
    std::int32_t speed_index;  // 0: EPP writes; 4: strobed bytes with handshakes
};
void PrintTo(const LoopbackCase& c, std::ostream* os) {
    *os << c.bits << " bits, " << (c.data_register ? "DR" : "IR") << ", from byte " << c.start_index;
}


class LoopbackScan : public LinkOnSimulator, public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(LoopbackScan, ReturnsEverySentBitAndClearsTheRest) {
    const LoopbackCase c = GetParam();
    start(c.speed_index, true);
    z::tap_move(false, z::kRunTestIdle);

    const std::size_t n = z::scan_byte_count(c.bits);
    std::vector<std::uint8_t> tx(c.start_index + n), rx(c.start_index + n, 0xA5);
    std::mt19937 random(c.bits * 31u + c.start_index);
    for (auto& b : tx) b = static_cast<std::uint8_t>(random());
    const unsigned g = c.bits % 8 ? c.bits % 8 : 8;
    const std::uint8_t top_mask = static_cast<std::uint8_t>((1u << g) - 1u);

    z::scan_io(c.data_register, c.bits, tx.data(), rx.data(), z::kRunTestIdle, c.start_index);
    EXPECT_EQ(z::take_status(), 0);
    for (std::size_t i = 0; i + 1 < n; ++i)
        ASSERT_EQ(rx[c.start_index + i], tx[c.start_index + i]) << "byte " << i;
    EXPECT_EQ(rx[c.start_index + n - 1], tx[c.start_index + n - 1] & top_mask) << "last byte";
    for (std::size_t i = 0; i < c.start_index; ++i) EXPECT_EQ(rx[i], 0xA5) << "before start";

    // The same scan with one buffer for both directions.
    std::vector<std::uint8_t> both = tx;
    z::scan_io(c.data_register, c.bits, both.data(), both.data(), z::kRunTestIdle, c.start_index);
    for (std::size_t i = 0; i + 1 < n; ++i) ASSERT_EQ(both[c.start_index + i], tx[c.start_index + i]);
    EXPECT_EQ(both[c.start_index + n - 1], tx[c.start_index + n - 1] & top_mask);
    EXPECT_EQ(controller().tap_state(), TapState::RunTestIdle);
}

std::vector<LoopbackCase> loopback_cases() {
    std::vector<LoopbackCase> cases;
    for (std::uint16_t bits : {1, 2, 7, 8, 9, 15, 16, 17, 40000, 65535})
        for (bool dr : {false, true})
            for (std::uint16_t start : {0, 3}) cases.push_back({bits, dr, start, dr ? 0 : 4});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Lengths, LoopbackScan, ::testing::ValuesIn(loopback_cases()),
                         [](const auto& info) {
                             const LoopbackCase& c = info.param;
                             return std::to_string(c.bits) + (c.data_register ? "_DR" : "_IR") +
                                    "_from" + std::to_string(c.start_index);
                         });

TEST_F(LinkOnSimulator, ScanThroughTheChainOutsideLoopback) {
    start(0, false);
    z::tap_move(false, z::kRunTestIdle);  // 0x3F passes Test-Logic-Reset: IDCODE selected
    auto* chain = dynamic_cast<sim::ScanChain*>(controller().target());
    ASSERT_NE(chain, nullptr);

    // The identification register comes out least significant bit first.
    std::uint8_t tx[4] = {}, rx[4] = {};
    z::scan_io(true, 32, tx, rx, z::kRunTestIdle, 0);
    const std::uint32_t id = rx[0] | rx[1] << 8 | rx[2] << 16 | static_cast<std::uint32_t>(rx[3]) << 24;
    EXPECT_EQ(id, chain->idcode());

    // An instruction scan captures ...01 in its lowest bits; all ones selects
    // the bypass register, a one-clock delay that puts 0 out first.
    std::uint8_t ir_tx[1] = {0x0F}, ir_rx[1] = {};
    z::scan_io(false, 4, ir_tx, ir_rx, z::kRunTestIdle, 0);
    EXPECT_EQ(ir_rx[0] & 0x03, 0x01);
    std::uint8_t by_tx[2] = {0xB7, 0x01}, by_rx[2] = {};
    z::scan_io(true, 9, by_tx, by_rx, z::kRunTestIdle, 0);
    EXPECT_EQ(by_rx[0], static_cast<std::uint8_t>(0xB7 << 1));
    EXPECT_EQ(by_rx[1], 0xB7 >> 7);
}

TEST_F(LinkOnSimulator, ScansThatEndAndStartInTheirShiftState) {
    start(0, false);
    z::tap_move(false, z::kRunTestIdle);
    // Select the chain's 8-bit user register.
    std::uint8_t ir[1] = {0x02}, ir_rx[1] = {};
    z::scan_io(false, 4, ir, ir_rx, z::kRunTestIdle, 0);
    ASSERT_EQ(static_cast<int>(dynamic_cast<sim::ScanChain*>(controller().target())->instruction()), 0x02);

    // Ones in, closing into Shift-DR: the closing move shifts its TDI (the last
    // bit, 1) for all seven clocks. The next scan enters with 0x00: seven TDI-0
    // clocks before its first data bit. The register then holds one 1 and seven
    // 0s, and that is what the second scan reads.
    std::uint8_t ones[1] = {0xFF}, zeros[1] = {0x00}, rx[1] = {};
    z::scan_io(true, 8, ones, rx, z::kShiftDr, 0);
    EXPECT_EQ(controller().tap_state(), TapState::ShiftDr);
    z::scan_io(true, 8, zeros, rx, z::kRunTestIdle, 0);
    EXPECT_EQ(rx[0], 0x01);
}

TEST_F(LinkOnSimulator, EppBytesAreLostWhenThePortIsNotInEppMode) {
    backend->port(sim::kLpt1Base).set_epp_mode(false);
    std::uint8_t tx[16], rx[16];
    for (int i = 0; i < 16; ++i) tx[i] = static_cast<std::uint8_t>(0x11 * i + 3);

    start(0, true);  // speed 0: data bytes go by EPP write, and are lost
    z::tap_move(false, z::kRunTestIdle);
    z::scan_io(false, 128, tx, rx, z::kRunTestIdle, 0);
    EXPECT_GT(backend->port(sim::kLpt1Base).lost_epp_writes(), 0u);
    EXPECT_NE(std::vector<std::uint8_t>(rx, rx + 16), std::vector<std::uint8_t>(tx, tx + 16));

    z::take_status();
    start(4, true);  // speed 3: strobed bytes with handshakes get through
    z::scan_io(false, 128, tx, rx, z::kRunTestIdle, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(rx, rx + 16), std::vector<std::uint8_t>(tx, tx + 16));
}

TEST_F(LinkOnSimulator, TestStationScanMakesNoHeapAllocation) {
    start(0, true);
    z::tap_move(false, z::kRunTestIdle);
    static std::uint8_t tx[5001], rx[5001];
    for (int i = 0; i < 5001; ++i) tx[i] = static_cast<std::uint8_t>(i);
    for (std::int32_t speed_index : {0, 4}) {
        z::state.speed = z::speed_for_index(speed_index);
        alloc_counter::Scope scope;
        z::scan_io(false, 40000, tx, rx, z::kRunTestIdle, 0);
        EXPECT_EQ(scope.count(), 0u) << "speed index " << speed_index;
    }
}

TEST_F(LinkOnSimulator, UnenabledPortRaisesAClearError) {
    z::state.lpt_base = 0x278;  // never enabled
    try {
        z::lpt_read(1);
        FAIL() << "no error raised";
    } catch (const zeb_io::PortError& e) {
        EXPECT_NE(std::string(e.what()).find("0x279"), std::string::npos) << e.what();
    }
}

}  // namespace
