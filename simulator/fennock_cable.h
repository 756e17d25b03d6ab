// A Fennock cable: a passive cable that loops a data line back to nFault.
//
// Status bit 3 follows data line D7, so it reads set while the data lines hold
// 0xFF and clear while they hold 0x00. Nothing drives PError, so status bit 5
// never changes and the cable never answers the controller's detection.
#pragma once

#include "device.h"

namespace sim {

class FennockCable final : public Device {
public:
    void data_written(std::uint8_t value) override { data_ = value; }
    void control_written(std::uint8_t) override {}
    std::uint8_t status_read() override {
        return static_cast<std::uint8_t>(kStatusIdle | ((data_ >> 7) << 3));
    }
    void epp_data_write(std::uint8_t) override {}

private:
    // All other inputs float high; bit 3 is the looped-back line.
    static constexpr std::uint8_t kStatusIdle = kNothingAttachedStatus & ~0x08;
    std::uint8_t data_ = 0;
};

}  // namespace sim
