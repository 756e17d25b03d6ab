#pragma once
// A target board: IEEE 1149.1 devices in one scan chain, sharing TCK and TMS,
// each device's TDO wired to the next one's TDI. Devices are numbered from
// the connector's TDO: device 1 drives TDO, the last device takes TDI.
//
// Faults of the board's wiring:
//   open_before K   the TDI input of device K is open and reads 1: devices 1
//                   to K still shift out what they hold, then only 1s follow;
//   tdo_stuck       the TDO line reads 0 (or 1) whatever the devices drive;
//   flaky K         device K drops out of every other scan: on the 2nd, 4th,
//                   ... capture (Capture-DR or Capture-IR) since power-up its
//                   TDO is bridged to its TDI until the next capture, as if
//                   it were not there.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jtag_device.h"
#include "jtag_record.h"
#include "jtag_target.h"

namespace sim {

struct BoardFaults {
    enum class Stuck : std::uint8_t { none, low, high };
    unsigned open_before = 0;  // device number, 0: none
    Stuck tdo_stuck = Stuck::none;
    unsigned flaky = 0;  // device number, 0: none
    bool operator==(const BoardFaults&) const = default;
};

struct BoardLayout {
    std::vector<JtagDevice::Config> devices;  // device 1 (nearest TDO) first
    BoardFaults faults;
    bool operator==(const BoardLayout&) const = default;
};

// The most devices a board description may hold (more than the survey reads,
// so that a chain too long for it can be simulated).
inline constexpr unsigned kMaxBoardDevices = 64;

// Parses a board: comma-separated items, devices from the TDO end,
//   IDCODE/IRLEN[/CAPTURE]  a device with that IDCODE (hex, bit 0 set)
//   bypass/IRLEN[/CAPTURE]  a device without an IDCODE register
//   @FILE[PIN=V;...]  a device built from a BSDL file (bsdl_device.h): its
//                   IR, IDCODE and boundary register, pins 0, 1 or t
//                   (toggling); FILE without commas
//   chain-open[:K]  tdo-stuck:0|1  chain-flaky[:K]   faults (K a device
//                   number; chain-open defaults to the last device, the one
//                   on TDI, chain-flaky to device 1)
// IRLEN is 2 to 64; CAPTURE (hex) is what Capture-IR loads, 0x1 by default.
// Throws std::invalid_argument with the reason.
BoardLayout parse_board_layout(const std::string& text);
// The board in that syntax, every device and fault written out in full
// (IDCODEs and captures in hex, fault devices by number).
std::string board_layout_text(const BoardLayout& layout);

class Board final : public JtagTarget {
public:
    // Throws std::invalid_argument for no device, too many, or a fault that
    // names a device the board does not have.
    explicit Board(const BoardLayout& layout);

    bool clock(bool tms, bool tdi) override;
    TapState state() const override { return state_; }
    void power_up() override;

    std::size_t size() const { return devices_.size(); }
    const JtagDevice& device(std::size_t number) const { return devices_.at(number - 1); }
    const BoardFaults& faults() const { return faults_; }
    // Captures (Capture-DR and Capture-IR) since power-up.
    std::uint64_t captures() const { return captures_; }

    // Keeps a record of what the board sees from now on (null: none).
    void set_record(std::unique_ptr<JtagRecord> record) { record_ = std::move(record); }
    JtagRecord* record() const { return record_.get(); }

private:
    std::vector<JtagDevice> devices_;
    BoardFaults faults_;
    TapState state_ = TapState::TestLogicReset;
    std::uint64_t captures_ = 0;
    std::unique_ptr<JtagRecord> record_;
};

}  // namespace sim
