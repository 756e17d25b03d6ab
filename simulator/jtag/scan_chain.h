#pragma once
// A one-device JTAG scan chain: a TAP controller with a 4-bit instruction
// register, BYPASS, a 32-bit IDCODE and an 8-bit user data register.

#include <cstdint>

#include <memory>

#include "jtag_record.h"
#include "jtag_target.h"

namespace sim {

class ScanChain final : public JtagTarget {
public:
  // Instruction register.
  static constexpr unsigned kIrLength = 4;
  // Loaded at Capture-IR; the two LSBs 01 are fixed by IEEE 1149.1.
  static constexpr std::uint8_t kIrCaptureValue = 0b0001;
  static constexpr std::uint8_t kIdcodeInstruction = 0b0001;
  static constexpr std::uint8_t kUserDataInstruction = 0b0010;
  static constexpr std::uint8_t kBypassInstruction = 0b1111;
  // Every other instruction selects BYPASS as well.

  static constexpr unsigned kIdcodeLength = 32;
  static constexpr unsigned kUserDataLength = 8;
  static constexpr std::uint32_t kDefaultIdcode = 0x24B1C03B;

  enum class DataRegister : std::uint8_t { Bypass, Idcode, UserData };

  // `idcode` bit 0 is forced to 1: IEEE 1149.1 marks an IDCODE that way, as
  // opposed to the 0 that a BYPASS register captures.
  explicit ScanChain(std::uint32_t idcode = kDefaultIdcode);

  bool clock(bool tms, bool tdi) override;
  TapState state() const override { return state_; }
  void power_up() override;

  // Read-only views for tests.
  std::uint8_t instruction() const { return instruction_; }
  DataRegister selected_register() const { return selected_; }
  std::uint32_t idcode() const { return idcode_; }
  std::uint8_t user_data() const { return user_data_; }
  // TCK cycles since construction or the last power_up().
  std::uint64_t clock_count() const { return clocks_; }

  // Keeps a record of what the chain sees from now on (null: none).
  void set_record(std::unique_ptr<JtagRecord> record) { record_ = std::move(record); }
  JtagRecord* record() const { return record_.get(); }

private:
  void latch_instruction(std::uint8_t ir);

  TapState state_ = TapState::TestLogicReset;
  std::uint8_t instruction_ = kIdcodeInstruction;
  DataRegister selected_ = DataRegister::Idcode;
  std::uint8_t ir_shift_ = 0;
  std::uint32_t dr_shift_ = 0;
  std::uint8_t dr_length_ = kIdcodeLength;
  std::uint8_t user_data_ = 0;
  std::uint32_t idcode_;
  std::uint64_t clocks_ = 0;
  std::unique_ptr<JtagRecord> record_;
};

}  // namespace sim
