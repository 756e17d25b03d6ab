#include "link_executor.h"

#include "zuzadize.h"

namespace jtag_server {

namespace {
// The data-length command: the next data byte shifts `bits` (1 to 8) bits.
std::uint8_t length_command(std::size_t bits) { return static_cast<std::uint8_t>(0x80 | ((bits - 1) << 3)); }
}  // namespace

void LinkExecutor::clocks_tms_low(const std::uint8_t* tdi, std::size_t count, std::uint8_t* tdo) {
    const std::size_t whole = count / 8;
    for (std::size_t i = 0; i < whole; ++i) {
        zuzadize::write_data(tdi[i]);
        if (tdo) tdo[i] = zuzadize::read_data();
    }
    const std::size_t rest = count % 8;
    if (rest == 0) return;
    zuzadize::send_command(length_command(rest));
    zuzadize::write_data(tdi[whole]);
    // The captured bits enter the read-back register from bit 7 downward.
    if (tdo) tdo[whole] = static_cast<std::uint8_t>(zuzadize::read_data() >> (8 - rest));
}

bool LinkExecutor::move(std::uint8_t tms, bool tdi, bool want_tdo) {
    zuzadize::write_tap_move(static_cast<std::uint8_t>((tms & 0x7F) | (tdi ? 0x80 : 0x00)));
    // The link's own TAP tracking no longer knows where the TAP is.
    zuzadize::state.tap_state = zuzadize::kTapUndetermined;
    return want_tdo && zuzadize::read_tdo() != 0;
}

}  // namespace jtag_server
