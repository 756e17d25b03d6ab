#include "parallel_port.h"

#include <numeric>

namespace sim {

namespace {
constexpr std::uint16_t kData = 0;
constexpr std::uint16_t kStatus = 1;
constexpr std::uint16_t kControl = 2;
constexpr std::uint16_t kEppAddress = 3;
constexpr std::uint16_t kEppData = 4;
// What a read of a register that is not there, or that nobody drives, gives.
constexpr std::uint8_t kFloatingBus = 0xFF;
}  // namespace

void ParallelPort::attach(std::unique_ptr<Device> device) { device_ = std::move(device); }

std::uint8_t ParallelPort::read(std::uint16_t offset) {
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

void ParallelPort::write(std::uint16_t offset, std::uint8_t value) {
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

std::uint64_t ParallelPort::reads() const { return std::accumulate(reads_.begin(), reads_.end(), std::uint64_t{0}); }

std::uint64_t ParallelPort::writes() const {
    return std::accumulate(writes_.begin(), writes_.end(), std::uint64_t{0});
}

void ParallelPort::reset_counts() {
    reads_.fill(0);
    writes_.fill(0);
    lost_epp_writes_ = 0;
}

}  // namespace sim
