// Register primitives and controller start-up.
//
// Each primitive is a fixed sequence of register accesses with at most one
// bounded polling loop. Limits of waiting are counts of status reads, never
// times: nothing here sleeps, and a transfer whose handshake runs out is still
// completed; only controller_status tells of it.
#include "zuzadize.h"

#include "zeb_io.h"

namespace zuzadize {

State state;

void reset() { state = State{}; }

// Control register values. Control bits 0, 1 and 3 are inverted at the
// connector; bit 1 (nAutoFd) is the write strobe, bits 0 and 2 select which of
// the controller's four write registers the byte is for.
namespace {
constexpr std::uint8_t kCtlIdle = 0x00;          // busy wait, read set-up, output register
constexpr std::uint8_t kCtlTapSelect = 0x01;     // TAP-move byte; TDO read
constexpr std::uint8_t kCtlTapStrobe = 0x03;
constexpr std::uint8_t kCtlCmdSelect = 0x04;     // command byte
constexpr std::uint8_t kCtlDataSelect = 0x05;    // data byte
constexpr std::uint8_t kCtlCmdStrobe = 0x06;
constexpr std::uint8_t kCtlDataStrobe = 0x07;
constexpr std::uint8_t kCtlReadHigh = 0x09;      // status bits 3..6 = captured bits 4..7
constexpr std::uint8_t kCtlReadLow = 0x0D;       // status bits 3..6 = captured bits 0..3

constexpr std::uint8_t kReady = 0x80;     // status bit 7: ready for the selected byte
constexpr std::uint8_t kBusy = 0x40;      // status bit 6: cannot take a command or byte
constexpr std::uint8_t kDetect = 0x20;    // status bit 5: detection answer
constexpr std::uint8_t kFennock = 0x08;   // status bit 3: follows the data lines on a Fennock cable

// Reads the status until bit 7 is set, at most poll_count times. Answers true
// when it ran out (none of the reads found the bit set).
inline bool handshake_ran_out() {
    for (std::uint16_t n = state.poll_count; n != 0; --n) {
        if (lpt_read(kStatusReg) & kReady) return false;
    }
    return true;
}

// The byte write shared by data bytes and TAP moves; they differ only in the
// select and strobe values.
inline void write_selected(std::uint8_t select, std::uint8_t strobe, std::uint8_t value) {
    lpt_write(kControlReg, select);
    if (epp_path()) {
        lpt_write(kEppDataReg, value);
        return;
    }
    const bool ran_out = handshake_ran_out();
    lpt_write(kDataReg, value);
    lpt_write(kControlReg, strobe);
    lpt_write(kControlReg, select);
    if (ran_out) state.controller_status = kStatusTimeout;
}
}  // namespace

void lpt_write(std::uint8_t offset, std::uint8_t value) {
    ++state.accesses;
    zeb_io::port_write(static_cast<std::uint16_t>(state.lpt_base + offset), value);
}

std::uint8_t lpt_read(std::uint8_t offset) {
    ++state.accesses;
    return zeb_io::port_read(static_cast<std::uint16_t>(state.lpt_base + offset));
}

void wait_ready() {
    if (state.speed < 2) return;
    lpt_write(kControlReg, kCtlIdle);
    // At most poll_count - 1 reads; running out is not reported.
    for (std::uint16_t n = state.poll_count;;) {
        --n;
        if (n == 0) break;
        if (!(lpt_read(kStatusReg) & kBusy)) break;
    }
}

void send_command(std::uint8_t command) {
    wait_ready();
    std::uint8_t b = static_cast<std::uint8_t>((command & 0xF8) | (state.speed & 0x07));
    if (state.loopback_mode) b = static_cast<std::uint8_t>(b + 0x40);
    lpt_write(kControlReg, kCtlCmdSelect);
    lpt_write(kDataReg, b);
    lpt_write(kControlReg, kCtlCmdStrobe);
    lpt_write(kControlReg, kCtlCmdSelect);
}

void write_data(std::uint8_t value) { write_selected(kCtlDataSelect, kCtlDataStrobe, value); }

void write_tap_move(std::uint8_t value) {
    wait_ready();
    write_selected(kCtlTapSelect, kCtlTapStrobe, value);
}

std::uint8_t read_data() {
    wait_ready();
    lpt_write(kControlReg, kCtlIdle);
    const bool ran_out = handshake_ran_out();
    lpt_write(kControlReg, kCtlReadHigh);
    const std::uint8_t high = static_cast<std::uint8_t>(lpt_read(kStatusReg) << 1) & 0xF0;
    lpt_write(kControlReg, kCtlReadLow);
    const std::uint8_t low = (lpt_read(kStatusReg) >> 3) & 0x0F;
    if (ran_out) state.controller_status = kStatusTimeout;
    return high | low;
}

std::uint8_t read_tdo() {
    wait_ready();
    lpt_write(kControlReg, kCtlTapSelect);
    return static_cast<std::uint8_t>(lpt_read(kStatusReg) << 3) & 0x80;
}

std::uint8_t take_status() {
    const std::uint8_t code = state.controller_status;
    state.controller_status = kStatusOk;
    return code;
}

// --- Controller start-up --------------------------------------------------

std::uint16_t port_base(std::uint16_t port_number) {
    switch (port_number) {
        case 1: return 0x378;
        case 2: return 0x278;
        case 3: return 0x3BC;
        default: return port_number;
    }
}

std::uint8_t speed_for_index(std::int32_t speed_index) {
    // Items 0 and 1 both give speed 0; a negative index, which the window never
    // passes, gives 0 as well rather than wrapping to a large speed.
    std::int32_t s = speed_index > 0 ? speed_index - 1 : 0;
    if (s > 7) s = 7;
    return static_cast<std::uint8_t>(s);
}

bool detect_controller() {
    // The pattern has the form of a command (eight-bit data length, speed 4)
    // and is strobed in like one; the controller answers by changing status
    // bit 5 between the two reads.
    lpt_write(kDataReg, 0xBC);
    lpt_write(kControlReg, kCtlIdle);
    const std::uint8_t a = lpt_read(kStatusReg) & kDetect;
    lpt_write(kControlReg, kCtlCmdStrobe);
    lpt_write(kControlReg, kCtlCmdSelect);
    const std::uint8_t b = lpt_read(kStatusReg) & kDetect;
    state.controller_detected = (a != b);
    return state.controller_detected;
}

namespace {
// A Fennock cable loops the data lines back on status bit 3. Each pattern is
// written twice before the read; all four reads must follow the lines.
bool fennock_probe() {
    int matches = 0;
    for (int round = 0; round < 2; ++round) {
        lpt_write(kDataReg, 0xFF);
        lpt_write(kDataReg, 0xFF);
        if (lpt_read(kStatusReg) & kFennock) ++matches;
        lpt_write(kDataReg, 0x00);
        lpt_write(kDataReg, 0x00);
        if (!(lpt_read(kStatusReg) & kFennock)) ++matches;
    }
    return matches == 4;
}
}  // namespace

bool init_controller(std::uint16_t port_number) {
    state.lpt_base = port_base(port_number);
    for (std::uint16_t i = 0; i < 5; ++i) {
        zeb_io::enable_port(static_cast<std::uint16_t>(state.lpt_base + i));
    }
    state.epp_mode = false;
    if (detect_controller()) {
        state.epp_mode = true;
        return true;
    }
    // Once nothing has answered, every later wait is cut short for good.
    state.poll_count = 5;
    state.controller_status = kStatusNothingFound;
    if (fennock_probe()) state.controller_status = kStatusFennock;
    return false;
}

void start_controller(std::uint16_t port_number, std::int32_t speed_index) {
    init_controller(port_number);
    // A code nobody has taken yet (a time-out, say) also skips the set-up.
    if (state.controller_status != kStatusOk && state.controller_status != kStatusNotEpp) return;
    state.speed = speed_for_index(speed_index);
    lpt_write(kControlReg, kCtlDataSelect);
    send_command(static_cast<std::uint8_t>(0x38 + state.speed));
    send_command(static_cast<std::uint8_t>(0xB8 + state.speed));
}

}  // namespace zuzadize
