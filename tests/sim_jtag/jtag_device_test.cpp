// IEEE 1149.1 devices and boards of the simulator, driven clock by clock with
// TMS sequences written out from the state diagram (not through the link's
// move table): what reset selects, what the registers capture, how they shift
// and delay, what an update latches; then chains of devices and the faults of
// a board's wiring, and the text form of a board.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "board.h"
#include "jtag_device.h"

namespace {

using sim::Board;
using sim::BoardFaults;
using sim::BoardLayout;
using sim::JtagDevice;
using sim::JtagTarget;
using sim::parse_board_layout;
using sim::TapState;
using ::testing::HasSubstr;

// A TAP driven by hand.
class Driver {
public:
    explicit Driver(JtagTarget& t) : t_(t) {}

    void tms(std::initializer_list<int> levels) {
        for (int level : levels) t_.clock(level != 0, false);
    }
    // Five TMS-high clocks reach Test-Logic-Reset from any state.
    void reset() { tms({1, 1, 1, 1, 1}); }
    // From Test-Logic-Reset or Run-Test/Idle: Run-Test/Idle, Select-DR-Scan,
    // Capture-DR, Shift-DR (the IR path takes one more Select).
    void to_shift_dr() { tms({0, 1, 0, 0}); }
    void to_shift_ir() { tms({0, 1, 1, 0, 0}); }
    // Shifts `tdi` (bit 0 first) and returns the TDO bits in the same order;
    // the last clock leaves the Shift state for Exit1, as a scan's end does.
    std::vector<bool> shift(const std::vector<bool>& tdi) {
        std::vector<bool> tdo;
        for (std::size_t k = 0; k < tdi.size(); ++k) tdo.push_back(t_.clock(k + 1 == tdi.size(), tdi[k]));
        return tdo;
    }
    // From Exit1: Update, then Run-Test/Idle.
    void update() { tms({1, 0}); }

private:
    JtagTarget& t_;
};

std::vector<bool> bits_of(std::uint64_t value, unsigned n) {
    std::vector<bool> v;
    for (unsigned k = 0; k < n; ++k) v.push_back((value >> k) & 1u);
    return v;
}
std::vector<bool> ones(std::size_t n) { return std::vector<bool>(n, true); }
std::vector<bool> zeros(std::size_t n) { return std::vector<bool>(n, false); }
std::vector<bool> operator+(std::vector<bool> a, const std::vector<bool>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<bool> slice(const std::vector<bool>& v, std::size_t from, std::size_t n) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

// A pattern with both levels and no short period, so that a delay shows.
std::vector<bool> pattern(std::size_t n) {
    std::vector<bool> v;
    std::uint32_t x = 0xACE1u;
    for (std::size_t k = 0; k < n; ++k) {
        x = (x >> 1) ^ (-(x & 1u) & 0xB400u);
        v.push_back(x & 1u);
    }
    return v;
}

// A device without a boundary register: its IR length, IDCODE and IR capture.
JtagDevice::Config config(unsigned ir, std::optional<std::uint32_t> idcode, std::uint64_t capture) {
    JtagDevice::Config c;
    c.ir_length = ir;
    c.idcode = idcode;
    c.ir_capture = capture;
    return c;
}
JtagDevice::Config with_idcode(std::uint32_t idcode, unsigned ir = 4) { return config(ir, idcode, 0b01); }
JtagDevice::Config without_idcode(unsigned ir = 4) { return config(ir, std::nullopt, 0b01); }

// --- One device ---------------------------------------------------------------

TEST(JtagDevice, ResetSelectsIdcodeWhereThereIsOneAndBypassElsewhere) {
    JtagDevice with(with_idcode(0x4BA00477));
    JtagDevice without(without_idcode());
    EXPECT_EQ(with.state(), TapState::TestLogicReset);
    EXPECT_EQ(with.selected_register(), JtagDevice::DataRegister::idcode);
    EXPECT_EQ(without.selected_register(), JtagDevice::DataRegister::bypass);
    EXPECT_EQ(without.instruction(), 0b1111u);
}

TEST(JtagDevice, DataScanAfterResetShiftsTheIdcodeOutThenTdiThirtyTwoClocksLate) {
    JtagDevice d(with_idcode(0x06413041));
    Driver drv(d);
    drv.to_shift_dr();
    const std::vector<bool> in = pattern(40);
    const std::vector<bool> out = drv.shift(in + zeros(32));
    EXPECT_EQ(slice(out, 0, 32), bits_of(0x06413041, 32));
    EXPECT_EQ(slice(out, 32, 40), in);
}

TEST(JtagDevice, BypassCapturesZeroAndDelaysByOneClock) {
    JtagDevice d(without_idcode());
    Driver drv(d);
    drv.to_shift_dr();
    const std::vector<bool> in = pattern(20);
    const std::vector<bool> out = drv.shift(in + zeros(1));
    EXPECT_FALSE(out[0]);
    EXPECT_EQ(slice(out, 1, 20), in);
}

TEST(JtagDevice, InstructionScanShiftsTheCaptureValueOutThenTdiOneRegisterLate) {
    for (const unsigned length : {2u, 5u, 33u, 64u}) {
        SCOPED_TRACE(length);
        // 01 at the bottom, design-specific bits above.
        const std::uint64_t mask = length == 64 ? ~0ull : (1ull << length) - 1;
        const std::uint64_t capture = ((0xA5A5'A5A5'A5A5'A5A5ull << 2) | 0b01) & mask;
        JtagDevice d(config(length, 0x06413041u, capture));
        Driver drv(d);
        drv.to_shift_ir();
        const std::vector<bool> in = pattern(10);
        const std::vector<bool> out = drv.shift(in + ones(length));
        EXPECT_EQ(slice(out, 0, length), bits_of(capture, length));
        EXPECT_EQ(slice(out, length, 10), in);
    }
}

TEST(JtagDevice, UpdateIrLatchesTheInstructionAndUnknownOnesSelectBypass) {
    const struct {
        std::uint64_t opcode;
        JtagDevice::DataRegister selected;
    } cases[] = {
        {0b11111, JtagDevice::DataRegister::bypass},  // BYPASS, all ones
        {0b00010, JtagDevice::DataRegister::idcode},  // IDCODE in this model
        {0b00000, JtagDevice::DataRegister::bypass},  // not implemented here
        {0b10110, JtagDevice::DataRegister::bypass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opcode);
        JtagDevice d(with_idcode(0x4BA00477, 5));
        Driver drv(d);
        drv.to_shift_ir();
        drv.shift(bits_of(c.opcode, 5));
        // Still the old instruction until Update-IR.
        EXPECT_EQ(d.selected_register(), JtagDevice::DataRegister::idcode);
        drv.update();
        EXPECT_EQ(d.instruction(), c.opcode);
        EXPECT_EQ(d.selected_register(), c.selected);
        // The selected register is what the next data scan captures.
        drv.to_shift_dr();
        const std::vector<bool> out = drv.shift(zeros(32));
        if (c.selected == JtagDevice::DataRegister::idcode)
            EXPECT_EQ(out, bits_of(0x4BA00477, 32));
        else
            EXPECT_EQ(out, zeros(32));
    }
}

TEST(JtagDevice, TestLogicResetBringsIdcodeBackFromAnyInstruction) {
    JtagDevice d(with_idcode(0x4BA00477));
    Driver drv(d);
    drv.to_shift_ir();
    drv.shift(ones(4));
    drv.update();
    ASSERT_EQ(d.selected_register(), JtagDevice::DataRegister::bypass);
    drv.tms({1, 0, 1});  // Select-DR-Scan, Capture-DR, Exit1-DR: somewhere in the middle
    drv.reset();
    EXPECT_EQ(d.state(), TapState::TestLogicReset);
    EXPECT_EQ(d.selected_register(), JtagDevice::DataRegister::idcode);
}

TEST(JtagDevice, TdoIsNotDrivenOutsideTheShiftStates) {
    JtagDevice d(without_idcode());  // its BYPASS would drive 0
    for (std::initializer_list<int> path : {std::initializer_list<int>{0, 0, 0}, {0, 1, 0}, {0, 1, 0, 1, 0}}) {
        d.power_up();
        for (int tms : path) EXPECT_TRUE(d.clock(tms != 0, false)) << sim::tap_state_name(d.state());
    }
}

TEST(JtagDevice, ConfigurationsTheStandardRulesOutAreRefused) {
    const JtagDevice::Config bad[] = {
        config(1, 0x4BA00477u, 0b01),   // an IR has at least two bits
        config(65, 0x4BA00477u, 0b01),  // wider than this model goes
        config(4, 0x4BA00477u, 0b10),   // the capture must end in 01
        config(4, 0x4BA00477u, 0b11),
        config(4, 0x4BA00477u, 0x11),   // does not fit in four bits
        config(4, 0x4BA00476u, 0b01),   // an IDCODE has bit 0 set
    };
    for (const auto& c : bad) EXPECT_THROW(JtagDevice{c}, std::invalid_argument);
}

// A plain register: what one data scan writes (through Update-DR), the next
// captures and shifts out, whatever the length; a scan that stops short of
// the length still latches the cells in register order.
TEST(JtagDevice, PlainRegisterGivesBackWhatWasLastUpdatedIntoIt) {
    for (const std::size_t length : {std::size_t{1}, std::size_t{7}, std::size_t{300}}) {
        SCOPED_TRACE(length);
        JtagDevice::Config c = with_idcode(0x4BA00477, 5);
        c.select_register("USER1", 0b00100, length);
        JtagDevice d(c);
        Driver drv(d);
        drv.to_shift_ir();
        drv.shift(bits_of(0b00100, 5));
        drv.update();
        ASSERT_EQ(d.selected_register(), JtagDevice::DataRegister::plain);
        EXPECT_EQ(d.data_register_name(), "USER1");
        EXPECT_EQ(d.instruction_name(0b00100), "USER1");

        const std::vector<bool> written = pattern(length);
        drv.to_shift_dr();
        EXPECT_EQ(drv.shift(written), zeros(length)) << "cleared at power-up";
        drv.update();
        const std::vector<std::uint8_t>& cells = *d.plain_register(0b00100);
        EXPECT_EQ(std::vector<bool>(cells.begin(), cells.end()), written);

        // Read back with a longer scan: the register, then the TDI bits.
        drv.to_shift_dr();
        const std::vector<bool> out = drv.shift(ones(length + 3));
        EXPECT_EQ(slice(out, 0, length), written);
        EXPECT_EQ(slice(out, length, 3), ones(3));
        drv.update();
        // A short scan of k bits moves the register on by k cells.
        drv.to_shift_dr();
        drv.shift(zeros(1));
        drv.update();
        const std::vector<std::uint8_t>& after = *d.plain_register(0b00100);
        std::vector<bool> expected = ones(length);
        expected[length - 1] = false;
        EXPECT_EQ(std::vector<bool>(after.begin(), after.end()), expected);
    }
}

TEST(JtagDevice, PlainRegistersAreRefusedWhereTheirOpcodeCannotSelectThem) {
    auto with = [](std::uint64_t opcode, std::size_t length) {
        JtagDevice::Config c = with_idcode(0x4BA00477, 4);
        c.select_register("R", opcode, length);
        return c;
    };
    JtagDevice::Config twice = with(0b0100, 8);
    twice.select_register("S", 0b0100, 8);
    const JtagDevice::Config bad[] = {
        with(0b0100, 0),                                // no cell
        with(0b0100, JtagDevice::kMaxPlainLength + 1),  // too long
        with(0b1111, 8),                                // BYPASS
        with(0b10000, 8),                               // does not fit
        with(0b0010, 8),                                // IDCODE's
        twice,
    };
    for (const auto& c : bad) EXPECT_THROW(JtagDevice{c}, std::invalid_argument);
    EXPECT_NO_THROW(JtagDevice{with(0b0100, 8)});
}

// --- Boards --------------------------------------------------------------------

BoardLayout three_devices(BoardFaults faults = {}) {
    return {{with_idcode(0x4BA00477, 4), without_idcode(8), with_idcode(0x06413041, 5)}, faults};
}

TEST(Board, DataScanAfterResetReadsTheDevicesFromTheTdoEnd) {
    Board b(three_devices());
    Driver drv(b);
    drv.to_shift_dr();
    const std::vector<bool> in = pattern(30);
    const std::vector<bool> out = drv.shift(in + zeros(65));
    EXPECT_EQ(slice(out, 0, 32), bits_of(0x4BA00477, 32));  // device 1 drives TDO
    EXPECT_FALSE(out[32]);                                  // device 2: BYPASS
    EXPECT_EQ(slice(out, 33, 32), bits_of(0x06413041, 32));
    EXPECT_EQ(slice(out, 65, 30), in);  // 32 + 1 + 32 clocks late
}

TEST(Board, InstructionScanReadsTheCapturesInChainOrderAndAllOnesMeansBypass) {
    BoardLayout layout = three_devices();
    layout.devices[1].ir_capture = 0b1001'0101;
    Board b(layout);
    Driver drv(b);
    drv.to_shift_ir();
    // Eighteen ones: the captures come out, and every register is left all ones.
    const std::vector<bool> out = drv.shift(ones(18));
    EXPECT_EQ(out, bits_of(0b01, 4) + bits_of(0b1001'0101, 8) + bits_of(0b01, 5) + ones(1));
    drv.update();
    for (std::size_t k = 1; k <= b.size(); ++k)
        EXPECT_EQ(b.device(k).selected_register(), JtagDevice::DataRegister::bypass) << k;
    drv.to_shift_dr();
    const std::vector<bool> in = pattern(20);
    EXPECT_EQ(slice(drv.shift(in + zeros(3)), 3, 20), in);  // three one-bit registers
}

TEST(Board, AnOpenInputShowsTheDevicesBeforeItThenOnlyOnes) {
    BoardFaults faults;
    faults.open_before = 2;  // device 2's TDI: devices 1 and 2 still answer
    Board b(three_devices(faults));
    Driver drv(b);
    drv.to_shift_dr();
    const std::vector<bool> out = drv.shift(zeros(100));
    EXPECT_EQ(slice(out, 0, 32), bits_of(0x4BA00477, 32));
    EXPECT_FALSE(out[32]);
    EXPECT_EQ(slice(out, 33, 67), ones(67));
}

TEST(Board, AStuckTdoReadsItsLevelWhateverTheDevicesDo) {
    for (const auto stuck : {BoardFaults::Stuck::low, BoardFaults::Stuck::high}) {
        BoardFaults faults;
        faults.tdo_stuck = stuck;
        Board b(three_devices(faults));
        Driver drv(b);
        drv.to_shift_dr();
        EXPECT_EQ(drv.shift(pattern(80)), stuck == BoardFaults::Stuck::high ? ones(80) : zeros(80));
    }
}

TEST(Board, AFlakyDeviceMissesEveryOtherScan) {
    BoardFaults faults;
    faults.flaky = 1;
    Board b(three_devices(faults));
    Driver drv(b);
    const std::vector<bool> full = bits_of(0x4BA00477, 32) + zeros(1) + bits_of(0x06413041, 32);
    const std::vector<bool> short_read = zeros(1) + bits_of(0x06413041, 32) + ones(32);
    for (int scan = 1; scan <= 4; ++scan) {
        SCOPED_TRACE(scan);
        drv.reset();
        drv.to_shift_dr();
        // Ones shifted in: what comes after the chain's data is 1.
        EXPECT_EQ(drv.shift(ones(65)), scan % 2 ? full : slice(short_read, 0, 65));
    }
    EXPECT_EQ(b.captures(), 4u);
}

TEST(Board, PowerUpBringsEveryDeviceAndTheFaultCountBack) {
    BoardFaults faults;
    faults.flaky = 3;
    Board b(three_devices(faults));
    Driver drv(b);
    drv.to_shift_ir();
    drv.shift(ones(17));
    drv.update();
    b.power_up();
    EXPECT_EQ(b.state(), TapState::TestLogicReset);
    EXPECT_EQ(b.captures(), 0u);
    EXPECT_EQ(b.device(1).selected_register(), JtagDevice::DataRegister::idcode);
}

// --- The text form ------------------------------------------------------------

TEST(BoardLayoutText, DevicesAndFaultsAreRead) {
    const BoardLayout s = parse_board_layout("0x4BA00477/4,bypass/8/0x25,06413041/5,chain-flaky,tdo-stuck:1");
    ASSERT_EQ(s.devices.size(), 3u);
    EXPECT_EQ(s.devices[0].idcode, 0x4BA00477u);
    EXPECT_EQ(s.devices[0].ir_length, 4u);
    EXPECT_EQ(s.devices[0].ir_capture, 0b01u);
    EXPECT_FALSE(s.devices[1].idcode);
    EXPECT_EQ(s.devices[1].ir_capture, 0x25u);
    EXPECT_EQ(s.devices[2].idcode, 0x06413041u);
    EXPECT_EQ(s.faults.flaky, 1u);
    EXPECT_EQ(s.faults.tdo_stuck, BoardFaults::Stuck::high);
    EXPECT_EQ(s.faults.open_before, 0u);

    EXPECT_EQ(parse_board_layout("bypass/2,bypass/3,chain-open").faults.open_before, 2u);  // at TDI
    EXPECT_EQ(parse_board_layout("bypass/2,bypass/3,chain-open:1,chain-flaky:2").faults,
              (BoardFaults{1, BoardFaults::Stuck::none, 2}));
}

TEST(BoardLayoutText, MistakesAreRefusedWithTheReason) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "IDCODE/IRLEN"},
        {"chain-open", "at least one device"},
        {"0x4BA00476/4", "bit 0 set"},
        {"0x4BA00477", "IDCODE/IRLEN"},
        {"0x4BA00477/1", "IRLEN must be 2 to 64"},
        {"0x4BA00477/65", "IRLEN must be 2 to 64"},
        {"0x14BA00477/4", "at most 8 digits"},
        {"0xXYZ/4", "hexadecimal"},
        {"bypass/4/0x2", "01"},
        {"bypass/4/0x21", "does not fit"},
        {"bypass/4,tdo-stuck", "tdo-stuck:0 or tdo-stuck:1"},
        {"bypass/4,tdo-stuck:2", "the level must be 0 to 1"},
        {"bypass/4,chain-open,chain-open", "given twice"},
        {"bypass/4,chain-flaky:2", "names device 2 of a board of 1 device"},
        {"bypass/4,chain-open:0", "the device must be 1 to 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_board_layout(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.reason));
        }
    }
    std::string many;
    for (int i = 0; i <= 64; ++i) many += (i ? "," : "") + std::string("bypass/2");
    EXPECT_THROW(parse_board_layout(many), std::invalid_argument);
}

}  // namespace
