// What sits at the far end of a parallel-port cable, as the port sees it.
//
// The port forwards every access of the host to the attached device: the data
// and control latches as they are written, each status read, and the hardware
// EPP data write cycle. Devices are driven from the simulated backend's hot
// path, so their methods must not allocate, log or throw.
#pragma once

#include <cstdint>

namespace sim {

// Status register of a port with nothing behind it: every input floats high,
// and Busy (bit 7) reads inverted. Bit 6 then reads set (busy forever), bit 7
// never comes, and bits 5 and 3 stay put whatever the host does.
inline constexpr std::uint8_t kNothingAttachedStatus = 0x7F;

class Device {
public:
    virtual ~Device() = default;

    // The host wrote the data register; the data lines now carry `value`.
    virtual void data_written(std::uint8_t value) = 0;
    // The host wrote the control register; the control lines follow `value`
    // (bits 0, 1 and 3 inverted at the connector, bit 2 not).
    virtual void control_written(std::uint8_t value) = 0;
    // One read of the status register: the five status lines as the device
    // drives them right now. A read may advance the device's own time.
    virtual std::uint8_t status_read() = 0;
    // The port ran a hardware EPP data write cycle with `value`.
    virtual void epp_data_write(std::uint8_t value) = 0;
};

}  // namespace sim
