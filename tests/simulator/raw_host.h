// A bare host for simulator tests: the register sequences of the controller
// protocol written out as raw port accesses, without the controller link.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "jtag_target.h"
#include "parallel_port.h"
#include "tap_controller.h"

namespace simtest {

inline constexpr std::uint16_t kData = 0;
inline constexpr std::uint16_t kStatus = 1;
inline constexpr std::uint16_t kControl = 2;
inline constexpr std::uint16_t kEppData = 4;

// TAP-move bytes (TMS from bit 0) used by the tests.
inline constexpr std::uint8_t kMoveToIdleFromAnywhere = 0x3F;  // 6x TMS 1, then 0
inline constexpr std::uint8_t kMoveIdleToShiftDr = 0x10;
inline constexpr std::uint8_t kMoveIdleToShiftIr = 0x18;
inline constexpr std::uint8_t kMoveShiftToIdle = 0x03;

struct RawHost {
    sim::ParallelPort& port;
    // Status reads allowed per handshake before a transfer counts as timed out.
    int poll_limit = 64;
    int timeouts = 0;

    void w(std::uint16_t offset, std::uint8_t value) { port.write(offset, value); }
    std::uint8_t status() { return port.read(kStatus); }

    // Reads the status under `control` until `bit` reads `level`; answers the
    // number of reads that did not show it, or -1 when `limit` reads ran out.
    int reads_until(std::uint8_t control, std::uint8_t bit, bool level, int limit) {
        w(kControl, control);
        for (int n = 0; n < limit; ++n) {
            if (((status() & bit) != 0) == level) return n;
        }
        return -1;
    }
    bool handshake(std::uint8_t control) {
        const bool ok = reads_until(control, 0x80, true, poll_limit) >= 0;
        if (!ok) ++timeouts;
        return ok;
    }

    void command(std::uint8_t c) {
        w(kControl, 0x04);
        w(kData, c);
        w(kControl, 0x06);
        w(kControl, 0x04);
    }
    void data(std::uint8_t v) {
        handshake(0x05);
        w(kData, v);
        w(kControl, 0x07);
        w(kControl, 0x05);
    }
    void move(std::uint8_t v) {
        handshake(0x01);
        w(kData, v);
        w(kControl, 0x03);
        w(kControl, 0x01);
    }
    void outputs(std::uint8_t v) {
        w(kControl, 0x00);
        w(kData, v);
        w(kControl, 0x02);
        w(kControl, 0x00);
    }
    void epp(std::uint8_t select, std::uint8_t v) {
        w(kControl, select);
        w(kEppData, v);
    }
    std::uint8_t read_byte() {
        handshake(0x00);
        w(kControl, 0x09);
        const std::uint8_t high = static_cast<std::uint8_t>((status() << 1) & 0xF0);
        w(kControl, 0x0D);
        const std::uint8_t low = static_cast<std::uint8_t>((status() >> 3) & 0x0F);
        return static_cast<std::uint8_t>(high | low);
    }
    bool tdo() {
        w(kControl, 0x01);
        return (status() & 0x10) != 0;
    }

    // From anywhere through Run-Test/Idle into Shift-DR, `bytes` shifted as
    // full data bytes (each read back), then out to Run-Test/Idle with
    // `last_bit` as the scan's final bit. Returns the bytes read, then the
    // final captured bit as a last element (0 or 1).
    std::vector<std::uint8_t> scan(const std::vector<std::uint8_t>& bytes, bool last_bit = false) {
        move(kMoveToIdleFromAnywhere);
        move(kMoveIdleToShiftDr);
        std::vector<std::uint8_t> rx;
        for (std::uint8_t b : bytes) {
            data(b);
            rx.push_back(read_byte());
        }
        move(static_cast<std::uint8_t>(kMoveShiftToIdle | (last_bit ? 0x80 : 0)));
        rx.push_back(tdo() ? 1 : 0);
        return rx;
    }
};

// A JTAG target that records every clock and answers TDO from a script
// (cycled; 0 when empty). Its TAP follows the clocks.
class RecordingTarget final : public sim::JtagTarget {
public:
    explicit RecordingTarget(std::vector<bool> tdo_script = {}) : script_(std::move(tdo_script)) {}

    bool clock(bool tms, bool tdi) override {
        clocks.emplace_back(tms, tdi);
        state_ = sim::next_tap_state(state_, tms);
        if (script_.empty()) return false;
        return script_[(clocks.size() - 1) % script_.size()];
    }
    sim::TapState state() const override { return state_; }
    void power_up() override {
        state_ = sim::TapState::TestLogicReset;
        clocks.clear();
    }

    std::vector<std::pair<bool, bool>> clocks;  // (tms, tdi) per clock

private:
    std::vector<bool> script_;
    sim::TapState state_ = sim::TapState::TestLogicReset;
};

}  // namespace simtest
