// The port model and the passive ends of a cable: latches, counts, the EPP
// registers with EPP mode on and off, the Fennock cable and the empty port.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fennock_cable.h"
#include "parallel_port.h"
#include "raw_host.h"

namespace {

using namespace simtest;

// Remembers what reaches the far end of the cable.
struct ProbeDevice final : sim::Device {
    std::vector<std::uint8_t> data, control, epp;
    std::uint8_t answer = 0x5A;
    int status_reads = 0;

    void data_written(std::uint8_t v) override { data.push_back(v); }
    void control_written(std::uint8_t v) override { control.push_back(v); }
    std::uint8_t status_read() override {
        ++status_reads;
        return answer;
    }
    void epp_data_write(std::uint8_t v) override { epp.push_back(v); }
};

// Data and control read back from the port's own latches, so of the three reads only the status
// read reaches the device. The write to the status register is still counted, which is why
// writes() ends at 3 while the device saw one data byte and one control byte.
TEST(ParallelPort, LatchesReadBackAndStatusComesFromTheDevice) {
    sim::ParallelPort port(0x378);
    auto& device = port.emplace<ProbeDevice>();
    port.write(kData, 0xA5);
    port.write(kControl, 0x0D);
    EXPECT_EQ(port.read(kData), 0xA5);
    EXPECT_EQ(port.read(kControl), 0x0D);
    EXPECT_EQ(port.read(kStatus), 0x5A);
    port.write(kStatus, 0x00);  // read-only: nothing reaches the device

    EXPECT_EQ(device.data, std::vector<std::uint8_t>{0xA5});
    EXPECT_EQ(device.control, std::vector<std::uint8_t>{0x0D});
    EXPECT_EQ(device.status_reads, 1);
    EXPECT_EQ(port.reads(), 3u);
    EXPECT_EQ(port.writes(), 3u);
    EXPECT_EQ(port.writes_at(kStatus), 1u);
    EXPECT_EQ(port.reads_at(kData), 1u);

    port.reset_counts();
    EXPECT_EQ(port.reads(), 0u);
    EXPECT_EQ(port.writes(), 0u);
}

// Register 3 and kEppData are each written once. With EPP mode on, only the kEppData byte arrives
// through epp_data_write; with it off, both writes are lost, hence the count of 2. Both registers
// read 0xFF in either mode.
TEST(ParallelPort, EppDataWriteRunsOnlyInEppMode) {
    for (bool epp_mode : {true, false}) {
        SCOPED_TRACE(epp_mode ? "EPP mode on" : "EPP mode off");
        sim::ParallelPort port(0x278, epp_mode);
        auto& device = port.emplace<ProbeDevice>();
        port.write(3, 0x11);
        port.write(kEppData, 0x42);

        EXPECT_EQ(device.epp, epp_mode ? std::vector<std::uint8_t>{0x42} : std::vector<std::uint8_t>{});
        EXPECT_EQ(port.lost_epp_writes(), epp_mode ? 0u : 2u);
        EXPECT_TRUE(device.data.empty()) << "an EPP byte is not an SPP data write";
        EXPECT_EQ(port.read(3), 0xFF);
        EXPECT_EQ(port.read(kEppData), 0xFF);
        EXPECT_EQ(port.writes_at(kEppData), 1u);
    }
}

TEST(ParallelPort, EppModeCanBeSwitchedLikeTheBiosSetting) {
    sim::ParallelPort port(0x378, false);
    auto& device = port.emplace<ProbeDevice>();
    // Lost for good: the port does not hold the byte back until EPP mode comes on, so only the 2
    // arrives.
    port.write(kEppData, 1);
    port.set_epp_mode(true);
    port.write(kEppData, 2);
    EXPECT_EQ(device.epp, std::vector<std::uint8_t>{2});
}

// What the detection handshake and the Fennock probe see on a port.
struct ProbeAnswer {
    bool detection_answered;
    bool fennock_matched;
};

// Runs both probes one after the other. The detection compares status bit 5 before and after
// control bit 1 is raised and dropped; the other probe checks that status bit 3 follows the data
// lines up and down, twice over.
ProbeAnswer probe(sim::ParallelPort& port) {
    RawHost host{port};
    host.w(kData, 0xBC);
    host.w(kControl, 0x00);
    const auto before = host.status() & 0x20;
    host.w(kControl, 0x06);
    host.w(kControl, 0x04);
    const auto after = host.status() & 0x20;

    int matches = 0;
    for (int round = 0; round < 2; ++round) {
        host.w(kData, 0xFF);
        host.w(kData, 0xFF);
        if (host.status() & 0x08) ++matches;
        host.w(kData, 0x00);
        host.w(kData, 0x00);
        if (!(host.status() & 0x08)) ++matches;
    }
    // All four level checks must match. A status that never changes agrees with exactly one level
    // per round, so it scores 2 and is not taken for the cable.
    return {before != after, matches == 4};
}

TEST(ParallelPort, FennockCableAnswersTheProbeButNotTheDetection) {
    sim::ParallelPort port(0x378);
    port.emplace<sim::FennockCable>();
    const ProbeAnswer answer = probe(port);
    EXPECT_FALSE(answer.detection_answered);
    EXPECT_TRUE(answer.fennock_matched);
}

TEST(ParallelPort, EmptyPortFloats) {
    sim::ParallelPort port(0x3BC);
    const ProbeAnswer answer = probe(port);
    EXPECT_FALSE(answer.detection_answered);
    EXPECT_FALSE(answer.fennock_matched);

    RawHost host{port};
    // reads_until gives -1 once its limit is used up. The floating status has bit 6 set and bit 7
    // clear, so a host finds the port busy and never ready under the selections tried here.
    EXPECT_EQ(host.reads_until(0x00, 0x40, false, 100), -1) << "busy never clears";
    for (std::uint8_t select : {0x00, 0x01, 0x05}) {
        EXPECT_EQ(host.reads_until(select, 0x80, true, 100), -1) << "ready never comes";
    }
    EXPECT_EQ(port.read(kStatus), sim::kNothingAttachedStatus);
}

TEST(ParallelPort, DetachingLeavesTheLinesFloating) {
    sim::ParallelPort port(0x378);
    port.emplace<sim::FennockCable>();
    port.write(kData, 0x00);
    // With the data lines at 0 the cable holds bit 3 low, so the status read after detach() can be
    // told from the cable's own answer.
    EXPECT_EQ(port.read(kStatus) & 0x08, 0);
    port.detach();
    EXPECT_EQ(port.device(), nullptr);
    EXPECT_EQ(port.read(kStatus), sim::kNothingAttachedStatus);
}

}  // namespace
