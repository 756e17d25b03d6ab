// The JTAG chain behind the controller, read with the loopback off through
// the link's own TAP moves and scans, and what the readings mean.
//
// Positions count from the TDO end: position 1 is the device that drives the
// connector's TDO, whose bits come out first.
//
// The passes, each from Test-Logic-Reset and back to it:
//   IDCODE (twice)  Test-Logic-Reset has selected every device's IDCODE (32
//                   bits, bit 0 set) or, where it has none, its BYPASS (one
//                   bit that captures 0). A data scan shifts the fill in and
//                   reads the registers out until 64 bits of the fill have
//                   come back, in 64-bit steps through Pause-DR, and for as
//                   long as TDO has shown one level only (a run of BYPASS
//                   zeros is not yet a stuck line). The fill is two words
//                   in turn, each with the manufacturer code 0x7F that no
//                   valid IDCODE has, so a device whose IDCODE equals one of
//                   them is still read as a device (and fails its check);
//                   only devices at the chain's end whose IDCODEs are the two
//                   words in the fill's own order look like the fill.
//                   The second read must equal the first.
//   IR length       an instruction scan shifts a 0 and then ones; what comes
//                   out is every device's capture value (bits 1..0 = 01),
//                   then the 0. Its place is the total IR length; the 01 of
//                   each capture splits the total where only one split fits.
//                   The instruction registers are left holding ones: BYPASS,
//                   which drives no pin.
//   BYPASS count    ones into every instruction register (BYPASS), then a
//                   data scan of 32 zeros and ones: the ones come out one
//                   clock late per device.
// Every pass reads at most 1024 bits of the chain (32 devices of 32 bits),
// plus the fill (64 bits) or the marker run (32 bits) that must come back
// after them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace chain_survey {

inline constexpr int kMaxDevices = 32;
inline constexpr int kMaxChainBits = 1024;  // read of the chain per pass
inline constexpr int kFillBits = 64;        // of the fill seen after them
inline constexpr int kPassBits = kMaxChainBits + kFillBits;  // an IDCODE pass at most
inline constexpr int kIrPassBits = kMaxChainBits + 32;       // the IR pass: its marker run
inline constexpr int kPassBytes = kPassBits / 8;
inline constexpr int kChunkBits = 64;  // one step of an IDCODE pass
// Bit 0 set and manufacturer code (bits 7..1) 0x7F: the form of an IDCODE
// that no device may have. The fill is the two words in turn, first word
// first, each from its bit 0.
inline constexpr std::uint32_t kFillWords[2] = {0x96C350FF, 0x3A5C60FF};
inline bool fill_bit(int k) { return (kFillWords[(k / 32) % 2] >> (k % 32)) & 1u; }
inline constexpr int kBypassZeros = kMaxDevices;
inline constexpr int kBypassBits = kBypassZeros + 2 * kMaxDevices;

// What TDO gave in one pass, the first bit out in bit 0 of byte 0.
struct PassBits {
    std::array<std::uint8_t, kPassBytes> bytes{};
    int count = 0;  // bits shifted; 0 when the pass did not run
    bool bit(int k) const { return (bytes[static_cast<std::size_t>(k >> 3)] >> (k & 7)) & 1; }
    bool operator==(const PassBits& o) const { return count == o.count && bytes == o.bytes; }
};

enum class Pass : std::uint8_t { none, idcode_first, idcode_second, ir_length, bypass };
const char* pass_name(Pass pass);

struct Reading {
    PassBits idcode[2];
    PassBits ir;
    PassBits bypass;
    int bypass_ir_bits = 0;  // ones shifted into the instruction registers before the count
    // The data went through the port's EPP cycle: a port that is not in EPP
    // mode then drops every byte and TDO seems to read 0.
    bool epp_path = false;
    // The pass after which the controller held a fault (controller_status not
    // 0); the passes after it did not run and the code is left for the caller.
    Pass fault_in = Pass::none;
};

// Reads the chain. The controller must have been started with the loopback
// off and the TAPs put in Test-Logic-Reset; they are left there (but after a
// fault the reading stops where it is, as START stops).
Reading read_chain();

// --- What a reading means (pure) --------------------------------------------

struct Device {
    bool has_idcode = false;
    std::uint32_t idcode = 0;
    int ir_length = 0;  // 0: not known
    bool operator==(const Device&) const = default;
};

// note: nothing wrong with the chain, but the reading leaves something open.
enum class Result : std::uint8_t { passed, failed, skipped, note };

struct Check {
    std::string name;  // "TDO", "repeat", "fill", "IDCODEs", "BYPASS", "IR", in the order judged
    Result result = Result::skipped;
    std::string detail;
};

struct Findings {
    // "chain" (read whole, every check passed), "time-out", "no-epp", "tdo-stuck-0",
    // "tdo-stuck-1", "flaky", "empty", "open", "too-long", "invalid-idcode",
    // "count-differs", "ir-unreadable".
    std::string kind;
    bool chain_read = false;    // the devices below are the whole chain
    std::vector<Device> devices;  // position 1 first; for an open chain those before the break
    int data_bits = -1;         // length of the registers selected by reset
    int ir_total = -1;
    int bypass_count = -1;
    std::string ir_note;        // why some IR lengths are not known
    std::vector<Check> checks;
    std::vector<std::string> evidence;  // for a broken chain: what was seen
    std::vector<std::string> cause;     // and the likely cause
    bool ok() const { return kind == "chain"; }
};

Findings analyse(const Reading& reading);
// The likely cause when every bit read from TDO was 1 (`ones`) or every bit
// 0: "Likely cause: ...". The survey's diagnosis and the SVF player's
// mismatch both say it.
std::string stuck_tdo_cause(bool ones);

// IDCODE fields: version (bits 31..28), part number (27..12), manufacturer
// (11..1) as its JEDEC bank (continuation codes + 1) and code (7 bits).
// The code 0x7F is the continuation code of JEDEC's list (JEP106), never a
// manufacturer's code in any bank: an IDCODE with it is invalid.
inline unsigned idcode_version(std::uint32_t id) { return id >> 28; }
inline unsigned idcode_part(std::uint32_t id) { return (id >> 12) & 0xFFFF; }
inline unsigned jedec_bank(std::uint32_t id) { return ((id >> 8) & 0xF) + 1; }
inline unsigned jedec_code(std::uint32_t id) { return (id >> 1) & 0x7F; }
inline bool invalid_manufacturer(std::uint32_t id) { return jedec_code(id) == 0x7F; }

// The total IR length from the IR pass: the place of the marker, or -1 when
// it did not come back within the chain bits the survey reads.
int ir_total_of(const PassBits& ir);
// The devices counted by the BYPASS pass, or -1 when the ones never came.
int bypass_count_of(const PassBits& bypass);

// Splits the captured IR bits (first out first) among `devices` registers
// of at least two bits, each beginning with its capture's 1, 0. One length
// per device when only one split fits; all 0 when more than one fits, or
// none (`fits` false).
struct IrSplit {
    std::vector<int> lengths;
    bool fits = false;
};
IrSplit split_ir(const std::vector<bool>& capture, int devices);

}  // namespace chain_survey
