// Controller link: the Pelko controller's register protocol over a parallel
// port, controller start-up, TAP navigation and scans.
//
// Every register access goes through lpt_write()/lpt_read(), which reach the
// hardware only through port access (zeb_io). Nothing here raises an error of
// its own or allocates memory: trouble shows in the sticky controller_status,
// which the caller collects with take_status(). A PortError from the port
// seam (a register that cannot be reached at all) passes through unchanged.
#pragma once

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

}  // namespace zuzadize
