#include "board.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace sim {

Board::Board(const BoardLayout& layout) : faults_(layout.faults) {
    if (layout.devices.empty()) throw std::invalid_argument("a board has at least one device");
    if (layout.devices.size() > kMaxBoardDevices)
        throw std::invalid_argument("a board has at most " + std::to_string(kMaxBoardDevices) +
                                    " devices");
    const auto names_a_device = [&](unsigned number) {
        return number == 0 || number <= layout.devices.size();
    };
    if (!names_a_device(faults_.open_before) || !names_a_device(faults_.flaky))
        throw std::invalid_argument("a fault names device " +
                                    std::to_string(std::max(faults_.open_before, faults_.flaky)) +
                                    " of a board of " + std::to_string(layout.devices.size()));
    devices_.reserve(layout.devices.size());
    for (const JtagDevice::Config& config : layout.devices) devices_.emplace_back(config);
}

void Board::power_up() {
    for (JtagDevice& d : devices_) d.power_up();
    state_ = TapState::TestLogicReset;
    captures_ = 0;
    if (record_) record_->power_up();
}

namespace {
std::string opcode_text(std::uint64_t opcode) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(opcode));
    return text;
}
}  // namespace

bool Board::clock(bool tms, bool tdi) {
    // Scans of an even number are the ones the flaky device misses.
    const bool bridged = faults_.flaky != 0 && captures_ != 0 && captures_ % 2 == 0;
    // From the TDI end to the TDO end: each device sees on its TDI what the
    // one before it presents during this clock.
    const TapState from = state_;
    const bool recorded_shift = record_ && (from == TapState::ShiftDr || from == TapState::ShiftIr);
    bool line = tdi;
    for (std::size_t i = devices_.size(); i-- > 0;) {
        const unsigned number = static_cast<unsigned>(i + 1);
        const bool in = faults_.open_before == number ? true : line;
        const bool out = devices_[i].clock(tms, in);
        if (recorded_shift) record_->shifted(i, in, out);
        line = bridged && faults_.flaky == number ? in : out;
    }
    state_ = next_tap_state(state_, tms);
    if (state_ == TapState::CaptureDr || state_ == TapState::CaptureIr) ++captures_;
    if (record_) {
        record_->clock(from, state_);
        if (state_ == TapState::UpdateIr) {
            record_->scan_ended(true, devices_.size(), [this](std::size_t i) {
                const JtagDevice& d = devices_[i];
                const std::string name = d.instruction_name(d.instruction());
                return name.empty() ? opcode_text(d.instruction()) : name;
            });
        } else if (state_ == TapState::UpdateDr) {
            record_->scan_ended(false, devices_.size(),
                                [this](std::size_t i) { return devices_[i].data_register_name(); });
        }
    }

    switch (faults_.tdo_stuck) {
        case BoardFaults::Stuck::low: return false;
        case BoardFaults::Stuck::high: return true;
        case BoardFaults::Stuck::none: break;
    }
    return line;
}

}  // namespace sim
