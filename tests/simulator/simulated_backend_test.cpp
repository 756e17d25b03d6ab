// The "sim" port back-end: enable checks and their messages, routing of
// absolute addresses to the ports, the standard machine, and a full-length
// scan through the back-end without a heap allocation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <functional>
#include <memory>
#include <string>

#include "alloc_counter.h"
#include "fennock_cable.h"
#include "simulated_backend.h"
#include "zeb_io.h"

namespace {

using sim::kLpt1Base;
using sim::kLpt2Base;
using sim::kLpt3Base;
using ::testing::HasSubstr;

// Enables base to base + 4, the five registers of one port. The back-end refuses addresses one by
// one, so each needs its own call before the first access.
void enable_registers(sim::SimulatedBackend& b, std::uint16_t base) {
    for (std::uint16_t i = 0; i < 5; ++i) b.enable(static_cast<std::uint16_t>(base + i));
}

// Gives the message of the PortError that `access` throws. Any other exception type escapes and
// fails the test; no exception gives a text that matches none of the substrings looked for.
std::string error_of(const std::function<void()>& access) {
    try {
        access();
    } catch (const zeb_io::PortError& e) {
        return e.what();
    }
    return "(no PortError)";
}

TEST(SimulatedBackend, IsMarkedSimulatedAndOpensEverywhere) {
    sim::SimulatedBackend b;
    EXPECT_STREQ(b.name(), "sim");
    EXPECT_TRUE(b.simulated());
    EXPECT_EQ(b.open(), "");
}

TEST(SimulatedBackend, AccessToAPortNeverEnabledIsRefusedByName) {
    auto b = sim::make_standard_machine();
    b->enable(0x378);
    b->enable(0x378);  // twice is harmless
    EXPECT_NO_THROW(b->read(0x378));
    // 0x379 and 0x37A belong to the same port as the enabled 0x378, so enabling goes by single
    // address. 0x000 lies on no port and is still refused rather than treated as an unmapped
    // access.
    for (std::uint16_t port : {0x379, 0x37A, 0x000}) {
        const std::string read_error = error_of([&] { b->read(port); });
        EXPECT_THAT(read_error, HasSubstr(zeb_io::port_name(port)));
        EXPECT_THAT(read_error, HasSubstr("never enabled"));
        EXPECT_THAT(error_of([&] { b->write(port, 0); }), HasSubstr("never enabled"));
    }
    // Offset 2 is 0x37A, one of the addresses just written to in the loop.
    EXPECT_EQ(b->port(kLpt1Base).writes_at(2), 0u) << "a refused write reaches nothing";
}

TEST(SimulatedBackend, NoAccessAfterClose) {
    auto b = sim::make_standard_machine();
    enable_registers(*b, kLpt1Base);
    b->close();
    EXPECT_THAT(error_of([&] { b->read(0x379); }), HasSubstr("closed"));
    // Enabling an address again after the close does not reopen access to it.
    b->enable(0x379);
    EXPECT_THAT(error_of([&] { b->write(0x379, 0); }), HasSubstr("closed"));
}

TEST(SimulatedBackend, StandardMachineHasTheControllerOnLpt1AndNothingElse) {
    auto b = sim::make_standard_machine();
    ASSERT_EQ(b->port_count(), 3u);
    for (std::uint16_t base : {kLpt1Base, kLpt2Base, kLpt3Base}) enable_registers(*b, base);

    // Detection handshake through absolute addresses.
    auto detects = [&](std::uint16_t base) {
        // The byte is latched as a command when control bit 0x02 is raised and dropped; a
        // controller answers by changing status bit 0x20. An empty port's status stays the same.
        b->write(base, 0xBC);
        b->write(base + 2, 0x00);
        const auto before = b->read(base + 1) & 0x20;
        b->write(base + 2, 0x06);
        b->write(base + 2, 0x04);
        return (b->read(base + 1) & 0x20) != before;
    };
    EXPECT_TRUE(detects(kLpt1Base));
    EXPECT_FALSE(detects(kLpt2Base));
    EXPECT_FALSE(detects(kLpt3Base));
    EXPECT_EQ(b->read(kLpt2Base + 1), sim::kNothingAttachedStatus);
    EXPECT_EQ(b->controller_at(kLpt1Base).commands(), 1u);
    EXPECT_NE(b->controller_at(kLpt1Base).target(), nullptr);

    // LPT 2 exists but holds no controller, whereas 0x3F8 is no port at all. For the latter,
    // port() throws and find_port() answers null.
    EXPECT_THROW(b->controller_at(kLpt2Base), std::out_of_range);
    EXPECT_THROW(b->port(0x3F8), std::out_of_range);
    EXPECT_EQ(b->find_port(0x3F8), nullptr);
}

TEST(SimulatedBackend, RoutesEachAddressToTheRightPortOrToNothing) {
    auto b = sim::make_empty_machine();
    b->port(kLpt2Base).emplace<sim::FennockCable>();
    for (std::uint16_t base : {kLpt1Base, kLpt2Base, kLpt3Base}) enable_registers(*b, base);
    // These lie outside the three ports, but must be enabled too, or the accesses below would
    // throw instead of being routed.
    for (std::uint16_t port : {0x377, 0x37D, 0x300}) b->enable(port);

    // Alternate between ports so that the last-hit shortcut must be left.
    b->write(kLpt1Base, 0x11);
    b->write(kLpt2Base, 0xFF);
    b->write(kLpt3Base + 2, 0x0D);
    EXPECT_EQ(b->read(kLpt1Base), 0x11);
    EXPECT_EQ(b->read(kLpt2Base + 1) & 0x08, 0x08) << "the cable on LPT 2 sees 0xFF";
    EXPECT_EQ(b->read(kLpt3Base + 2), 0x0D);
    EXPECT_EQ(b->port(kLpt1Base).writes(), 1u);
    EXPECT_EQ(b->port(kLpt2Base).writes(), 1u);

    // Just past and just below LPT 1, right after an LPT 1 access.
    for (std::uint16_t port : {0x37D, 0x377, 0x300}) {
        b->read(kLpt1Base);
        EXPECT_EQ(b->read(port), 0xFF) << std::hex << port;
        b->write(port, 0x00);
    }
    EXPECT_EQ(b->unmapped_reads(), 3u);
    EXPECT_EQ(b->unmapped_writes(), 3u);
    // One read in the checks above plus one per round of the loop: 1 + 3. The read on the next
    // line comes after this count.
    EXPECT_EQ(b->port(kLpt1Base).reads(), 4u);
    EXPECT_EQ(b->read(kLpt1Base), 0x11) << "unmapped writes touched no port";
}

TEST(SimulatedBackend, PortsMayNotOverlapOrRunPastTheAddressSpace) {
    sim::SimulatedBackend b;
    b.add_port(0x378);
    // A port takes five addresses, here 0x378 to 0x37C. A port at 0x37C or 0x374 would share one
    // of them, while 0x37D and 0x373 (up to 0x377) just adjoin. At the top, 0xFFFB ends exactly at
    // 0xFFFF.
    EXPECT_THROW(b.add_port(0x37C), std::invalid_argument);
    EXPECT_THROW(b.add_port(0x374), std::invalid_argument);
    EXPECT_NO_THROW(b.add_port(0x37D));
    EXPECT_NO_THROW(b.add_port(0x373));
    EXPECT_THROW(b.add_port(0xFFFC), std::invalid_argument);
    EXPECT_NO_THROW(b.add_port(0xFFFB));
}

TEST(SimulatedBackend, WorksBehindThePortAccessSeam) {
    // The selected back-end is state shared through zeb_io, so it is reset before and after the
    // test.
    zeb_io::reset();
    zeb_io::select_backend(sim::make_standard_machine());
    zeb_io::open_driver();
    EXPECT_TRUE(zeb_io::state().startup_advice.empty());
    zeb_io::enable_port(0x37A);
    zeb_io::port_write(0x37A, 0x05);
    EXPECT_EQ(zeb_io::port_read(0x37A), 0x05);
    EXPECT_THROW(zeb_io::port_read(0x379), zeb_io::PortError);
    zeb_io::close_driver();
    zeb_io::reset();
}

// The loopback test's scan: 40000 bits, handshaken, through absolute
// addresses. The controller, the port and the back-end must not allocate.
TEST(SimulatedBackend, FullLengthScanMakesNoHeapAllocation) {
    // Building the machine allocates, so it stays outside the counted scope.
    auto b = sim::make_standard_machine();
    enable_registers(*b, kLpt1Base);
    {
        // Shows that the counter notices an allocation; without this, a count of 0 below would
        // prove nothing.
        alloc_counter::Scope control;
        auto probe = std::make_unique<int>(1);
        ASSERT_GT(control.count(), 0u) << "the allocation counter is not linked in";
    }
    constexpr std::uint16_t base = kLpt1Base;
    auto handshake = [&](std::uint8_t select) {
        b->write(base + 2, select);
        for (int n = 0; n < 1800; ++n) {
            if (b->read(base + 1) & 0x80) return true;
        }
        return false;
    };
    auto strobe = [&](std::uint8_t select, std::uint8_t value) {
        b->write(base, value);
        b->write(base + 2, static_cast<std::uint8_t>(select | 0x02));
        b->write(base + 2, select);
    };

    // Tallied in the loop and checked after the scope, because a failing expectation would
    // allocate for its message.
    int mismatches = 0;
    int timeouts = 0;
    {
        alloc_counter::Scope scope;
        strobe(0x04, 0xF8);  // eight-bit shifts, loopback
        // 0x3F resets the TAP and ends in Run-Test/Idle; 0x18 leads on to Shift-IR.
        for (std::uint8_t move : {std::uint8_t{0x3F}, std::uint8_t{0x18}}) {
            timeouts += !handshake(0x01);
            strobe(0x01, move);
        }
        for (int i = 0; i < 5000; ++i) {
            // As 7 is odd, the low byte takes all 256 values before repeating: i = 37 gives 259,
            // sent as 3.
            const auto sent = static_cast<std::uint8_t>(i * 7);
            timeouts += !handshake(0x05);
            strobe(0x05, sent);
            timeouts += !handshake(0x00);
            b->write(base + 2, 0x09);
            // Each nibble arrives in status bits 3 to 6. For 0xA5 the high one reads as 0x50,
            // shifted to 0xA0, and the low one as 0x28, shifted to 0x05.
            const auto high = static_cast<std::uint8_t>((b->read(base + 1) << 1) & 0xF0);
            b->write(base + 2, 0x0D);
            const auto low = static_cast<std::uint8_t>((b->read(base + 1) >> 3) & 0x0F);
            mismatches += (high | low) != sent;
        }
        timeouts += !handshake(0x01);
        // TMS 1, 1, 0 leaves the shift state for Run-Test/Idle, which ends the scan.
        strobe(0x01, 0x03);
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(timeouts, 0);
    EXPECT_EQ(b->controller_at(base).scans(), 1u);
}

}  // namespace
