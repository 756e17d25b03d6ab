// The Pelko JTAG controller as a device on a parallel port.
//
// Host actions and the controller's answers (control values as written by
// the host; "strobe" is control bit 1 rising while bit 3 is clear):
//   command      strobe with bit 0 clear, bit 2 set (0x04 -> 0x06 -> 0x04):
//                the data lines are a command. Bits 0-2 speed, bit 6
//                loopback; bit 7 set: bits 3-5 are the length minus 1 of the
//                next data byte. Every command toggles the detection flip-flop
//                read on status bit 5.
//   data byte    strobe with bits 0 and 2 set (0x05 -> 0x07 -> 0x05), or an
//                EPP data write while control bit 2 is set: the byte goes out
//                on TDI bit 0 first, TMS low, for the current data length; TDO
//                is captured on the same clocks. The length then falls back to
//                eight bits.
//   TAP move     strobe with bit 0 set, bit 2 clear (0x01 -> 0x03 -> 0x01), or
//                an EPP data write while control bit 2 is clear: seven TCK
//                clocks, TMS from bits 0-6 (bit 0 first), TDI from bit 7.
//   output reg.  strobe with bits 0 and 2 clear (0x00 -> 0x02 -> 0x00): the data
//                lines become the output register.
// Captured bits enter an 8-bit read-back register from bit 7 downward, so
// after a k-bit shift they sit in bits 8-k..7 and the lower bits keep what
// they held. In loopback mode every captured bit is the TDI bit of its own
// clock; the JTAG target is clocked in both modes.
//
// Status register:
//   control bit 3 set (0x09 / 0x0D): bits 3-6 carry bits 4-7 / bits 0-3 of the
//                read-back register, bit 7 ready.
//   otherwise    bit 7 ready, bit 6 busy, bit 5 detection flip-flop, bit 4 TDO
//                level on the first clock of the last TAP move, bits 3-0 clear.
//
// Time inside the controller advances by status reads only (the host never
// sleeps). After every command, data byte and TAP move it takes in, busy
// reads set for `busy_reads` status reads. A new handshake starts whenever the
// host writes a new selection (a control value with bits 1 and 3 clear, such
// as 0x05, 0x01 or 0x00) and whenever an item is taken in; ready is then
// withheld for `ready_reads` status reads after busy has cleared. Bytes
// strobed in while not ready are still taken: the strobe is edge-triggered,
// and an EPP cycle's byte is taken whatever the ready line says.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "device.h"
#include "jtag_target.h"
#include "pelko_faults.h"
#include "tap_controller.h"

namespace sim {

struct PelkoTiming {
    std::uint32_t busy_reads = 0;   // status reads with bit 6 set after each item taken in
    std::uint32_t ready_reads = 0;  // status reads without bit 7 per handshake, after busy
};

class PelkoController final : public Device {
public:
    // Status bits.
    static constexpr std::uint8_t kReadyBit = 0x80;
    static constexpr std::uint8_t kBusyBit = 0x40;
    static constexpr std::uint8_t kDetectBit = 0x20;
    static constexpr std::uint8_t kTdoBit = 0x10;
    // Level of TDO with no target on the controller's JTAG connector.
    static constexpr bool kOpenTdo = true;

    // `target` may be null: nothing on the JTAG side, TDO pulled high.
    explicit PelkoController(std::unique_ptr<JtagTarget> target = nullptr, PelkoTiming timing = {});

    void data_written(std::uint8_t value) override;
    void control_written(std::uint8_t value) override;
    std::uint8_t status_read() override;
    void epp_data_write(std::uint8_t value) override;

    // Back to the state after switching on: eight-bit shifts, loopback off,
    // speed 0, read-back register 0, TAP (and target) in Test-Logic-Reset,
    // fault counters at zero. Armed faults stay armed.
    void power_up();

    void set_timing(PelkoTiming timing) { timing_ = timing; }
    const PelkoTiming& timing() const { return timing_; }

    // Arms a set of faults (replacing the earlier set) and restarts the
    // access, transfer and scan counts they refer to. arm({}) disarms.
    void arm(PelkoFaults faults);
    const PelkoFaults& faults() const { return faults_; }

    JtagTarget* target() const { return target_.get(); }

    // What the controller holds, for tests and the demo's diagnostics.
    std::uint8_t speed() const { return speed_; }
    bool loopback() const { return loopback_; }
    std::uint8_t data_length() const { return length_; }  // of the next data byte
    std::uint8_t read_back() const { return read_back_; }
    bool tdo_bit() const { return tdo_bit_; }
    std::uint8_t output_register() const { return output_; }
    std::uint8_t last_command() const { return last_command_; }
    TapState tap_state() const { return tap_; }
    bool in_scan() const { return in_scan_; }
    bool vanished() const { return accesses_ > access_limit_; }

    // Counts since power-up or the last arm(): see pelko_faults.h.
    std::uint64_t host_accesses() const { return accesses_; }
    std::uint64_t transfers() const { return transfers_; }
    std::uint32_t scans() const { return scan_number_; }
    // Counts since power-up.
    std::uint64_t commands() const { return commands_; }
    std::uint64_t data_bytes() const { return data_bytes_; }
    std::uint64_t tap_moves() const { return tap_moves_; }
    std::uint64_t clocks() const { return clocks_; }

private:
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::uint32_t kNoFlip = std::numeric_limits<std::uint32_t>::max();

    void strobe(std::uint8_t control);
    void take_command(std::uint8_t command);
    void take_data_byte(std::uint8_t value);
    void take_tap_move(std::uint8_t value);
    bool clock(bool tms, bool tdi);
    bool return_path(bool tdo);
    void shift_in_scan(std::uint8_t value, unsigned n);
    void begin_scan();
    void end_scan();
    void next_flip();
    void count_transfer();
    void start_work();
    void restart_fault_counters();
    void update_ready_blocked();

    std::unique_ptr<JtagTarget> target_;
    PelkoTiming timing_;
    PelkoFaults faults_;
    std::vector<PelkoFaults::BitFlip> flips_;  // armed flips, sorted, no duplicates

    // Lines as the host left them.
    std::uint8_t data_ = 0;
    std::uint8_t control_ = 0;

    // Controller registers.
    std::uint8_t speed_ = 0;
    bool loopback_ = false;
    std::uint8_t length_ = 8;
    std::uint8_t read_back_ = 0;
    bool tdo_bit_ = false;
    bool detect_ff_ = false;
    std::uint8_t output_ = 0;
    std::uint8_t last_command_ = 0;
    TapState tap_ = TapState::TestLogicReset;

    // Handshake timing, in status reads still to come.
    std::uint32_t busy_left_ = 0;
    std::uint32_t ready_left_ = 0;

    // Fault state, recomputed at the events that change it so that the access
    // path only compares.
    std::uint64_t accesses_ = 0;
    std::uint64_t access_limit_ = kNever;  // vanished once accesses_ exceeds it
    std::uint64_t transfers_ = 0;
    std::uint64_t no_ready_after_ = kNever;  // transfers done when ready dies for good
    bool ready_blocked_ = false;
    bool in_scan_ = false;
    std::uint32_t scan_number_ = 0;
    std::uint32_t scan_bit_ = 0;
    std::uint32_t next_flip_bit_ = kNoFlip;  // in the current scan
    std::size_t next_flip_ = 0;              // index into flips_
    std::uint64_t return_line_ = ~std::uint64_t{0};  // TDO of the last 64 clocks, newest in bit 0
    bool return_faults_ = false;                     // inverted or delayed return path

    std::uint64_t commands_ = 0;
    std::uint64_t data_bytes_ = 0;
    std::uint64_t tap_moves_ = 0;
    std::uint64_t clocks_ = 0;
};

}  // namespace sim
