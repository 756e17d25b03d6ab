// SVF text and XSVF binary files, read into one checked program that a
// player executes on a JTAG controller.
//
// The formats as published: Serial Vector Format revision E (SVF), and the
// XSVF file format of the application note "SVF and XSVF File Formats"
// (XAPP503), appendix B (XSVF).
//
// Everything is checked before a statement is played: the reader answers a
// whole Program or throws ParseError ("FILE:LINE: reason" for SVF,
// "FILE: byte OFFSET: reason" for XSVF), never a half-read one.
//
// Play starts in Test-Logic-Reset: the player resets the TAP (TMS high for
// five clocks) before the first statement. With that, the reader knows the
// TAP state before and after every statement and checks STATE paths against
// the IEEE 1149.1 state diagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace svf {

// Bounds on what a file may hold.
inline constexpr std::size_t kMaxFileBytes = 256u << 20;  // 256 MiB: bitstreams fit
inline constexpr std::uint64_t kMaxScanBits = (1u << 31) - 1;  // one scan, header and trailer included
// Vector bytes a program may hold: 64 MiB plus 32 bytes for each byte of the
// file. A short file cannot ask for gigabytes ("SDR 2000000000 TDI (0);"),
// while files that carry their bits (hex digits, XSVF bytes) always fit.
inline constexpr std::uint64_t kBaseVectorBytes = 64u << 20;
inline constexpr std::uint64_t kVectorBytesPerFileByte = 32;
inline constexpr std::size_t kMaxPathStates = 64;     // states in one STATE path
inline constexpr std::size_t kMaxWordChars = 64;      // a keyword or number (SVF)

// A malformed file. `what()` is "FILE:LINE: reason" (SVF) or
// "FILE: byte OFFSET: reason" (XSVF); `where()` is the line or the offset.
class ParseError : public std::runtime_error {
public:
    ParseError(const std::string& message, std::uint64_t where) : std::runtime_error(message), where_(where) {}
    std::uint64_t where() const { return where_; }

private:
    std::uint64_t where_;
};

// --- The TAP controller ------------------------------------------------------

// The 16 states of IEEE 1149.1, numbered as XSVF numbers them.
enum class TapState : std::uint8_t {
    reset = 0,  // Test-Logic-Reset
    idle,       // Run-Test/Idle
    dr_select,
    dr_capture,
    dr_shift,
    dr_exit1,
    dr_pause,
    dr_exit2,
    dr_update,
    ir_select,
    ir_capture,
    ir_shift,
    ir_exit1,
    ir_pause,
    ir_exit2,
    ir_update,
};
inline constexpr int kTapStates = 16;

// The state after one TCK with TMS at `tms`.
TapState next_state(TapState from, bool tms);
// Test-Logic-Reset, Run-Test/Idle, Pause-DR, Pause-IR.
bool is_stable(TapState s);
// The SVF name: RESET, IDLE, DRSELECT, ..., IRUPDATE.
std::string_view state_name(TapState s);
std::optional<TapState> state_from_name(std::string_view name);  // any case

// --- Bit vectors -------------------------------------------------------------

// Bit k is bit (k mod 8) of bytes[k / 8]; bit 0 is the first bit shifted,
// the least significant bit of an SVF hex value. Bits of the last byte beyond
// `length` are 0.
struct Bits {
    std::uint64_t length = 0;
    std::vector<std::uint8_t> bytes;

    static Bits zeros(std::uint64_t length);
    static Bits ones(std::uint64_t length);
    bool get(std::uint64_t k) const { return (bytes[k >> 3] >> (k & 7)) & 1u; }
    void set(std::uint64_t k, bool v) {
        const auto bit = static_cast<std::uint8_t>(1u << (k & 7));
        bytes[k >> 3] = static_cast<std::uint8_t>(v ? bytes[k >> 3] | bit : bytes[k >> 3] & ~bit);
    }
    std::uint64_t count_ones() const;
    bool operator==(const Bits&) const = default;
};
// Whether `actual` equals `expected` on every bit where `mask` is 1 (all
// three of one length).
bool equal_under_mask(const Bits& actual, const Bits& expected, const Bits& mask);
// The vector as SVF writes it: hex digits, most significant first.
std::string to_hex(const Bits& b);

// --- Statements --------------------------------------------------------------

enum class Register : std::uint8_t { ir, dr };

// How a scan stands to its neighbours (XSVF XSDRB/XSDRC/XSDRE and the
// XSDRTDO* forms; SVF scans are always whole): `first` goes from the current
// stable state to Shift-DR and shifts, staying in Shift-DR; `middle` shifts
// on in Shift-DR; `last` shifts on and then goes to the end state. The reader
// guarantees that a first is followed by middles and one last, with nothing
// in between.
enum class Piece : std::uint8_t { whole, first, middle, last };

// One IR or DR scan, the full vector as shifted: for SVF the header (HIR/HDR)
// in the bits shifted first, then the SIR/SDR body, then the trailer
// (TIR/TDR) in the bits shifted last.
struct Scan {
    Register reg = Register::dr;
    Bits tdi;
    // Expected TDO and its mask (1: compare), both of tdi's length; empty
    // when nothing is compared. Header and trailer bits are compared only
    // where their own TDO was given (SVF rev. E), elsewhere their mask is 0.
    std::optional<Bits> tdo;
    Bits mask;   // length 0 when tdo is empty
    Bits smask;  // SVF SMASK (1: a bit that matters in TDI), of tdi's length
    TapState end_state = TapState::idle;  // dr_shift for Piece::first/middle
    Piece piece = Piece::whole;
    // XSVF XREPEAT: when TDO differs, the scan is tried again up to `retries`
    // more times: the TAP goes Exit1-DR, Pause-DR, Exit2-DR, Shift-DR and
    // shifts the same TDI again. Each attempt then waits `wait_seconds`
    // (XRUNTEST) in Run-Test/Idle. Both 0 for SVF and for scans without
    // retries (there an XRUNTEST wait is a RunTest statement after the scan).
    std::uint32_t retries = 0;
    double wait_seconds = 0;
    // SVF: how many of the bits are the header (HIR/HDR, bits 0 on) and
    // the trailer (TIR/TDR, the last bits); the statement's own bits lie
    // between. 0 for XSVF.
    std::uint64_t header_bits = 0;
    std::uint64_t trailer_bits = 0;
    bool operator==(const Scan&) const = default;
};

// SVF RUNTEST, XSVF XRUNTEST (after a scan) and XWAIT: go to run_state, stay
// there for tck_count clocks and at least min_seconds (both when both are
// given), at most max_seconds if given, then go to end_state.
struct RunTest {
    TapState run_state = TapState::idle;
    std::optional<std::uint64_t> tck_count;
    std::optional<double> min_seconds;
    std::optional<double> max_seconds;
    TapState end_state = TapState::idle;
    bool operator==(const RunTest&) const = default;
};

// SVF STATE, XSVF XSTATE: go to `target` (stable). With an empty path by the
// standard's default route; otherwise through `path` exactly, one TCK each,
// its last state `target`, every step allowed by the state diagram.
struct StateMove {
    std::vector<TapState> path;
    TapState target = TapState::reset;
    bool operator==(const StateMove&) const = default;
};

// SVF FREQUENCY, most TCK cycles per second; none: full speed.
struct Frequency {
    std::optional<double> hz;
    bool operator==(const Frequency&) const = default;
};

// SVF TRST, XSVF XTRST. Z (high impedance) is refused.
struct Trst {
    enum class Mode : std::uint8_t { on, off, absent } mode = Mode::off;
    bool operator==(const Trst&) const = default;
};

struct Statement {
    // SVF: the line the statement begins on; XSVF: the command's byte offset.
    std::uint64_t where = 0;
    std::variant<Scan, RunTest, StateMove, Frequency, Trst> what;
};

enum class Format : std::uint8_t { svf, xsvf };

struct Program {
    std::string file;
    Format format = Format::svf;
    std::vector<Statement> statements;
};

// Reads SVF text / XSVF bytes. Throws ParseError naming `file` and the line
// (byte offset) of the first fault.
Program parse_svf(std::string_view text, const std::string& file);
Program parse_xsvf(std::string_view bytes, const std::string& file);
// Reads a file: XSVF when its name ends in .xsvf (any case), SVF otherwise.
// Throws ParseError when it cannot be read or is larger than kMaxFileBytes.
Program read_file(const std::string& path);

// What playing a program does, for a report.
struct Summary {
    std::size_t statements = 0;
    std::size_t scans = 0;
    std::uint64_t bits_shifted = 0;    // each scan once, retries not counted
    std::uint64_t bits_checked = 0;    // TDO bits compared (mask 1)
    std::uint64_t runtest_clocks = 0;  // RUNTEST TCK counts
    double runtest_seconds = 0;        // RUNTEST minimum times and scan waits
};
Summary summarize(const Program& p);
// "N statements, N scans, N bits shifted, N TDO bits checked, N RUNTEST
// clocks, S s of RUNTEST time"
std::string summary_text(const Summary& s);

}  // namespace svf
