// Controller link: the Pelko controller's register protocol over a parallel
// port, controller start-up, TAP navigation and scans.
//
// Every register access goes through lpt_write()/lpt_read(), which reach the
// hardware only through port access (zeb_io). Nothing here raises an error of
// its own or allocates memory: trouble shows in the sticky controller_status,
// which the caller collects with take_status(). A PortError from the port
// seam (a register that cannot be reached at all) passes through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuzadize {

// Status codes kept in controller_status until take_status() reads them.
enum StatusCode : std::uint8_t {
    kStatusOk = 0,
    kStatusNothingFound = 1,
    kStatusNotEpp = 2,
    kStatusFennock = 3,
    kStatusBrisel = 4,
    kStatusTimeout = 5,
    kStatusUnknownFlag = 6,
};

// TAP state numbers. kTapUndetermined is only ever the initial tap_state.
enum TapState : std::uint8_t {
    kTestLogicReset = 0,
    kRunTestIdle = 1,
    kPauseDr = 2,
    kPauseIr = 3,
    kShiftDr = 4,
    kShiftIr = 5,
    kTapUndetermined = 6,
};

// Register offsets from lpt_base.
inline constexpr std::uint8_t kDataReg = 0;
inline constexpr std::uint8_t kStatusReg = 1;
inline constexpr std::uint8_t kControlReg = 2;
inline constexpr std::uint8_t kEppAddressReg = 3;
inline constexpr std::uint8_t kEppDataReg = 4;

// The link's module-level state, with the program's initial values.
struct State {
    std::uint16_t lpt_base = 0;
    std::uint8_t speed = 7;
    std::uint16_t poll_count = 1800;
    bool epp_mode = false;
    bool loopback_mode = false;
    bool controller_detected = false;
    std::uint8_t controller_status = kStatusOk;
    bool epp_bios = false;      // shown as "EPP Bios"; nothing sets it
    bool smc_modified = false;  // shown as "SMC modified"; nothing sets it
    std::uint8_t tap_state = kTapUndetermined;
    std::uint8_t outputs = 0;
    // Register accesses made through lpt_write()/lpt_read() since reset():
    // what a play costs, counted as it is made.
    std::uint64_t accesses = 0;
};

// The module's one instance.
extern State state;

// Data and TAP-move bytes go through the port's hardware EPP write at speeds
// 0 to 2 (speed items 0 to 3) once the controller has answered; above that,
// the host waits for the controller's handshake on every byte.
inline bool epp_path() {
    return state.epp_mode && state.speed <= 2;
}

// Back to the program's initial values (tests start each case from here).
void reset();

// --- Register access and primitives -------------------------------------
void lpt_write(std::uint8_t offset, std::uint8_t value);
std::uint8_t lpt_read(std::uint8_t offset);

void wait_ready();
void send_command(std::uint8_t command);
void write_data(std::uint8_t value);
std::uint8_t read_data();
std::uint8_t read_tdo();
void write_tap_move(std::uint8_t value);
std::uint8_t take_status();

// --- Controller start-up --------------------------------------------------
// Base address for an operator's port number: 1, 2, 3 are the standard LPT
// bases; any other value is taken as the base itself.
std::uint16_t port_base(std::uint16_t port_number);
// Speed setting for a speed index (item index of the window's speed group).
std::uint8_t speed_for_index(std::int32_t speed_index);

void start_controller(std::uint16_t port_number, std::int32_t speed_index);
bool init_controller(std::uint16_t port_number);
bool detect_controller();

// --- TAP navigation and scans --------------------------------------------
// tap_move_table[current][target]: TAP-move bytes, TMS clocked from bit 0.
extern const std::uint8_t tap_move_table[6][6];
// The move sent from the undetermined state: five or more TMS-high clocks
// reach Test-Logic-Reset from anywhere, the seventh (TMS low) Run-Test/Idle.
inline constexpr std::uint8_t kResetMove = 0x3F;

// A target or end state outside the six TAP states (0 to 5) throws
// std::invalid_argument before any register access; a tap_state without a
// table row counts as undetermined.
void check_tap_state(std::uint8_t target);
void goto_tap_state(std::uint8_t target, std::uint8_t tdi_bit);
void tap_move(bool hold_bit7, std::uint8_t target);
void set_outputs_bit7(bool level);
void write_outputs();
std::uint16_t scan_byte_count(std::uint16_t bits);
void scan_io(bool data_register, std::uint16_t bit_count, const std::uint8_t* tx, std::uint8_t* rx,
             std::uint8_t end_state, std::uint16_t start_index);

// --- Streamed shifts of any length -----------------------------------------
// A shift too long for scan_io, made of pieces that the caller hands in one
// after the other: stream_begin enters the Shift state, each stream_continue
// shifts a piece and stays there, stream_end shifts the last piece and leaves.
// Bit k of a piece is bit (k mod 8) of tx[k / 8], k = 0 shifted first; rx, when
// not null, takes the bits read back in the same order (the bits of the last
// byte above the piece's end come back 0) and may be tx itself. With rx null
// no byte is read back at all. Full bytes of a piece go out as eight-bit data
// bytes (TMS low); a piece's last partial byte, and the last byte of a shift
// but its last bit, go out as a short data byte after a data-length command.
// Each piece only touches its own bytes and allocates nothing.
//
// Argument and state checks come before any register access: std::logic_error
// for a call the TAP's state does not allow, std::invalid_argument for a bad
// argument.
inline constexpr std::uint32_t kMaxStreamBits = 0x7FFFFFFF;

// Enters Shift-DR (data_register) or Shift-IR with the table move from
// Test-Logic-Reset, Run-Test/Idle or a Pause state (or, from the undetermined
// state, the reset move first), shifting no bit. Refused while the TAP is in
// a Shift state: that move would shift bits of its own.
void stream_begin(bool data_register);
// Shifts bit_count bits (0 to kMaxStreamBits) and stays in the Shift state,
// so that the next piece goes on from the next bit. Refused outside a Shift
// state.
void stream_continue(std::uint32_t bit_count, const std::uint8_t* tx, std::uint8_t* rx);
// Shifts the last bit_count bits (1 to kMaxStreamBits) of the shift and leaves
// the Shift state: the last bit rides on the first clock of the table move into
// end_state, which is Test-Logic-Reset, Run-Test/Idle, Pause-DR or Pause-IR
// (to stay in the Shift state, use stream_continue). With rx, that bit is read
// back with read_tdo. Refused outside a Shift state.
void stream_end(std::uint32_t bit_count, const std::uint8_t* tx, std::uint8_t* rx, std::uint8_t end_state);
// A whole shift in one piece: stream_begin, then stream_end. For up to 65535
// bits its register traffic is scan_io's for the same arguments.
void stream_scan(bool data_register, std::uint32_t bit_count, const std::uint8_t* tx, std::uint8_t* rx,
                 std::uint8_t end_state);

// --- TMS paths and clocks in a stable state ---------------------------------
// The controller clocks the TAP only in moves of seven clocks (one TDI level
// for all seven), and the link tracks the TAP only in its six states. A TMS
// sequence is followed by cutting it into moves, adding clocks that hold a
// stable state (TMS 1 in Test-Logic-Reset, TMS 0 in Run-Test/Idle, Pause-DR,
// Pause-IR) where the path stands in one, as late as possible and as few as
// possible, so that every cut falls in one of the six states (the stable
// four, Shift-DR or Shift-IR) and the path ends in one of them. Expressible
// are the sequences that
//   - start from a known TAP state (not the undetermined one),
//   - end in one of the six states, and
//   - come back to a stable state within seven clocks of the last one (or of
//     the start, and the end within seven clocks of the last one), unless
//     a visit of Shift-DR or Shift-IR on the way takes the cut: the exact
//     test is that such a cutting exists, which tms_path_moves answers.
// So a STATE path through Exit, Update, Select and Capture states to a stable
// state can be followed, and so can Exit1-DR, Pause-DR, Exit2-DR, Shift-DR
// from Shift-DR; a path that wanders eight clocks between stable states
// cannot, nor one that ends in Exit1-DR, say.
// A held clock never falls in a Shift state, where it would shift a bit.
// Every clock has TDI 0, except the clocks of the first move, which have
// first_tdi: a sequence that starts in a Shift state with first_tdi 1 shifts
// that bit on its first clock, and is refused when another clock of the first
// move would shift it as well.
inline constexpr std::uint32_t kMaxTmsPath = 1024;

// The number of moves that clock_tms makes for `count` TMS bits (bit k of the
// sequence is bit k mod 8 of tms[k / 8]) from TAP state `from`, or throws
// std::invalid_argument with the reason when the sequence cannot be followed
// (or is longer than kMaxTmsPath). No register access.
std::uint32_t tms_path_moves(std::uint8_t from, std::uint32_t count, const std::uint8_t* tms,
                             std::uint8_t first_tdi = 0);
// Clocks the sequence from the current TAP state as tms_path_moves plans it;
// tap_state takes the state where it ends. Refused before any access as
// tms_path_moves refuses.
void clock_tms(std::uint32_t count, const std::uint8_t* tms, std::uint8_t first_tdi = 0);
// At least `clocks` clocks in the stable state the TAP is in: ceil(clocks / 7)
// holding moves (0x7F in Test-Logic-Reset, 0x00 in the others), so up to six
// more than asked. Refused (std::logic_error) outside the four stable states.
// Each move costs 2 accesses on the EPP path at speed 0 or 1, 4 at speed 2
// (the busy wait), 7 on the handshake path; see hold_clocks_accesses.
void hold_clocks(std::uint64_t clocks);

// --- What a transfer costs in register accesses -------------------------------
// The traffic of the operations above, counted before it is made, for a
// controller that answers at once: every handshake loop and busy wait then
// reads the status once (with poll_count 2 or more, as 1800 and 5 are). A
// slower controller adds one status read per extra poll.
struct LinkPath {
    bool epp_bytes = false;  // data and TAP-move bytes by hardware EPP write
    bool busy_wait = true;   // wait_ready is done (speed 2 and above)
    bool operator==(const LinkPath&) const = default;
};
// EPP writes at speed 0 or 1: data byte 2 accesses, read-back 6, move 2.
inline constexpr LinkPath kEppLinkPath{true, false};
// Strobed bytes with handshakes at speeds 3 to 7: data byte 5, read-back 8,
// command 6, move 7, TDO read 4.
inline constexpr LinkPath kHandshakeLinkPath{false, true};
// The path the link's state takes now.
LinkPath current_link_path();

// One TAP move (write_tap_move).
std::uint64_t move_accesses(const LinkPath& path);
// One piece of a streamed shift of `bits` bits, without the entry move:
// stream_continue's, or stream_end's (`closing`) with its closing move and,
// when read back, the TDO read.
std::uint64_t stream_piece_accesses(const LinkPath& path, std::uint64_t bits, bool read_back, bool closing);
// stream_scan from a known state other than a Shift state: entry move, then
// the closing piece.
std::uint64_t stream_scan_accesses(const LinkPath& path, std::uint64_t bits, bool read_back);
// hold_clocks(clocks).
std::uint64_t hold_clocks_accesses(const LinkPath& path, std::uint64_t clocks);
// clock_tms from `from` (throws as tms_path_moves does).
std::uint64_t tms_path_accesses(const LinkPath& path, std::uint8_t from, std::uint32_t count,
                                const std::uint8_t* tms, std::uint8_t first_tdi = 0);

}  // namespace zuzadize
