// Faults on the cable's lines and on the return path, seen from raw register
// traffic: a stuck status line spoils every status read, a stuck data line
// every byte the controller latches, and the return path can lag or invert.
#include <gtest/gtest.h>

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

struct Bench {
    explicit Bench(PelkoFaults faults) : port(0x378) {
        controller = &port.emplace<PelkoController>(std::make_unique<sim::ScanChain>());
        controller->arm(std::move(faults));
        host.command(0xF8);  // eight-bit shifts, loopback
    }
    sim::ParallelPort port;
    PelkoController* controller = nullptr;
    RawHost host{port, 40};
};

const std::vector<std::uint8_t> kBytes{0x00, 0xFF, 0x5A, 0xA5, 0x01, 0x80, 0x3C, 0xC3};

PelkoFaults status_stuck(int line, bool level) {
    PelkoFaults f;
    f.status_lines = {static_cast<std::uint8_t>(1u << line), static_cast<std::uint8_t>(level ? 0xFF : 0)};
    return f;
}

TEST(StuckStatusLine, SpoilsBothNibblesOfEveryCapturedByte) {
    for (int line = 3; line <= 6; ++line) {
        for (bool level : {false, true}) {
            SCOPED_TRACE("status line " + std::to_string(line) + " at " + std::to_string(level));
            Bench b(status_stuck(line, level));
            const auto rx = b.host.scan(kBytes);
            const std::uint8_t spoiled = static_cast<std::uint8_t>((1u << (line - 3)) | (1u << (line + 1)));
            for (std::size_t i = 0; i < kBytes.size(); ++i) {
                const std::uint8_t expected =
                    static_cast<std::uint8_t>((kBytes[i] & ~spoiled) | (level ? spoiled : 0));
                EXPECT_EQ(rx[i], expected) << "byte " << i;
            }
        }
    }
}

TEST(StuckStatusLine, HidesTheDetectionAnswerOnLineFive) {
    Bench b(status_stuck(5, false));
    b.host.w(kControl, 0x00);
    const std::uint8_t before = b.host.status();
    b.host.command(0xBC);  // toggles the detection flip-flop
    b.host.w(kControl, 0x00);
    EXPECT_EQ(before & PelkoController::kDetectBit, 0);
    EXPECT_EQ(b.host.status() & PelkoController::kDetectBit, 0);
}

TEST(StuckDataLine, ReachesEveryByteTheControllerLatches) {
    PelkoFaults f;
    f.data_lines = {0x04, 0xFF};  // D2 stuck at 1
    Bench b(f);
    const auto rx = b.host.scan(kBytes);
    for (std::size_t i = 0; i < kBytes.size(); ++i) EXPECT_EQ(rx[i], kBytes[i] | 0x04) << "byte " << i;

    b.host.outputs(0x00);
    EXPECT_EQ(b.controller->output_register(), 0x04);
    // An EPP cycle drives the same lines: TAP move 0x00 (seven clocks in
    // Run-Test/Idle) arrives as 0x04, whose TMS 1 on the third clock leads
    // on into Shift-DR.
    b.host.move(kMoveToIdleFromAnywhere);
    b.host.epp(0x01, 0x00);
    EXPECT_EQ(b.controller->tap_state(), sim::TapState::ShiftDr);

    PelkoFaults d6;
    d6.data_lines = {0x40, 0x00};  // D6 carries the loopback bit of every command
    Bench no_loop(d6);
    EXPECT_FALSE(no_loop.controller->loopback());
}

TEST(ReturnPath, LagsByTheLostClocksAndInverts) {
    for (std::uint32_t lost : {1u, 3u, 8u, 13u}) {
        SCOPED_TRACE("lost clocks " + std::to_string(lost));
        PelkoFaults f;
        f.return_delay_clocks = lost;
        Bench b(f);
        const auto rx = b.host.scan(kBytes);
        // Expected: the sent stream, `lost` bits late, what fills the gap is
        // a run of ones (the open line) or the bits that went before.
        std::vector<bool> sent;
        for (std::uint8_t byte : kBytes)
            for (int k = 0; k < 8; ++k) sent.push_back((byte >> k) & 1);
        for (std::size_t j = lost; j < sent.size(); ++j)
            EXPECT_EQ(((rx[j / 8] >> (j % 8)) & 1) != 0, sent[j - lost]) << "bit " << j;
    }

    PelkoFaults inv;
    inv.return_inverted = true;
    Bench b(inv);
    const auto rx = b.host.scan(kBytes, true);
    for (std::size_t i = 0; i < kBytes.size(); ++i) EXPECT_EQ(rx[i], static_cast<std::uint8_t>(~kBytes[i]));
    EXPECT_EQ(rx.back(), 0);  // the final bit 1 comes back 0

    b.controller->arm({});
    const auto clean = b.host.scan(kBytes);
    for (std::size_t i = 0; i < kBytes.size(); ++i) EXPECT_EQ(clean[i], kBytes[i]);
}

}  // namespace
