// Register-level behaviour of the link primitives against a scripted port.
#include <gtest/gtest.h>

#include "scripted_port.h"
#include "zuzadize.h"

namespace {

using testing_support::Access;
using testing_support::R;
using testing_support::ScriptedPort;
using testing_support::W;
namespace z = zuzadize;

constexpr std::uint16_t kBase = 0x378;
constexpr std::uint16_t kData = kBase, kStatus = kBase + 1, kControl = kBase + 2, kEpp = kBase + 4;

class Primitives : public ::testing::Test {
protected:
    void SetUp() override {
        port = &testing_support::install_scripted_port();
        z::state.lpt_base = kBase;
    }
    ScriptedPort* port = nullptr;
};

struct CommandCase {
    std::uint8_t command, speed;
    bool loopback;
    std::uint8_t on_wire;
};

TEST_F(Primitives, CommandByteKeepsCodeBitsAndAddsSpeedAndLoopback) {
    const CommandCase cases[] = {
        {0x38, 5, true, 0x7D},  {0x3F, 0, false, 0x38}, {0xB8, 3, true, 0xFB},
        {0xB0, 2, false, 0xB2}, {0x80, 7, true, 0xC7},  {0xA8, 0, false, 0xA8},
    };
    for (const CommandCase& c : cases) {
        port->log.clear();
        z::state.speed = c.speed;
        z::state.loopback_mode = c.loopback;
        z::send_command(c.command);
        const auto data = port->writes_to(kData);
        ASSERT_EQ(data.size(), 1u);
        EXPECT_EQ(data[0], c.on_wire) << "command " << int(c.command) << " speed " << int(c.speed);
        EXPECT_EQ(z::state.controller_status, 0);
    }
}

TEST_F(Primitives, CommandAtLowSpeedIsFourWritesAndNoRead) {
    for (std::uint8_t speed : {0, 1}) {
        port->log.clear();
        z::state.speed = speed;
        z::send_command(0x38);
        const std::vector<Access> expected = {W(kControl, 0x04), W(kData, 0x38 | speed),
                                              W(kControl, 0x06), W(kControl, 0x04)};
        EXPECT_EQ(port->log, expected) << "speed " << int(speed);
    }
}

TEST_F(Primitives, CommandAtSpeedTwoWaitsUntilBusyClears) {
    z::state.speed = 2;
    port->queued = {0x40, 0x40, 0x00};  // busy twice, then free
    z::send_command(0x38);
    const std::vector<Access> expected = {W(kControl, 0x00), R(kStatus, 0x40), R(kStatus, 0x40),
                                          R(kStatus, 0x00),  W(kControl, 0x04), W(kData, 0x3A),
                                          W(kControl, 0x06), W(kControl, 0x04)};
    EXPECT_EQ(port->log, expected);
}

TEST_F(Primitives, BusyWaitReadCountsFollowPollCount) {
    struct {
        std::uint16_t poll_count;
        std::size_t reads;
    } cases[] = {{1800, 1799}, {5, 4}, {2, 1}};
    for (const auto& c : cases) {
        port->log.clear();
        z::state.speed = 3;
        z::state.poll_count = c.poll_count;
        port->default_status = 0xFF;  // busy never clears
        z::wait_ready();
        EXPECT_EQ(port->reads(), c.reads) << "poll_count " << c.poll_count;
        EXPECT_EQ(port->log.front(), W(kControl, 0x00));
        EXPECT_EQ(z::state.controller_status, 0) << "a busy wait that runs out is silent";
    }
}

TEST_F(Primitives, BusyWaitIsSkippedBelowSpeedTwo) {
    for (std::uint8_t speed : {0, 1}) {
        z::state.speed = speed;
        z::wait_ready();
    }
    EXPECT_TRUE(port->log.empty());
}

// The handshake loop of write_data, write_tap_move and read_data.
struct HandshakeCase {
    std::uint16_t poll_count;
    std::size_t ready_on_read;  // 0: bit 7 never comes
    std::size_t expected_reads;
    bool times_out;
};

class Handshake : public Primitives, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(Handshake, DataByteIsCompletedAndTimeOutIsSticky) {
    const HandshakeCase c = GetParam();
    z::state.speed = 3;  // handshake path, and no busy wait for write_data
    z::state.poll_count = c.poll_count;
    port->responder = [&](std::uint16_t, const std::vector<Access>&) -> std::uint8_t {
        return (c.ready_on_read != 0 && port->reads() + 1 >= c.ready_on_read) ? 0x80 : 0x00;
    };
    z::write_data(0x5A);
    EXPECT_EQ(port->reads(), c.expected_reads);
    // The byte is written and strobed whether or not the loop ran out.
    const std::vector<Access> tail = {W(kData, 0x5A), W(kControl, 0x07), W(kControl, 0x05)};
    ASSERT_GE(port->log.size(), 4u);
    EXPECT_EQ(port->log.front(), W(kControl, 0x05));
    EXPECT_EQ(std::vector<Access>(port->log.end() - 3, port->log.end()), tail);
    EXPECT_EQ(z::state.controller_status, c.times_out ? 5 : 0);
}

TEST_P(Handshake, TapMoveAndReadUseTheSameLoop) {
    const HandshakeCase c = GetParam();
    z::state.speed = 1;  // no busy wait, handshake path because epp_mode is clear
    z::state.poll_count = c.poll_count;
    port->responder = [&](std::uint16_t, const std::vector<Access>&) -> std::uint8_t {
        return (c.ready_on_read != 0 && port->reads() + 1 >= c.ready_on_read) ? 0x80 : 0x00;
    };
    z::write_tap_move(0x10);
    EXPECT_EQ(port->reads(), c.expected_reads);
    EXPECT_EQ(z::take_status(), c.times_out ? 5 : 0);

    port->log.clear();
    z::read_data();
    EXPECT_EQ(port->reads(), c.expected_reads + 2) << "handshake plus two nibble reads";
    EXPECT_EQ(z::take_status(), c.times_out ? 5 : 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, Handshake,
                         ::testing::Values(HandshakeCase{1800, 0, 1800, true},
                                           HandshakeCase{1800, 1800, 1800, false},
                                           HandshakeCase{1800, 1, 1, false},
                                           HandshakeCase{5, 0, 5, true},
                                           HandshakeCase{5, 5, 5, false}));

TEST_F(Primitives, EppPathAtSpeedsZeroToTwoHandshakeAtThree) {
    for (std::uint8_t speed = 0; speed <= 3; ++speed) {
        port->log.clear();
        z::state.epp_mode = true;
        z::state.speed = speed;
        port->default_status = 0x00;  // never ready: only the handshake path can time out
        z::write_data(0xA5);
        if (speed <= 2) {
            EXPECT_EQ(port->log, (std::vector<Access>{W(kControl, 0x05), W(kEpp, 0xA5)}))
                << "speed " << int(speed);
            EXPECT_EQ(z::take_status(), 0);
        } else {
            EXPECT_EQ(port->reads(), 1800u);
            EXPECT_EQ(port->writes_to(kEpp).size(), 0u);
            EXPECT_EQ(z::take_status(), 5);
        }
    }
}

TEST_F(Primitives, TapMoveEppPathSelectsTapRegister) {
    z::state.epp_mode = true;
    z::state.speed = 2;
    port->default_status = 0x00;  // busy clear at once
    z::write_tap_move(0x3F);
    const std::vector<Access> expected = {W(kControl, 0x00), R(kStatus, 0x00), W(kControl, 0x01),
                                          W(kEpp, 0x3F)};
    EXPECT_EQ(port->log, expected);
}

TEST_F(Primitives, ReadDataAssemblesNibbles) {
    struct {
        std::uint8_t high_status, low_status, result;
    } cases[] = {{0x78, 0x78, 0xFF}, {0x08, 0x40, 0x18}, {0x87, 0x87, 0x00}, {0x50, 0x28, 0xA5}};
    z::state.speed = 0;
    for (const auto& c : cases) {
        port->log.clear();
        port->queued = {0x80, c.high_status, c.low_status};
        EXPECT_EQ(z::read_data(), c.result);
        const std::vector<Access> expected = {W(kControl, 0x00), R(kStatus, 0x80), W(kControl, 0x09),
                                              R(kStatus, c.high_status), W(kControl, 0x0D),
                                              R(kStatus, c.low_status)};
        EXPECT_EQ(port->log, expected);
    }
}

TEST_F(Primitives, ReadDataReturnsNibblesEvenOnTimeOut) {
    z::state.speed = 0;
    z::state.poll_count = 5;
    port->queued = {0, 0, 0, 0, 0, 0x78, 0x78};
    EXPECT_EQ(z::read_data(), 0xFF);
    EXPECT_EQ(z::take_status(), 5);
}

TEST_F(Primitives, ReadTdoIsStatusBitFourInBitSeven) {
    z::state.speed = 0;
    for (unsigned status = 0; status < 256; ++status) {
        port->queued = {static_cast<std::uint8_t>(status)};
        EXPECT_EQ(z::read_tdo(), (status & 0x10) ? 0x80 : 0x00) << "status " << status;
    }
    EXPECT_EQ(port->last_write_before(port->log.size(), kControl), 0x01);
    EXPECT_EQ(z::state.controller_status, 0);
}

TEST_F(Primitives, TakeStatusClearsTheCode) {
    z::state.controller_status = 5;
    EXPECT_EQ(z::take_status(), 5);
    EXPECT_EQ(z::take_status(), 0);
}

TEST_F(Primitives, UnreachablePortRaisesErrorInsteadOfCrashing) {
    zeb_io::reset();  // no back-end at all
    EXPECT_THROW(z::lpt_read(1), zeb_io::PortError);
    EXPECT_THROW(z::send_command(0x38), zeb_io::PortError);
}

}  // namespace
