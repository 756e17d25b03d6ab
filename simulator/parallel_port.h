// A PC parallel port at a base I/O address, with the device on its cable.
//
// Registers, by offset from the base:
//   0 data      write latch; reads give the latch (the lines are outputs)
//   1 status    read only: what the attached device drives
//   2 control   write latch; reads give the latch
//   3 EPP address, 4 EPP data
//                only while the port's EPP mode is on (a BIOS setting): a write
//                at offset 4 runs the hardware EPP data write cycle and hands
//                the byte to the device; writes at offset 3 run an address
//                cycle that no device here listens to. With EPP mode off these
//                two addresses do not exist: writes are lost, reads give 0xFF.
//
// The port owns its device. Every access is counted, per offset.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "device.h"

namespace sim {

class ParallelPort {
public:
    static constexpr std::uint16_t kRegisterCount = 5;

    explicit ParallelPort(std::uint16_t base, bool epp_mode = true) : base_(base), epp_mode_(epp_mode) {}

    std::uint16_t base() const { return base_; }
    bool epp_mode() const { return epp_mode_; }
    void set_epp_mode(bool on) { epp_mode_ = on; }

    // Puts a device on the cable, replacing (and destroying) any earlier one.
    // The device learns the lines from the host's next writes.
    void attach(std::unique_ptr<Device> device);
    template <class D, class... Args>
    D& emplace(Args&&... args) {
        auto device = std::make_unique<D>(std::forward<Args>(args)...);
        D& ref = *device;
        attach(std::move(device));
        return ref;
    }
    // Unplugs the cable: the status lines float again.
    void detach() { device_.reset(); }
    Device* device() const { return device_.get(); }

    // One register access at `offset` (0..4) from the base. Inline: these
    // sit on the simulated back-end's hot path.
    std::uint8_t read(std::uint16_t offset);
    void write(std::uint16_t offset, std::uint8_t value);

    std::uint8_t data_latch() const { return data_; }
    std::uint8_t control_latch() const { return control_; }

    // Access counts since construction or reset_counts().
    std::uint64_t reads() const;
    std::uint64_t writes() const;
    std::uint64_t reads_at(std::uint16_t offset) const { return offset < kRegisterCount ? reads_[offset] : 0; }
    std::uint64_t writes_at(std::uint16_t offset) const { return offset < kRegisterCount ? writes_[offset] : 0; }
    // EPP-register writes that went nowhere because EPP mode was off.
    std::uint64_t lost_epp_writes() const { return lost_epp_writes_; }
    void reset_counts();

private:
    static constexpr std::uint16_t kData = 0;
    static constexpr std::uint16_t kStatus = 1;
    static constexpr std::uint16_t kControl = 2;
    static constexpr std::uint16_t kEppAddress = 3;
    static constexpr std::uint16_t kEppData = 4;
    // What a read of a register that is not there, or that nobody drives, gives.
    static constexpr std::uint8_t kFloatingBus = 0xFF;

    std::uint16_t base_;
    bool epp_mode_;
    std::uint8_t data_ = 0;
    std::uint8_t control_ = 0;
    std::unique_ptr<Device> device_;
    std::array<std::uint64_t, kRegisterCount> reads_{};
    std::array<std::uint64_t, kRegisterCount> writes_{};
    std::uint64_t lost_epp_writes_ = 0;
};

inline std::uint8_t ParallelPort::read(std::uint16_t offset) {
    switch (offset) {
        case kData:
            ++reads_[kData];
            return data_;
        case kStatus:
            ++reads_[kStatus];
            return device_ ? device_->status_read() : kNothingAttachedStatus;
        case kControl:
            ++reads_[kControl];
            return control_;
        case kEppAddress:
        case kEppData:
            // No device here answers EPP read cycles, and without EPP mode the
            // addresses are not decoded: the bus floats either way.
            ++reads_[offset];
            return kFloatingBus;
        default:
            return kFloatingBus;
    }
}

inline void ParallelPort::write(std::uint16_t offset, std::uint8_t value) {
    switch (offset) {
        case kData:
            ++writes_[kData];
            data_ = value;
            if (device_) device_->data_written(value);
            return;
        case kStatus:
            ++writes_[kStatus];  // read-only register
            return;
        case kControl:
            ++writes_[kControl];
            control_ = value;
            if (device_) device_->control_written(value);
            return;
        case kEppAddress:
            ++writes_[kEppAddress];
            if (!epp_mode_) ++lost_epp_writes_;
            return;
        case kEppData:
            ++writes_[kEppData];
            if (!epp_mode_) {
                ++lost_epp_writes_;
            } else if (device_) {
                device_->epp_data_write(value);
            }
            return;
        default:
            return;
    }
}

}  // namespace sim
