// Streamed shifts of any length, TMS paths cut into TAP moves, and clocks in
// a stable state, all built from the link's primitives.
#include <stdexcept>
#include <string>

#include "zuzadize.h"

namespace zuzadize {

namespace {

bool in_shift_state() { return state.tap_state == kShiftDr || state.tap_state == kShiftIr; }

void require_shift_state(const char* what) {
    if (!in_shift_state())
        throw std::logic_error(std::string(what) + " needs the TAP in Shift-DR or Shift-IR");
}

void check_length(std::uint32_t bit_count) {
    if (bit_count > kMaxStreamBits)
        throw std::invalid_argument("a streamed shift has at most " + std::to_string(kMaxStreamBits) + " bits, not " +
                                    std::to_string(bit_count));
}

void check_end_state(std::uint8_t end_state) {
    check_tap_state(end_state);
    if (end_state == kShiftDr || end_state == kShiftIr)
        throw std::invalid_argument("a streamed shift ends in Test-Logic-Reset, Run-Test/Idle or a Pause state; "
                                    "stream_continue stays in the Shift state");
}

// Bits in the data-length command that shifts `bits` (1 to 8) bits.
std::uint8_t length_command(unsigned bits) { return static_cast<std::uint8_t>(0x80 | ((bits - 1) << 3)); }

// Eight-bit data bytes, each read back (when rx is given) before the next.
void shift_full_bytes(std::size_t n, const std::uint8_t* tx, std::uint8_t* rx) {
    if (rx) {
        for (std::size_t i = 0; i < n; ++i) {
            write_data(tx[i]);
            rx[i] = read_data();
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) write_data(tx[i]);
    }
}

// The captured bits enter the read-back byte from bit 7 downward: after a
// shift of `bits` bits they sit at the top, the first of them lowest.
std::uint8_t aligned(std::uint8_t read_back, unsigned bits) { return static_cast<std::uint8_t>(read_back >> (8 - bits)); }

}  // namespace

void stream_begin(bool data_register) {
    if (in_shift_state())
        throw std::logic_error("a streamed shift begins outside the Shift states; the TAP is in one already");
    goto_tap_state(data_register ? kShiftDr : kShiftIr, 0);
}

void stream_continue(std::uint32_t bit_count, const std::uint8_t* tx, std::uint8_t* rx) {
    check_length(bit_count);
    require_shift_state("stream_continue");
    const std::size_t full = bit_count / 8;
    shift_full_bytes(full, tx, rx);
    const unsigned rest = bit_count % 8;
    if (rest == 0) return;
    // The bits beyond the piece's end are never shifted: the length command
    // makes the controller shift only the first `rest` bits of the byte.
    send_command(length_command(rest));
    const std::uint8_t value = tx[full];
    write_data(value);
    if (rx) rx[full] = aligned(read_data(), rest);
}

void stream_end(std::uint32_t bit_count, const std::uint8_t* tx, std::uint8_t* rx, std::uint8_t end_state) {
    check_length(bit_count);
    check_end_state(end_state);
    if (bit_count == 0) throw std::invalid_argument("the last piece of a shift has at least its last bit");
    require_shift_state("stream_end");

    // As scan_io's last byte: g bits, all but the last as a short data byte,
    // the last on the first clock of the closing move.
    const std::size_t last = (bit_count - 1) / 8;
    shift_full_bytes(last, tx, rx);
    const unsigned g = bit_count - 8 * static_cast<unsigned>(last);
    const std::uint8_t value = tx[last];  // read before rx[last] may overwrite it
    const std::uint8_t last_bit = (value >> (g - 1)) & 1;
    std::uint8_t read_back = 0;
    if (g >= 2) {
        send_command(length_command(g - 1));
        write_data(value);
        if (rx) read_back = read_data();
    }
    goto_tap_state(end_state, last_bit);
    if (!rx) return;
    // The g - 1 bits read back move down one place under the TDO bit.
    rx[last] = aligned(static_cast<std::uint8_t>(read_tdo() | (read_back >> 1)), g);
}

void stream_scan(bool data_register, std::uint32_t bit_count, const std::uint8_t* tx, std::uint8_t* rx,
                 std::uint8_t end_state) {
    check_length(bit_count);
    check_end_state(end_state);
    if (bit_count == 0) throw std::invalid_argument("a shift has at least one bit");
    stream_begin(data_register);
    stream_end(bit_count, tx, rx, end_state);
}

// --- TMS paths ---------------------------------------------------------------

namespace {

// The sixteen TAP states, for following a TMS path clock by clock. The link's
// own six state numbers come first, so that a path's end maps onto them.
enum Full : std::uint8_t {
    kTlr = kTestLogicReset,
    kRti = kRunTestIdle,
    kPdr = kPauseDr,
    kPir = kPauseIr,
    kSdr = kShiftDr,
    kSir = kShiftIr,
    kSelDr = 6,
    kCapDr,
    kEx1Dr,
    kEx2Dr,
    kUpdDr,
    kSelIr,
    kCapIr,
    kEx1Ir,
    kEx2Ir,
    kUpdIr,
    kFullCount
};

// kNext[state][tms], from the IEEE 1149.1 state diagram.
constexpr std::uint8_t kNext[kFullCount][2] = {
    /* TLR   */ {kRti, kTlr},
    /* RTI   */ {kRti, kSelDr},
    /* PDR   */ {kPdr, kEx2Dr},
    /* PIR   */ {kPir, kEx2Ir},
    /* SDR   */ {kSdr, kEx1Dr},
    /* SIR   */ {kSir, kEx1Ir},
    /* SelDR */ {kCapDr, kSelIr},
    /* CapDR */ {kSdr, kEx1Dr},
    /* Ex1DR */ {kPdr, kUpdDr},
    /* Ex2DR */ {kSdr, kUpdDr},
    /* UpdDR */ {kRti, kSelDr},
    /* SelIR */ {kCapIr, kTlr},
    /* CapIR */ {kSir, kEx1Ir},
    /* Ex1IR */ {kPir, kUpdIr},
    /* Ex2IR */ {kSir, kUpdIr},
    /* UpdIR */ {kRti, kSelDr},
};

bool is_stable(std::uint8_t s) { return s <= kPauseIr; }
bool is_tracked(std::uint8_t s) { return s < kTapUndetermined; }
bool is_shift(std::uint8_t s) { return s == kSdr || s == kSir; }
// The TMS level of a clock that holds stable state s.
int hold_tms(std::uint8_t s) { return s == kTlr ? 1 : 0; }

constexpr std::uint16_t kNoWay = 0xFFFF;

// The cutting of one TMS path into moves. least[i][c]: the fewest held clocks
// that finish the path from clock i of the path with c clocks of the current
// move already made. Held clocks go where the path stands in a stable state;
// every seventh clock must end in one of the six tracked states.
class PathPlan {
public:
    PathPlan(std::uint8_t from, std::uint32_t count, const std::uint8_t* tms, std::uint8_t first_tdi)
        : count_(count), tms_(tms) {
        if (!is_tracked(from))
            throw std::invalid_argument("a TMS path starts from a known TAP state; make a TAP move first");
        if (count > kMaxTmsPath)
            throw std::invalid_argument("a TMS path has at most " + std::to_string(kMaxTmsPath) + " clocks, not " +
                                        std::to_string(count));
        states_[0] = from;
        for (std::uint32_t i = 0; i < count; ++i) states_[i + 1] = kNext[states_[i]][bit(i)];
        if (!is_tracked(states_[count]))
            throw std::invalid_argument("a TMS path ends in Test-Logic-Reset, Run-Test/Idle, a Pause or a Shift state");
        for (int c = 0; c < 7; ++c) least_[count][c] = c == 0 ? 0 : is_stable(states_[count]) ? 7 - c : kNoWay;
        for (std::uint32_t i = count; i-- > 0;) {
            for (int c = 0; c < 7; ++c) {
                // k held clocks here, then the path's clock i.
                std::uint16_t best = kNoWay;
                for (int k = 0; k < (is_stable(states_[i]) ? 7 : 1); ++k) {
                    const std::uint16_t rest = take(i, (c + k) % 7);
                    if (rest != kNoWay && rest + k < best) best = static_cast<std::uint16_t>(rest + k);
                }
                least_[i][c] = best;
            }
        }
        if (least_[0][0] == kNoWay)
            throw std::invalid_argument("this TMS path cannot be cut into 7-clock TAP moves: it stays more than "
                                        "seven clocks away from Test-Logic-Reset, Run-Test/Idle, the Pause and "
                                        "the Shift states");
        // With TDI 1 the whole first move shifts 1s: only its first clock may.
        if (first_tdi & 1) {
            std::uint32_t in_first_move = 0;
            for_each_clock([&](std::uint32_t move, int, std::uint32_t path_clock) {
                if (move == 0 && path_clock != kHeld) {
                    if (in_first_move > 0 && is_shift(states_[path_clock]))
                        throw std::invalid_argument("with TDI 1 this TMS path would shift more than its first bit");
                    ++in_first_move;
                }
            });
        }
    }

    std::uint32_t moves() const { return (count_ + least_[0][0]) / 7; }
    std::uint8_t end_state() const { return states_[count_]; }

    static constexpr std::uint32_t kHeld = 0xFFFFFFFF;

    // Walks the plan: f(move, tms, path clock or kHeld) for every clock.
    template <class F>
    void for_each_clock(F f) const {
        std::uint32_t i = 0, move = 0;
        int c = 0;
        while (i < count_ || c != 0) {
            // Take the path's clock when that finishes the path as cheaply as
            // holding here: held clocks go as late as they can.
            const bool can_take = i < count_ && take(i, c) == least_[i][c];
            if (can_take) {
                f(move, bit(i), i);
                ++i;
            } else {
                f(move, hold_tms(states_[i]), kHeld);
            }
            if (++c == 7) {
                c = 0;
                ++move;
            }
        }
    }

private:
    int bit(std::uint32_t i) const { return (tms_[i / 8] >> (i % 8)) & 1; }
    // The cost of making the path's clock i as clock c of a move.
    std::uint16_t take(std::uint32_t i, int c) const {
        const int next = (c + 1) % 7;
        if (next == 0 && !is_tracked(states_[i + 1])) return kNoWay;
        return least_[i + 1][next];
    }

    std::uint32_t count_;
    const std::uint8_t* tms_;
    std::uint8_t states_[kMaxTmsPath + 1];
    std::uint16_t least_[kMaxTmsPath + 1][7];
};

}  // namespace

std::uint32_t tms_path_moves(std::uint8_t from, std::uint32_t count, const std::uint8_t* tms,
                             std::uint8_t first_tdi) {
    return PathPlan(from, count, tms, first_tdi).moves();
}

void clock_tms(std::uint32_t count, const std::uint8_t* tms, std::uint8_t first_tdi) {
    const PathPlan plan(state.tap_state, count, tms, first_tdi);
    std::uint32_t in_move = 0;
    std::uint8_t move_byte = 0;
    std::uint32_t move_number = 0;
    // TMS from bit 0, one byte for every seven clocks; TDI only in the first.
    plan.for_each_clock([&](std::uint32_t, int level, std::uint32_t) {
        move_byte = static_cast<std::uint8_t>(move_byte | (level << in_move));
        if (++in_move == 7) {
            const std::uint8_t tdi = move_number == 0 ? static_cast<std::uint8_t>((first_tdi & 1) << 7) : 0;
            write_tap_move(static_cast<std::uint8_t>(move_byte | tdi));
            ++move_number;
            in_move = 0;
            move_byte = 0;
        }
    });
    state.tap_state = plan.end_state();
}

void hold_clocks(std::uint64_t clocks) {
    if (!is_stable(state.tap_state))
        throw std::logic_error("clocks are held in Test-Logic-Reset, Run-Test/Idle or a Pause state");
    const std::uint8_t move = state.tap_state == kTestLogicReset ? 0x7F : 0x00;
    for (std::uint64_t n = (clocks + 6) / 7; n != 0; --n) write_tap_move(move);
}

}  // namespace zuzadize
