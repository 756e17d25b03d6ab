// Controller start-up: port and speed mapping, the detection handshake, the
// Fennock probe and the set-up commands, checked access by access.
#include <gtest/gtest.h>

#include "scripted_port.h"
#include "zuzadize.h"

namespace {

using testing_support::Access;
using testing_support::R;
using testing_support::ScriptedPort;
using testing_support::W;
namespace z = zuzadize;

TEST(PortMapping, PortNumbersGiveBaseAddresses) {
    const struct {
        std::uint16_t number, base;
    } cases[] = {{1, 0x378}, {2, 0x278}, {3, 0x3BC}, {0x3BC, 0x3BC}, {0, 0}, {4, 4}, {0xD010, 0xD010}};
    for (const auto& c : cases) EXPECT_EQ(z::port_base(c.number), c.base) << c.number;
}

TEST(PortMapping, SpeedIndexesGiveSpeeds) {
    const struct {
        std::int32_t index;
        std::uint8_t speed;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6},
                 {8, 7}, {100, 7}, {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 7}};
    for (const auto& c : cases) EXPECT_EQ(z::speed_for_index(c.index), c.speed) << c.index;
}

// Status answers of the devices a port can have on its far end, worked out
// from the traffic so far.
std::uint8_t controller_answers(std::uint16_t, const std::vector<Access>& log) {
    // Status bit 5 toggles at each command strobe; bit 7 ready, bit 6 free.
    int strobes = 0;
    std::uint8_t previous = 0;
    for (const Access& a : log) {
        if (a.kind == 'W' && (a.port & 7) == 2) {
            if ((a.value & 0x02) && !(previous & 0x02) && (a.value & 0x05) == 0x04) ++strobes;
            previous = a.value;
        }
    }
    return static_cast<std::uint8_t>(0x80 | ((strobes & 1) ? 0x20 : 0x00));
}

std::uint8_t fennock_answers(std::uint16_t, const std::vector<Access>& log) {
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->kind == 'W' && (it->port & 7) == 0) return it->value == 0xFF ? 0x08 : 0x00;
    return 0x00;
}

class StartUp : public ::testing::Test {
protected:
    void SetUp() override { port = &testing_support::install_scripted_port(); }
    ScriptedPort* port = nullptr;
};

TEST_F(StartUp, FullTrafficAtSpeedIndexZero) {
    port->responder = controller_answers;
    z::start_controller(1, 0);
    const std::vector<Access> expected = {
        W(0x378, 0xBC), W(0x37A, 0x00), R(0x379, 0x80), W(0x37A, 0x06), W(0x37A, 0x04),
        R(0x379, 0xA0), W(0x37A, 0x05),
        W(0x37A, 0x04), W(0x378, 0x38), W(0x37A, 0x06), W(0x37A, 0x04),
        W(0x37A, 0x04), W(0x378, 0xB8), W(0x37A, 0x06), W(0x37A, 0x04),
    };
    EXPECT_EQ(port->log, expected);
    EXPECT_EQ(port->enabled, (std::vector<std::uint16_t>{0x378, 0x379, 0x37A, 0x37B, 0x37C}));
    EXPECT_TRUE(z::state.controller_detected);
    EXPECT_TRUE(z::state.epp_mode);
    EXPECT_EQ(z::state.speed, 0);
    EXPECT_EQ(z::take_status(), 0);
}

TEST_F(StartUp, FullTrafficAtSpeedIndexFourWaitsBeforeEachCommand) {
    // Busy is seen once before each command, then clears.
    port->responder = [](std::uint16_t p, const std::vector<Access>& log) -> std::uint8_t {
        const std::uint8_t base = controller_answers(p, log);
        return (!log.empty() && log.back() == W(0x37A, 0x00) && log.size() > 7) ? base | 0x40 : base;
    };
    z::start_controller(1, 4);
    const std::vector<Access> expected = {
        W(0x378, 0xBC), W(0x37A, 0x00), R(0x379, 0x80), W(0x37A, 0x06), W(0x37A, 0x04),
        R(0x379, 0xA0), W(0x37A, 0x05),
        W(0x37A, 0x00), R(0x379, 0xE0), R(0x379, 0xA0),
        W(0x37A, 0x04), W(0x378, 0x3B), W(0x37A, 0x06), W(0x37A, 0x04),
        W(0x37A, 0x00), R(0x379, 0xC0), R(0x379, 0x80),
        W(0x37A, 0x04), W(0x378, 0xBB), W(0x37A, 0x06), W(0x37A, 0x04),
    };
    EXPECT_EQ(port->log, expected);
    EXPECT_EQ(z::state.speed, 3);
}

TEST_F(StartUp, SetUpCommandsCarryTheLoopbackBit) {
    port->responder = controller_answers;
    z::state.loopback_mode = true;
    z::start_controller(2, 7);
    EXPECT_EQ(port->writes_to(0x278), (std::vector<std::uint8_t>{0xBC, 0x78 + 6, 0xF8 + 6}));
}

TEST_F(StartUp, EveryStartEnablesTheFivePortsAgain) {
    port->responder = controller_answers;
    z::start_controller(3, 0);
    z::take_status();
    z::start_controller(3, 0);
    const std::vector<std::uint16_t> five = {0x3BC, 0x3BD, 0x3BE, 0x3BF, 0x3C0};
    std::vector<std::uint16_t> twice = five;
    twice.insert(twice.end(), five.begin(), five.end());
    EXPECT_EQ(port->enabled, twice);
}

TEST_F(StartUp, ControllerAnswerLeavesPendingCodeAlone) {
    port->responder = controller_answers;
    z::state.controller_status = z::kStatusNotEpp;  // code 2 lets start-up go on
    z::start_controller(1, 3);
    EXPECT_EQ(z::state.speed, 2);
    EXPECT_EQ(z::take_status(), 2);
}

TEST_F(StartUp, NothingOnThePortGivesCodeOneAndShortPollsForGood) {
    port->default_status = 0x7F;  // floating lines
    z::start_controller(1, 0);
    EXPECT_EQ(z::state.controller_status, z::kStatusNothingFound);
    EXPECT_FALSE(z::state.controller_detected);
    EXPECT_FALSE(z::state.epp_mode);
    EXPECT_EQ(z::state.poll_count, 5);
    EXPECT_EQ(z::state.speed, 7) << "no set-up after a failed detection";
    // The probe leaves the data lines at 0x00 and sends no command.
    EXPECT_EQ(port->writes_to(0x378), (std::vector<std::uint8_t>{0xBC, 0xFF, 0xFF, 0x00, 0x00,
                                                                 0xFF, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(port->writes_to(0x37A), (std::vector<std::uint8_t>{0x00, 0x06, 0x04}));

    // A later start that finds the controller still polls only five times.
    z::take_status();
    port->default_status = 0x80;
    port->responder = controller_answers;
    z::start_controller(1, 0);
    EXPECT_TRUE(z::state.controller_detected);
    EXPECT_EQ(z::state.poll_count, 5);
    EXPECT_EQ(z::take_status(), 0);
}

TEST_F(StartUp, FennockCableGivesCodeThree) {
    port->responder = fennock_answers;
    z::start_controller(1, 0);
    EXPECT_EQ(z::state.controller_status, z::kStatusFennock);
    EXPECT_FALSE(z::state.controller_detected);
}

TEST_F(StartUp, AnySingleProbeMismatchLeavesCodeOne) {
    // The probe makes four reads after the two detection reads; spoil each.
    for (int spoiled = 0; spoiled < 4; ++spoiled) {
        port = &testing_support::install_scripted_port();
        int probe_read = 0;
        port->responder = [&](std::uint16_t p, const std::vector<Access>& log) -> std::uint8_t {
            const std::uint8_t good = fennock_answers(p, log);
            const bool in_probe = port->reads() >= 2;
            if (!in_probe) return good;
            return (probe_read++ == spoiled) ? (good ^ 0x08) : good;
        };
        z::start_controller(1, 0);
        EXPECT_EQ(z::state.controller_status, z::kStatusNothingFound) << "read " << spoiled;
    }
}

TEST_F(StartUp, UntakenTimeOutSkipsTheSetUp) {
    port->responder = controller_answers;
    z::state.controller_status = z::kStatusTimeout;
    z::start_controller(1, 4);
    EXPECT_TRUE(z::state.controller_detected);
    EXPECT_TRUE(z::state.epp_mode);
    EXPECT_EQ(z::state.speed, 7) << "speed keeps its earlier value";
    EXPECT_EQ(port->log.size(), 6u) << "detection only: no W(2, 0x05), no commands";
    EXPECT_EQ(z::take_status(), 5);
}

TEST_F(StartUp, DetectionLeavesPatternAndSelectOnTheLines) {
    port->responder = controller_answers;
    EXPECT_TRUE(z::init_controller(1));
    EXPECT_EQ(port->log.back(), R(0x379, 0xA0));
    EXPECT_EQ(port->last_write_before(port->log.size(), 0x378), 0xBC);
    EXPECT_EQ(port->last_write_before(port->log.size(), 0x37A), 0x04);
}

}  // namespace
