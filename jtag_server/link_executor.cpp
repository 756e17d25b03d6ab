#include "link_executor.h"

#include <algorithm>

#include "zuzadize.h"

namespace jtag_server {

namespace {
// The data-length command: the next data byte shifts `bits` (1 to 8) bits.
std::uint8_t length_command(std::size_t bits) { return static_cast<std::uint8_t>(0x80 | ((bits - 1) << 3)); }

// The link's number for a state it tracks; undetermined for the others.
std::uint8_t link_state(Tap s) {
    switch (s) {
        case Tap::reset: return zuzadize::kTestLogicReset;
        case Tap::idle: return zuzadize::kRunTestIdle;
        case Tap::pause_dr: return zuzadize::kPauseDr;
        case Tap::pause_ir: return zuzadize::kPauseIr;
        case Tap::shift_dr: return zuzadize::kShiftDr;
        case Tap::shift_ir: return zuzadize::kShiftIr;
        default: return zuzadize::kTapUndetermined;
    }
}
}  // namespace

LinkExecutor::LinkExecutor() { zuzadize::state.tap_state = link_state(tap_); }

void LinkExecutor::clocks_tms_low(const std::uint8_t* tdi, std::size_t count, std::uint8_t* tdo) {
    if (is_shift(tap_)) {
        // In a Shift state: the link's streamed shift, which stays there.
        for (std::size_t done = 0; done < count;) {
            const std::size_t piece = std::min<std::size_t>(count - done, zuzadize::kMaxStreamBits & ~std::size_t{7});
            zuzadize::stream_continue(static_cast<std::uint32_t>(piece), tdi + done / 8, tdo ? tdo + done / 8 : nullptr);
            done += piece;
        }
        return;
    }
    // Waiting clocks in Run-Test/Idle or a Pause state, or a TMS-low clock
    // that moves on (Test-Logic-Reset to Run-Test/Idle, Capture to Shift, ...):
    // data bytes clock with TMS low wherever the TAP is.
    const std::size_t whole = count / 8;
    for (std::size_t i = 0; i < whole; ++i) {
        zuzadize::write_data(tdi[i]);
        if (tdo) tdo[i] = zuzadize::read_data();
    }
    const std::size_t rest = count % 8;
    if (rest != 0) {
        zuzadize::send_command(length_command(rest));
        zuzadize::write_data(tdi[whole]);
        // The captured bits enter the read-back register from bit 7 downward.
        if (tdo) tdo[whole] = static_cast<std::uint8_t>(zuzadize::read_data() >> (8 - rest));
    }
    for (std::size_t i = 0; i < count; ++i) tap_ = next_state(tap_, false);
    zuzadize::state.tap_state = link_state(tap_);
}

bool LinkExecutor::move(std::uint8_t tms, bool tdi, bool want_tdo) {
    zuzadize::write_tap_move(static_cast<std::uint8_t>((tms & 0x7F) | (tdi ? 0x80 : 0x00)));
    for (int i = 0; i < 7; ++i) tap_ = next_state(tap_, (tms >> i) & 1);
    zuzadize::state.tap_state = link_state(tap_);
    return want_tdo && zuzadize::read_tdo() != 0;
}

}  // namespace jtag_server
