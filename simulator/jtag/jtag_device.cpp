#include "jtag_device.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace sim {

namespace {
std::uint64_t low_ones(unsigned n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }
}  // namespace

JtagDevice::JtagDevice(Config config) : config_(config), ones_(low_ones(config.ir_length)) {
    if (config_.ir_length < kMinIrLength || config_.ir_length > kMaxIrLength)
        throw std::invalid_argument("an instruction register has 2 to 64 bits, not " +
                                    std::to_string(config_.ir_length));
    if ((config_.ir_capture & ~ones_) != 0)
        throw std::invalid_argument("the IR capture value does not fit in " +
                                    std::to_string(config_.ir_length) + " bits");
    if ((config_.ir_capture & 0b11) != 0b01)
        throw std::invalid_argument("the IR capture value must end in the bits 01");
    if (config_.idcode && (*config_.idcode & 1u) == 0)
        throw std::invalid_argument("an IDCODE has bit 0 set");
    if (config_.sample_opcode.has_value() != !config_.boundary.empty())
        throw std::invalid_argument("a boundary register needs its SAMPLE opcode and at least one cell");
    if (config_.boundary.size() > kMaxBoundaryLength)
        throw std::invalid_argument("a boundary register has at most " + std::to_string(kMaxBoundaryLength) + " cells");
    if (config_.sample_opcode && ((*config_.sample_opcode & ~ones_) != 0 || *config_.sample_opcode == ones_))
        throw std::invalid_argument("the SAMPLE opcode does not fit the instruction register, or is BYPASS");
    if ((config_.idcode_opcode & ~ones_) != 0) throw std::invalid_argument("the IDCODE opcode does not fit");
    for (std::uint8_t b : config_.boundary)
        if (b > kToggling) throw std::invalid_argument("a boundary cell captures 0, 1 or toggles");
    for (std::size_t i = 0; i < config_.plain_registers.size(); ++i) {
        const Config::PlainRegister& r = config_.plain_registers[i];
        if (r.length == 0 || r.length > kMaxPlainLength)
            throw std::invalid_argument("register " + r.name + " has 1 to " + std::to_string(kMaxPlainLength) +
                                        " cells, not " + std::to_string(r.length));
        if ((r.opcode & ~ones_) != 0 || r.opcode == ones_)
            throw std::invalid_argument("the opcode of register " + r.name +
                                        " does not fit the instruction register, or is BYPASS");
        bool taken = (config_.idcode && r.opcode == config_.idcode_opcode) ||
                     (config_.sample_opcode && r.opcode == *config_.sample_opcode);
        for (std::size_t k = 0; k < i; ++k) taken = taken || config_.plain_registers[k].opcode == r.opcode;
        if (taken) throw std::invalid_argument("the opcode of register " + r.name + " selects another register too");
        plain_.push_back({std::vector<std::uint8_t>(r.length, 0), std::vector<std::uint8_t>(r.length, 0)});
    }
    boundary_.assign(config_.boundary.size(), 0);
    power_up();
}

JtagDevice::Config& JtagDevice::Config::select_register(const std::string& instruction, std::uint64_t opcode,
                                                         std::size_t length, const std::string& register_name) {
    instructions.push_back({instruction, opcode});
    plain_registers.push_back({register_name.empty() ? instruction : register_name, opcode, length});
    return *this;
}

std::string JtagDevice::instruction_name(std::uint64_t opcode) const {
    for (const Config::Instruction& i : config_.instructions)
        if (i.opcode == opcode) return i.name;
    if (opcode == ones_) return "BYPASS";
    if (config_.idcode && opcode == config_.idcode_opcode) return "IDCODE";
    if (config_.sample_opcode && opcode == *config_.sample_opcode) return "SAMPLE";
    return {};
}

std::string JtagDevice::data_register_name() const {
    switch (selected_) {
        case DataRegister::bypass: return "BYPASS";
        case DataRegister::idcode: return "IDCODE";
        case DataRegister::boundary: return "BOUNDARY";
        case DataRegister::plain: return config_.plain_registers[plain_index_].name;
    }
    return {};
}

const std::vector<std::uint8_t>* JtagDevice::plain_register(std::uint64_t opcode) const {
    for (std::size_t i = 0; i < plain_.size(); ++i)
        if (config_.plain_registers[i].opcode == opcode) return &plain_[i].latched;
    return nullptr;
}

void JtagDevice::power_up() {
    state_ = TapState::TestLogicReset;
    reset_instruction();
    ir_shift_ = 0;
    dr_shift_ = 0;
    dr_length_ = 1;
    head_ = 0;
    boundary_captures_ = 0;
    for (Plain& p : plain_) std::fill(p.latched.begin(), p.latched.end(), std::uint8_t{0});
}

void JtagDevice::reset_instruction() {
    latch_instruction(config_.idcode ? idcode_opcode() : bypass_opcode());
}

void JtagDevice::latch_instruction(std::uint64_t ir) {
    instruction_ = ir & ones_;
    for (std::size_t i = 0; i < plain_.size(); ++i) {
        if (config_.plain_registers[i].opcode == instruction_) {
            selected_ = DataRegister::plain;
            plain_index_ = i;
            return;
        }
    }
    if (config_.sample_opcode && instruction_ == *config_.sample_opcode)
        selected_ = DataRegister::boundary;
    else
        selected_ = config_.idcode && instruction_ == idcode_opcode() ? DataRegister::idcode : DataRegister::bypass;
}

// The rising edge does the work of the state the TAP is in (capture; or shift,
// TDO from the register's LSB and TDI into its MSB) and then moves the state
// machine; the update of the state entered follows on the falling edge.
bool JtagDevice::clock(bool tms, bool tdi) {
    bool tdo = true;  // not driven outside the Shift states: the pull-up
    switch (state_) {
        case TapState::CaptureIr:
            ir_shift_ = config_.ir_capture;
            break;
        case TapState::ShiftIr:
            tdo = (ir_shift_ & 1u) != 0;
            ir_shift_ = (ir_shift_ >> 1) | (tdi ? std::uint64_t{1} << (config_.ir_length - 1) : 0);
            break;
        case TapState::CaptureDr:
            if (selected_ == DataRegister::boundary) {
                // Toggling pins read 0 on the first capture, 1 on the next, ...
                const std::uint8_t phase = static_cast<std::uint8_t>(boundary_captures_++ & 1u);
                for (std::size_t k = 0; k < boundary_.size(); ++k)
                    boundary_[k] = config_.boundary[k] == kToggling ? phase : config_.boundary[k];
                head_ = 0;
            } else if (selected_ == DataRegister::plain) {
                Plain& p = plain_[plain_index_];
                p.stage = p.latched;
                head_ = 0;
            } else if (selected_ == DataRegister::idcode) {
                dr_shift_ = *config_.idcode;
                dr_length_ = kIdcodeLength;
            } else {
                dr_shift_ = 0;
                dr_length_ = 1;
            }
            break;
        case TapState::ShiftDr:
            if (selected_ == DataRegister::boundary) {
                tdo = boundary_[head_] != 0;
                boundary_[head_] = tdi;
                head_ = head_ + 1 == boundary_.size() ? 0 : head_ + 1;
                break;
            }
            if (selected_ == DataRegister::plain) {
                std::vector<std::uint8_t>& stage = plain_[plain_index_].stage;
                tdo = stage[head_] != 0;
                stage[head_] = tdi;
                head_ = head_ + 1 == stage.size() ? 0 : head_ + 1;
                break;
            }
            tdo = (dr_shift_ & 1u) != 0;
            dr_shift_ = (dr_shift_ >> 1) | (tdi ? std::uint32_t{1} << (dr_length_ - 1) : 0u);
            break;
        default:
            break;
    }

    state_ = next_tap_state(state_, tms);

    if (state_ == TapState::UpdateIr) latch_instruction(ir_shift_);
    if (state_ == TapState::UpdateDr && selected_ == DataRegister::plain) {
        // The ring's cell 0 is at head_: latch the cells in register order.
        Plain& p = plain_[plain_index_];
        const auto head = p.stage.begin() + static_cast<std::ptrdiff_t>(head_);
        std::copy(head, p.stage.end(), p.latched.begin());
        std::copy(p.stage.begin(), head, p.latched.begin() + (p.stage.end() - head));
    }
    if (state_ == TapState::TestLogicReset) reset_instruction();
    return tdo;
}

}  // namespace sim
