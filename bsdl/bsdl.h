// One BSDL file, read for what a bench needs: the entity's name, its ports,
// the instruction register (length, opcodes, capture), the IDCODE with its
// don't-care bits, the boundary register's cells and the pin map.
//
// Bit patterns are kept as written: most significant bit first (the bit
// nearest TDI), characters '0', '1' and 'X' (don't care).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bsdl {

// Bounds on what a file may hold; a file beyond them is refused, with the
// reason, rather than read at any cost.
inline constexpr std::size_t kMaxFileBytes = 4u << 20;
inline constexpr int kMaxInstructionLength = 64;
inline constexpr int kMaxBoundaryLength = 65536;
inline constexpr std::size_t kMaxPorts = 65536;
inline constexpr std::size_t kMaxInstructions = 1024;
inline constexpr std::size_t kMaxNameChars = 128;
inline constexpr int kMaxNesting = 16;

// A malformed file: `what()` is "FILE:LINE: what is wrong".
class ParseError : public std::runtime_error {
public:
    ParseError(const std::string& file, int line, const std::string& what)
        : std::runtime_error(file + ":" + std::to_string(line) + ": " + what), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

// A parse or load ended because the caller's cancellation check said so
// (e.g. the operator pressed Ctrl-C). Not a ParseError: the file is not at
// fault, and a loader must not skip it and go on.
class Cancelled : public std::runtime_error {
public:
    explicit Cancelled(const std::string& file) : std::runtime_error(file + ": reading cancelled") {}
};

// Asked every few thousand tokens, cells and pins (and before each file a
// loader reads): true ends the reading with Cancelled. Empty: never asked.
// Called from the reading thread; it must be cheap and must not throw.
using CancelCheck = std::function<bool()>;

struct Port {
    std::string name;
    std::string mode;  // in, out, inout, buffer, linkage (lower case)
    std::string type;  // bit, bit_vector, or a linkage type such as power_0 (lower case)
    bool vector = false;
    int left = 0, right = 0;  // the range as written: (left to right) or (left downto right)
    // The indexes in the order written, e.g. 7, 6, ..., 0 for (7 downto 0).
    std::vector<int> indexes() const;
};

struct Instruction {
    std::string name;                  // upper case
    std::vector<std::string> opcodes;  // each instruction_length characters of 0, 1, X
};

struct Cell {
    int number = 0;
    std::string cell;      // BC_1, BC_2, ... (as written)
    std::string port;      // "*" for none; "NAME" or "NAME(INDEX)"
    std::string function;  // input, output2, output3, control, controlr, internal, bidir, clock, observe_only (lower)
    char safe = 'X';
    int ccell = -1;  // the control cell, -1 when not given
    char disval = 'X';
    std::string rslt;  // Z, WEAK0, WEAK1, PULL0, PULL1, KEEPER (upper), empty when not given
    // A merged cell: the register describes this cell number twice, once
    // with the function above and once as a control cell (control or
    // controlr, `control_function`) with its own safe value. Other cells'
    // ccell may name it.
    bool merged_control = false;
    std::string control_function;  // empty unless merged_control
    char control_safe = 'X';

    // A cell that enables other cells' drivers: control, controlr or merged.
    bool is_control() const { return merged_control || function == "control" || function == "controlr"; }
};

// One register of REGISTER_ACCESS and the instructions that put it between
// TDI and TDO.
struct RegisterAccess {
    std::string name;  // upper case: BOUNDARY, BYPASS, DEVICE_ID, USERCODE or the file's own
    int length = 0;    // the standard registers' own lengths; given as NAME[LENGTH] for the others
    std::vector<std::string> instructions;  // upper case
};

// The longest register a file may describe by REGISTER_ACCESS.
inline constexpr int kMaxRegisterLength = 1 << 24;

struct Description {
    std::string file;    // as handed to the parser
    std::string entity;  // as written
    std::vector<Port> ports;
    int instruction_length = 0;
    std::vector<Instruction> instructions;
    std::string instruction_capture;
    std::vector<std::string> idcodes;  // 32 characters each; empty: no IDCODE register
    int boundary_length = 0;          // 0: no boundary register described
    std::vector<Cell> cells;          // by number, 0 (nearest TDO) first
    std::string pin_map_name;         // the PIN_MAP_STRING constant used
    // Port element ("NAME" or "NAME(INDEX)", upper case) and its pin, in the
    // order of the pin map.
    std::vector<std::pair<std::string, std::string>> pins;
    // What the parser passed over on purpose, "line N: what", e.g. a
    // board-test system's stamp line before the file proper.
    std::vector<std::string> notes;
    // REGISTER_ACCESS, in the order written (empty when not given).
    std::vector<RegisterAccess> registers;

    const Instruction* instruction(std::string_view name) const;  // by name, any case
    // The first opcode of `name` as a number, don't-care bits 0.
    std::optional<std::uint64_t> opcode(std::string_view name) const;
    bool matches_idcode(std::uint32_t idcode) const;
    // The pin of a port element, empty when the pin map does not name it.
    std::string pin_of(const std::string& element) const;
};

// Bits of a pattern, least significant (the last character) in bit 0;
// `care` has a 1 where the pattern is not X.
struct Pattern {
    std::uint64_t value = 0;
    std::uint64_t care = 0;
};
Pattern pattern_bits(const std::string& pattern);

// Reads one file's text. Throws ParseError with the file name and line of
// the first fault, Cancelled when `cancel` says so.
Description parse(std::string_view text, const std::string& file, const CancelCheck& cancel = {});

}  // namespace bsdl
