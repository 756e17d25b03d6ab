#include "scan_chain.h"

namespace sim {

ScanChain::ScanChain(std::uint32_t idcode) : idcode_(idcode | 1u) {
  power_up();
}

void ScanChain::power_up() {
  state_ = TapState::TestLogicReset;
  latch_instruction(kIdcodeInstruction);
  ir_shift_ = 0;
  dr_shift_ = 0;
  dr_length_ = kIdcodeLength;
  user_data_ = 0;
  clocks_ = 0;
  if (record_) record_->power_up();
}

namespace {
const char* register_name(ScanChain::DataRegister r) {
  switch (r) {
    case ScanChain::DataRegister::Idcode: return "IDCODE";
    case ScanChain::DataRegister::UserData: return "USERDATA";
    case ScanChain::DataRegister::Bypass: break;
  }
  return "BYPASS";
}
}  // namespace

void ScanChain::latch_instruction(std::uint8_t ir) {
  instruction_ = ir;
  switch (ir) {
    case kIdcodeInstruction: selected_ = DataRegister::Idcode; break;
    case kUserDataInstruction: selected_ = DataRegister::UserData; break;
    default: selected_ = DataRegister::Bypass; break;
  }
}

// One TCK cycle. The rising edge performs the action of the state the TAP is
// in (capture, or shift with TDO from the register's LSB and TDI entering at
// its MSB) and then moves the state machine. The falling edge that follows
// performs the action of the state just entered: Update-IR/Update-DR latch the
// shifted value, Test-Logic-Reset selects IDCODE again.
bool ScanChain::clock(bool tms, bool tdi) {
  const TapState from = state_;
  bool tdo = true;  // TDO is inactive outside the Shift states; the pull-up wins
  switch (state_) {
    case TapState::CaptureIr:
      ir_shift_ = kIrCaptureValue;
      break;
    case TapState::ShiftIr:
      tdo = (ir_shift_ & 1u) != 0;
      ir_shift_ = static_cast<std::uint8_t>((ir_shift_ >> 1) |
                                            (tdi ? 1u << (kIrLength - 1) : 0u));
      break;
    case TapState::CaptureDr:
      switch (selected_) {
        case DataRegister::Bypass:
          dr_shift_ = 0;
          dr_length_ = 1;
          break;
        case DataRegister::Idcode:
          dr_shift_ = idcode_;
          dr_length_ = kIdcodeLength;
          break;
        case DataRegister::UserData:
          dr_shift_ = user_data_;
          dr_length_ = kUserDataLength;
          break;
      }
      break;
    case TapState::ShiftDr:
      tdo = (dr_shift_ & 1u) != 0;
      dr_shift_ = (dr_shift_ >> 1) | (tdi ? 1u << (dr_length_ - 1) : 0u);
      break;
    default:
      break;
  }

  state_ = next_tap_state(state_, tms);

  switch (state_) {
    case TapState::UpdateIr:
      latch_instruction(ir_shift_);
      break;
    case TapState::UpdateDr:
      if (selected_ == DataRegister::UserData)
        user_data_ = static_cast<std::uint8_t>(dr_shift_);
      break;
    case TapState::TestLogicReset:
      latch_instruction(kIdcodeInstruction);
      break;
    default:
      break;
  }

  ++clocks_;
  if (record_) {
    if (from == TapState::ShiftDr || from == TapState::ShiftIr) record_->shifted(0, tdi, tdo);
    record_->clock(from, state_);
    if (state_ == TapState::UpdateIr) {
      record_->scan_ended(true, 1, [this](std::size_t) -> std::string {
        switch (instruction_) {
          case kIdcodeInstruction: return "IDCODE";
          case kUserDataInstruction: return "USERDATA";
          case kBypassInstruction: return "BYPASS";
        }
        return "0x" + std::string(1, "0123456789ABCDEF"[instruction_ & 0x0F]);
      });
    } else if (state_ == TapState::UpdateDr) {
      record_->scan_ended(false, 1, [this](std::size_t) { return std::string(register_name(selected_)); });
    }
  }
  return tdo;
}

}  // namespace sim
