// Each injectable fault of the controller, seen from raw register traffic:
// which handshakes lose ready, which captured bits come back wrong, when the
// controller disappears, and that the healthy parts keep working around them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "parallel_port.h"
#include "pelko_controller.h"
#include "raw_host.h"
#include "scan_chain.h"

namespace {

using namespace simtest;
using sim::PelkoController;
using sim::PelkoFaults;

// Loopback makes the expected bytes independent of the chain's contents, while the real chain
// still goes through the TAP states that scans are counted by. The constructor body may use host
// although it is declared further down, because members are initialised before the body runs.
struct LoopbackBench {
    LoopbackBench() : port(0x378) {
        controller = &port.emplace<PelkoController>(std::make_unique<sim::ScanChain>());
        host.command(0xF8);  // eight-bit shifts, loopback
    }
    // Runs one scan of `bytes` (plus a final bit 1) and answers it with the
    // number of handshakes that timed out during it.
    std::pair<std::vector<std::uint8_t>, int> scan(const std::vector<std::uint8_t>& bytes) {
        // The host's timeout count keeps growing over its lifetime, so a scan's share is the
        // difference.
        const int before = host.timeouts;
        auto rx = host.scan(bytes, true);
        return {rx, host.timeouts - before};
    }
    sim::ParallelPort port;
    PelkoController* controller = nullptr;
    RawHost host{port, 40};
};

const std::vector<std::uint8_t> kPattern{0x5A, 0xC3, 0x0F, 0x99};
// What a healthy loopback scan of kPattern returns: the four bytes, then the final bit as an entry
// of its own.
std::vector<std::uint8_t> pattern_with_last_bit() {
    auto v = kPattern;
    v.push_back(1);
    return v;
}

// --- No ready answer ---------------------------------------------------------

class NoReadyFromTransfer : public ::testing::TestWithParam<int> {};

// Transfers count from 1 when the fault is armed. Round i makes transfer 2i + 1 with the data byte
// and 2i + 2 with the read-back, 12 in all. For n = 7 the first timeout falls on the data byte of
// round 3, and each later transfer times out too.
TEST_P(NoReadyFromTransfer, EveryHandshakeFromTheNthOnTimesOutButBytesStillGoThrough) {
    const int n = GetParam();
    LoopbackBench b;
    PelkoFaults f;
    f.no_ready_from_transfer = static_cast<std::uint64_t>(n);
    b.controller->arm(f);

    // Transfers alternate: a data byte, then its read-back.
    std::vector<bool> timed_out;
    for (int i = 0; i < 6; ++i) {
        const int before = b.host.timeouts;
        b.host.data(static_cast<std::uint8_t>(0x30 + i));
        timed_out.push_back(b.host.timeouts != before);
        const int before_read = b.host.timeouts;
        EXPECT_EQ(b.host.read_byte(), 0x30 + i) << "the byte is taken even without ready";
        timed_out.push_back(b.host.timeouts != before_read);
    }
    // The vector starts at 0 and transfers at 1, hence the shift by one.
    for (int t = 1; t <= 12; ++t) EXPECT_EQ(timed_out[t - 1], t >= n) << "transfer " << t;
}

INSTANTIATE_TEST_SUITE_P(N, NoReadyFromTransfer, ::testing::Values(1, 2, 7, 12));

class NoReadyInScan : public ::testing::TestWithParam<int> {};

// The opening moves finish their handshakes before the scan begins and are not hit. The closing
// move still starts in the Shift state, so it is, which gives 4 + 4 + 1 = 9.
TEST_P(NoReadyInScan, OnlyTheHandshakesInsideThatScanTimeOut) {
    const int s = GetParam();
    LoopbackBench b;
    PelkoFaults f;
    f.no_ready_in_scan = static_cast<std::uint32_t>(s);
    b.controller->arm(f);

    for (int scan = 1; scan <= 3; ++scan) {
        const auto [rx, timeouts] = b.scan(kPattern);
        // Inside a scan: four data bytes, four reads and the closing move.
        EXPECT_EQ(timeouts, scan == s ? 9 : 0) << "scan " << scan;
        EXPECT_EQ(rx, pattern_with_last_bit()) << "scan " << scan;
    }
    EXPECT_EQ(b.controller->scans(), 3u);
}

INSTANTIATE_TEST_SUITE_P(S, NoReadyInScan, ::testing::Values(1, 2, 3));

// The two scans before arm() do not count, so the fault hits the third scan of the test and spares
// the fourth.
TEST(NoReadyInScanCounting, ScansAreCountedFromWhenTheFaultIsArmed) {
    LoopbackBench b;
    b.scan(kPattern);
    b.scan(kPattern);
    PelkoFaults f;
    f.no_ready_in_scan = 1;
    b.controller->arm(f);
    EXPECT_EQ(b.scan(kPattern).second, 9);
    EXPECT_EQ(b.scan(kPattern).second, 0);

    b.controller->arm({});
    EXPECT_EQ(b.scan(kPattern).second, 0) << "arm({}) disarms";
}

TEST(NoReadyInScanCounting, AScanBeginsOnlyWhenAMoveEntersAShiftState) {
    LoopbackBench b;
    PelkoFaults f;
    f.no_ready_in_scan = 2;
    b.controller->arm(f);
    b.host.move(kMoveToIdleFromAnywhere);
    b.host.move(kMoveIdleToShiftIr);  // scan 1
    b.host.move(0x00);                // seven more shift clocks: still scan 1
    // TMS runs 1,1,1,0,0,0,0: Exit1-IR, Update-IR, Select-DR-Scan, Capture-DR, then Shift-DR for
    // the rest. The state is a Shift state both before and after the move, so comparing only the
    // two ends would miss the new scan.
    b.host.move(0x07);                // Shift-IR to Shift-DR: leaves, then scan 2
    EXPECT_EQ(b.controller->scans(), 2u);
    EXPECT_TRUE(b.controller->in_scan());
    // Taken after the moves, so that only the handshake of the one data byte inside scan 2 is
    // counted.
    const int before = b.host.timeouts;
    b.host.data(0x00);
    EXPECT_EQ(b.host.timeouts - before, 1);
}

// --- Busy --------------------------------------------------------------------

TEST(BusyStuck, BusyNeverClearsWhileTransfersStillWork) {
    LoopbackBench b;
    PelkoFaults f;
    f.busy_stuck = true;
    b.controller->arm(f);
    EXPECT_EQ(b.host.reads_until(0x00, 0x40, false, 3000), -1);
    // The transfers complete without a timeout although busy stays up, so their handshakes do not
    // depend on busy clearing.
    const auto [rx, timeouts] = b.scan(kPattern);
    EXPECT_EQ(rx, pattern_with_last_bit());
    EXPECT_EQ(timeouts, 0);
}

// --- Disappearing controller -------------------------------------------------

struct VanishCase {
    const char* name;
    // A limit of 0 switches that kind of limit off, so each case below sets just one of the two.
    std::uint64_t after_accesses;
    std::uint64_t after_transfers;
    // Host traffic that uses up the allowance exactly, and what of it the
    // controller still took in.
    std::function<void(RawHost&)> use_up;
    std::uint64_t commands_taken;
    std::uint64_t transfers_taken;
};
// Lets GoogleTest print the case name instead of the raw bytes of the struct. It is found through
// the argument's type and so has to stay in the same namespace.
void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }


class Vanish : public ::testing::TestWithParam<VanishCase> {};

TEST_P(Vanish, AfterTheLimitThePortReadsAsIfNothingWereAttached) {
    const VanishCase& c = GetParam();
    LoopbackBench b;
    PelkoFaults f;
    f.vanish_after_accesses = c.after_accesses;
    f.vanish_after_transfers = c.after_transfers;
    b.controller->arm(f);

    // The bench constructor has already sent a command, so commands are compared as a difference.
    // It made no transfers, so those are checked as a plain total.
    const auto commands_before = b.controller->commands();
    c.use_up(b.host);
    EXPECT_EQ(b.controller->commands() - commands_before, c.commands_taken) << "the allowance itself is served";
    EXPECT_EQ(b.controller->transfers(), c.transfers_taken);
    // The totals once the allowance is spent. The command, the EPP byte and the strobed byte sent
    // below must leave them as they are, whichever way they arrive.
    const auto commands = b.controller->commands();
    const auto data_bytes = b.controller->data_bytes();

    EXPECT_EQ(b.host.status(), sim::kNothingAttachedStatus);
    EXPECT_TRUE(b.controller->vanished());
    b.host.command(0x38);
    b.host.epp(0x05, 0x00);
    b.host.data(0x00);
    EXPECT_EQ(b.controller->commands(), commands);
    EXPECT_EQ(b.controller->data_bytes(), data_bytes);
    EXPECT_EQ(b.host.status(), sim::kNothingAttachedStatus);

    b.controller->power_up();
    EXPECT_FALSE(b.controller->vanished()) << "power-up brings it back";
}

// The allowance starts when the fault is armed, so the bench's own set-up command uses none of it.
// One command costs exactly four port accesses, which is why a limit of 4 still lets it be taken.
// A data byte, a full read-back and a move count as one transfer each.
INSTANTIATE_TEST_SUITE_P(
    Limits, Vanish,
    ::testing::Values(VanishCase{"FourAccesses", 4, 0, [](RawHost& h) { h.command(0x38); }, 1, 0},
                      VanishCase{"OneAccess", 1, 0, [](RawHost& h) { h.w(kData, 0x00); }, 0, 0},
                      VanishCase{"OneTransfer", 0, 1, [](RawHost& h) { h.data(0x11); }, 0, 1},
                      VanishCase{"ThreeTransfers", 0, 3,
                                 [](RawHost& h) {
                                     h.data(0x11);
                                     h.read_byte();
                                     h.move(0x00);
                                 },
                                 0, 3},
                      // The transfer is counted as the host selects the high
                      // nibble; the nibble read itself finds nothing there.
                      VanishCase{"TwoTransfersEndingInARead", 0, 2,
                                 [](RawHost& h) {
                                     h.data(0x11);
                                     h.handshake(0x00);
                                     // Selecting the high nibble is the second transfer and spends
                                     // the allowance, so the case ends before any nibble is read.
                                     h.w(kControl, 0x09);
                                 },
                                 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Wrong captured bits -------------------------------------------------------

struct FlipCase {
    const char* name;
    PelkoFaults faults;
    // Expected damage in scan 2 of three: XOR masks over the four bytes and
    // the final bit.
    std::vector<std::uint8_t> damage;
};
void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.name; }


class CapturedBitFlips : public ::testing::TestWithParam<FlipCase> {};

TEST_P(CapturedBitFlips, OnlyTheNamedBitsOfTheNamedScanComeBackWrong) {
    const FlipCase& c = GetParam();
    LoopbackBench b;
    b.controller->arm(c.faults);
    for (int scan = 1; scan <= 3; ++scan) {
        auto expected = pattern_with_last_bit();
        if (scan == 2) {
            for (std::size_t i = 0; i < expected.size(); ++i) expected[i] ^= c.damage[i];
        }
        EXPECT_EQ(b.scan(kPattern).first, expected) << "scan " << scan;
    }
}

// Scans count from 1, bytes and bits from 0. Bit 10 is bit 2 of byte 1, mask 0x04, and bit 32 is
// the final bit after the four bytes. In the unsorted case bits 0 and 7 give 0x81 and bit 30 gives
// 0x40 in byte 3; the flip named twice is applied once and does not cancel itself. Scan 4 is never
// run and bit 33 does not exist, so those two cases expect no damage.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapturedBitFlips,
    ::testing::Values(FlipCase{"ByteIndex", PelkoFaults{}.flip_byte(2, 1), {0, 0x01, 0, 0, 0}},
                      FlipCase{"BitOfByte", PelkoFaults{}.flip_byte(2, 3, 7), {0, 0, 0, 0x80, 0}},
                      FlipCase{"BitIndex", PelkoFaults{}.flip_bit(2, 10), {0, 0x04, 0, 0, 0}},
                      FlipCase{"FinalBitOnTheClosingMove", PelkoFaults{}.flip_bit(2, 32), {0, 0, 0, 0, 1}},
                      FlipCase{"SeveralUnsortedWithDuplicate",
                               PelkoFaults{}.flip_bit(2, 30).flip_byte(2, 2, 4).flip_bit(2, 0).flip_byte(2, 2, 4).flip_bit(2, 7),
                               {0x81, 0, 0x10, 0x40, 0}},
                      FlipCase{"OtherScanOnly", PelkoFaults{}.flip_byte(4, 0), {0, 0, 0, 0, 0}},
                      FlipCase{"BeyondTheScan", PelkoFaults{}.flip_bit(2, 33), {0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

class StuckScanPath : public ::testing::TestWithParam<PelkoFaults::Stuck> {};

// The stuck level wins over loopback: the pattern goes out as usual, yet each byte comes back as
// 0x00 or 0xFF.
TEST_P(StuckScanPath, EveryCapturedBitAndTheTdoBitReadTheStuckLevel) {
    LoopbackBench b;
    PelkoFaults f;
    f.scan_path_stuck = GetParam();
    b.controller->arm(f);
    const bool high = GetParam() == PelkoFaults::Stuck::High;
    const auto rx = b.scan(kPattern).first;
    for (std::size_t i = 0; i < kPattern.size(); ++i) EXPECT_EQ(rx[i], high ? 0xFF : 0x00) << "byte " << i;
    EXPECT_EQ(rx.back(), high ? 1 : 0);
    // The scan's final bit is sent as 1, which a path stuck high returns anyway. In loopback a
    // healthy move would return its own bit 7, so sending the opposite level makes the fault
    // visible for both settings.
    b.host.move(high ? 0x00 : 0x80);  // TDI opposite to the stuck level
    EXPECT_EQ(b.host.tdo(), high);
}

INSTANTIATE_TEST_SUITE_P(Levels, StuckScanPath, ::testing::Values(PelkoFaults::Stuck::Low, PelkoFaults::Stuck::High));

}  // namespace
