#pragma once
// One IEEE 1149.1 device as a board carries it: a TAP controller, an
// instruction register of 2 to 64 bits, the one-bit BYPASS register and,
// when the device has one, the 32-bit IDCODE register.
//
// What the standard fixes and this model keeps:
//   - Capture-IR loads the instruction register with a design-specific value
//     whose two least significant bits are 01;
//   - the all-ones instruction is BYPASS; BYPASS captures 0;
//   - Test-Logic-Reset selects IDCODE in a device that has it, BYPASS in one
//     that has not, without any instruction being shifted;
//   - an IDCODE has bit 0 set;
//   - instructions the device does not implement select BYPASS;
//   - every register shifts towards TDO, least significant bit first, with
//     TDI entering at its most significant bit; TDO is driven only in the
//     Shift states, and a pulled-up line reads 1 otherwise.
// A device built from a BSDL file also has a boundary register, selected by
// its SAMPLE opcode: Capture-DR loads each cell with the level its pin shows
// (steady, or toggling from one capture to the next). Nothing here drives a
// pin: the register is only captured and shifted.
// A device may also have plain data registers of any length, each selected
// by one instruction: Update-DR latches what was shifted in, and Capture-DR
// loads the value last latched (all zeros after power-up), so a write and a
// read-back give the written bits again. Cell 0 is nearest TDO: the first bit
// shifted in lands there after a shift of the register's whole length.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jtag_target.h"

namespace sim {

class JtagDevice final : public JtagTarget {
public:
    static constexpr unsigned kMinIrLength = 2;
    static constexpr unsigned kMaxIrLength = 64;
    static constexpr unsigned kIdcodeLength = 32;

    struct Config {
        unsigned ir_length = 4;
        // None: a device without an IDCODE register (BYPASS after reset).
        std::optional<std::uint32_t> idcode;
        // Loaded at Capture-IR; bits 1..0 are 01 in a compliant device.
        std::uint64_t ir_capture = 0b01;
        std::uint64_t idcode_opcode = 0b10;
        // With a boundary register: the opcode that selects it, and what each
        // cell (cell 0, nearest TDO, first) captures: 0, 1 or kToggling.
        std::optional<std::uint64_t> sample_opcode;
        std::vector<std::uint8_t> boundary;
        // The board item the device was built from ("@FILE[...]"), written
        // back as it was given; empty for a device given by its numbers.
        std::string source;
        // Names of opcodes, for what the device reports of its scans (BYPASS,
        // IDCODE and SAMPLE are known without being listed).
        struct Instruction {
            std::string name;
            std::uint64_t opcode = 0;
            bool operator==(const Instruction&) const = default;
        };
        std::vector<Instruction> instructions;
        // Plain data registers, each selected by its own opcode.
        struct PlainRegister {
            std::string name;
            std::uint64_t opcode = 0;
            std::size_t length = 1;
            bool operator==(const PlainRegister&) const = default;
        };
        std::vector<PlainRegister> plain_registers;

        // "Instruction `instruction` (opcode `opcode`) selects a register of
        // `length` bits": names the instruction and adds the register, named
        // `register_name` or, when that is empty, after the instruction.
        Config& select_register(const std::string& instruction, std::uint64_t opcode, std::size_t length,
                                const std::string& register_name = {});

        bool operator==(const Config&) const = default;
    };
    static constexpr std::uint8_t kToggling = 2;
    static constexpr std::size_t kMaxBoundaryLength = 65536;
    static constexpr std::size_t kMaxPlainLength = std::size_t{1} << 25;

    enum class DataRegister : std::uint8_t { bypass, idcode, boundary, plain };

    // Throws std::invalid_argument for an IR length outside 2..64, a capture
    // value that does not fit it or lacks the 01, an IDCODE with bit 0 clear,
    // or a SAMPLE opcode without cells (or cells without it), that does not
    // fit or that is BYPASS's; a plain register of no cell or more than
    // kMaxPlainLength, or whose opcode does not fit, is BYPASS's or is taken
    // by another register.
    explicit JtagDevice(Config config);

    bool clock(bool tms, bool tdi) override;
    TapState state() const override { return state_; }
    void power_up() override;

    // The opcode of IDCODE: by default 0...010, the lowest opcode that is
    // neither all zeros nor the capture value's 01.
    std::uint64_t idcode_opcode() const { return config_.idcode_opcode; }
    std::uint64_t bypass_opcode() const { return ones_; }

    const Config& config() const { return config_; }
    std::uint64_t instruction() const { return instruction_; }
    DataRegister selected_register() const { return selected_; }

    // The name of an instruction: a listed name, BYPASS, IDCODE or SAMPLE;
    // empty for an opcode the device does not name.
    std::string instruction_name(std::uint64_t opcode) const;
    // The name of the selected data register: BYPASS, IDCODE, BOUNDARY or the
    // plain register's.
    std::string data_register_name() const;
    // The cells last latched into the plain register that `opcode` selects,
    // cell 0 first (one 0 or 1 each); null when no plain register has it.
    const std::vector<std::uint8_t>* plain_register(std::uint64_t opcode) const;

private:
    void latch_instruction(std::uint64_t ir);
    void reset_instruction();

    Config config_;
    std::uint64_t ones_;  // ir_length ones
    TapState state_ = TapState::TestLogicReset;
    std::uint64_t instruction_ = 0;
    DataRegister selected_ = DataRegister::bypass;
    std::uint64_t ir_shift_ = 0;
    std::uint32_t dr_shift_ = 0;
    unsigned dr_length_ = 1;
    // The boundary register as a ring: cell k is boundary_[(head_ + k) % n].
    std::vector<std::uint8_t> boundary_;
    std::size_t head_ = 0;
    std::uint64_t boundary_captures_ = 0;
    // Plain registers, as config_.plain_registers: the latched cells, and the
    // shift stage as a ring like the boundary register's.
    struct Plain {
        std::vector<std::uint8_t> latched;
        std::vector<std::uint8_t> stage;
    };
    std::vector<Plain> plain_;
    std::size_t plain_index_ = 0;  // of the selected plain register
};

}  // namespace sim
