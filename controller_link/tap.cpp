// TAP navigation and scans through the controller.
//
// The controller clocks the TAP seven times per TAP-move byte (TMS from bits
// 0..6, bit 0 first; TDI from bit 7) and shifts data bytes with TMS low. The
// link tracks the state it last moved the TAP to in state.tap_state.
#include <stdexcept>
#include <string>

#include "zuzadize.h"

namespace zuzadize {

// One TAP-move byte per [current][target], TMS clocked from bit 0. Paths
// shorter than seven clocks are padded with clocks that keep the TAP where it
// is: before the path when the target is a Shift state (TMS 1 in
// Test-Logic-Reset, TMS 0 in Run-Test/Idle or a Pause state), after it, in the
// target, otherwise. Every move out of a Shift state starts with TMS 1, so its
// first clock shifts one last bit (TDI = bit 7 of the byte).
const std::uint8_t tap_move_table[6][6] = {
    // target:  TLR   RTI   PDR   PIR   SDR   SIR
    /* TLR */ {0x7F, 0x00, 0x0A, 0x16, 0x17, 0x1B},
    /* RTI */ {0x7F, 0x00, 0x05, 0x0B, 0x10, 0x18},
    /* PDR */ {0x7F, 0x03, 0x17, 0x2F, 0x20, 0x1E},
    /* PIR */ {0x7F, 0x03, 0x17, 0x2F, 0x1C, 0x20},
    /* SDR */ {0x7F, 0x03, 0x01, 0x2F, 0x00, 0x0F},
    /* SIR */ {0x7F, 0x03, 0x17, 0x01, 0x07, 0x00},
};

void check_tap_state(std::uint8_t target) {
    if (target >= kTapUndetermined)
        throw std::invalid_argument("TAP state " + std::to_string(target) +
                                    " is not one of the six states a TAP move can reach (0 to 5)");
}

void goto_tap_state(std::uint8_t target, std::uint8_t tdi_bit) {
    check_tap_state(target);
    // Any state the table has no row for counts as not known.
    if (state.tap_state >= kTapUndetermined) {
        // TMS high long enough to reach Test-Logic-Reset from anywhere, then one
        // clock into Run-Test/Idle. A different target takes one more move from
        // there, so that tap_state always tells where the TAP really is.
        write_tap_move(kResetMove);
        state.tap_state = kRunTestIdle;
        if (target == kRunTestIdle) return;
    }
    const std::uint8_t move = tap_move_table[state.tap_state][target];
    write_tap_move(static_cast<std::uint8_t>(move | ((tdi_bit & 1) << 7)));
    state.tap_state = target;
}

void write_outputs() {
    lpt_write(kControlReg, 0x00);
    lpt_write(kDataReg, state.outputs);
    lpt_write(kControlReg, 0x02);
    lpt_write(kControlReg, 0x00);
}

void set_outputs_bit7(bool level) {
    state.outputs = static_cast<std::uint8_t>((state.outputs & 0x7F) | (level ? 0x80 : 0x00));
    write_outputs();
}

void tap_move(bool hold_bit7, std::uint8_t target) {
    check_tap_state(target);
    set_outputs_bit7(hold_bit7);
    goto_tap_state(target, 0);
    set_outputs_bit7(false);
}

std::uint16_t scan_byte_count(std::uint16_t bits) {
    return static_cast<std::uint16_t>(bits / 8 + (bits % 8 != 0 ? 1 : 0));
}

void scan_io(bool data_register, std::uint16_t bit_count, const std::uint8_t* tx, std::uint8_t* rx,
             std::uint8_t end_state, std::uint16_t start_index) {
    // Refused before any traffic: the scan must be able to end where it is told.
    check_tap_state(end_state);
    // An empty scan has no last bit to close with; it touches nothing.
    if (bit_count == 0) return;
    const std::uint16_t n = scan_byte_count(bit_count);

    // From Test-Logic-Reset, Run-Test/Idle or a Pause state the entry move ends
    // on entering the Shift state and shifts no bit.
    goto_tap_state(data_register ? kShiftDr : kShiftIr, 0);

    // Byte indexes wrap at 16 bits, as the caller's limits assume.
    std::uint16_t i = start_index;
    for (std::uint16_t k = 1; k < n; ++k) {
        write_data(tx[i]);
        rx[i] = read_data();
        ++i;
    }

    // The last byte carries g bits. All but its last bit go out as a short data
    // shift; the last bit rides on the first clock of the closing move.
    const unsigned g = (bit_count % 8 == 0) ? 8u : bit_count % 8u;
    const std::uint8_t last_bit = (tx[i] >> (g - 1)) & 1;  // read before rx[i] may overwrite it
    if (g >= 2) {
        send_command(static_cast<std::uint8_t>(0x80 | ((g - 2) << 3)));
        write_data(tx[i]);
        rx[i] = read_data();
    }
    goto_tap_state(end_state, last_bit);

    // The g - 1 bits read back sit at the top of rx[i]; move them down one
    // place, bring the final TDO bit in at bit 7 and align the result to bit 0.
    // With g = 1 only the TDO bit survives.
    const std::uint8_t merged = static_cast<std::uint8_t>(read_tdo() | (rx[i] >> 1));
    rx[i] = static_cast<std::uint8_t>(merged >> (8 - g));
}

}  // namespace zuzadize
