// From a client's clocks to the controller's operations.
//
// A bit-banged client clocks the TAP one edge at a time; the controller takes
// whole operations: runs of clocks with TMS low (its data bytes, which shift
// in a Shift state and wait in Run-Test/Idle or a Pause state) and moves of
// exactly seven clocks with any TMS and one TDI (its TAP-move bytes, of which
// only the first clock's TDO can be read back). The translation tracks the
// TAP state the client believes in and the one the controller is in, keeps
// the client's clocks until they can be executed, and turns them into those
// operations:
//   - runs of TMS-low clocks that hold a state become one run of data bytes;
//   - every other clock goes into a move; a move of fewer clocks is padded
//     with clocks that hold a state without effect (TMS high in
//     Test-Logic-Reset, low in Run-Test/Idle or Pause) where its path passes
//     one; a clock that leaves a Shift state comes first in its move, so that
//     its TDI is the move's and its TDO the one that can be read;
//   - a move may not end in Exit1, where no clock holds: it goes on into the
//     Pause state, and the client's next clock from Exit1 is mapped there
//     (TMS low: already in Pause; TMS high: Exit2, then Update). The devices
//     see the same captures, shifts and updates.
// A read is answered with the TDO a bit-banged cable would have seen: with
// TCK low, the bit the next clock shifts out; with TCK high, the one the last
// clock shifted out. Outside the Shift states no device drives TDO and the
// answer is the line's pull-up, 1. A read that needs a clock of a Shift state
// has it executed before the answer goes out, and no clock is kept back past
// an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tap_states.h"

namespace jtag_server {

// What the controller is asked to do.
class Executor {
public:
    virtual ~Executor() = default;
    // `count` clocks with TMS low; the TDI of clock i is bit i % 8 of
    // tdi[i / 8]. With `tdo` not null its bits receive the TDO of each clock
    // the same way (the bits above `count` in the last byte are cleared).
    virtual void clocks_tms_low(const std::uint8_t* tdi, std::size_t count, std::uint8_t* tdo) = 0;
    // Seven clocks, TMS from bits 0 to 6 of `tms` (bit 0 first), TDI at
    // `tdi` on every one. With `want_tdo` answers the TDO of the first clock
    // (otherwise false, and nothing is read back).
    virtual bool move(std::uint8_t tms, bool tdi, bool want_tdo) = 0;
};

struct TranslationCounts {
    std::uint64_t clocks = 0;          // the client's clocks
    std::uint64_t shifted_bits = 0;    // of them, clocks in a Shift state
    std::uint64_t reads = 0;           // read requests
    std::uint64_t controller_clocks = 0;  // clocks the controller gave, padding included
    std::uint64_t data_runs = 0;       // calls of clocks_tms_low
    std::uint64_t moves = 0;           // calls of move
    std::uint64_t exit1_commits = 0;   // moves carried on from Exit1 into Pause
};

class Translation {
public:
    // The controller's TAP is taken to be in Test-Logic-Reset, as the client's.
    explicit Translation(Executor& executor);

    // A rising TCK edge from the client.
    void clock(bool tms, bool tdi);
    // TCK brought low: the last clock's TDO can no longer be asked for.
    void tck_low() { last_clock_open_ = false; }
    // A read request; `tck_high` as the decoder tells.
    void read(bool tck_high);
    // TRST as the client sets it. Asserted, it takes the TAP to
    // Test-Logic-Reset (five clocks with TMS high on the controller, which
    // has no TRST line) and holds it there: clocks while it is asserted
    // reach no device.
    void trst(bool asserted);

    // Executes every clock that can be executed now: all that a waiting read
    // needs, and all up to the last point at which the controller can stop.
    // With `at_most`, about that many clocks: up to the last point to stop
    // among them (or the first beyond, if none is), and the reads among them.
    void execute(std::size_t at_most = ~std::size_t{0});
    // Appends the answers ('0' or '1') that are known, in the order of the
    // reads, to `out`.
    void take_answers(std::string& out);
    // Reads asked for and not yet answered.
    std::size_t reads_unanswered() const { return reads_.size() - read_head_; }
    // Clocks received and not yet executed.
    std::size_t clocks_waiting() const { return tokens_.size() - token_head_; }

    // The end of a session: executes what can be, drops the rest (a path the
    // client left unfinished) and the reads it leaves unanswered, and takes
    // the TAP to Test-Logic-Reset.
    void finish();

    Tap client_state() const { return client_; }
    Tap controller_state() const { return real_; }
    const TranslationCounts& counts() const { return counts_; }

private:
    static constexpr std::uint64_t kClockMask = (std::uint64_t{1} << 61) - 1;
    static constexpr std::uint64_t kNoClock = kClockMask;
    // Eight bytes: a long scan's clocks all wait here at once.
    struct Token {
        Token(bool tms_, bool tdi_, bool capture_, std::uint64_t clock_)
            : clock(clock_ & kClockMask), tms(tms_), tdi(tdi_), capture(capture_) {}
        std::uint64_t clock : 61;  // the client's clock number; kNoClock for one of ours
        std::uint64_t tms : 1;
        std::uint64_t tdi : 1;
        std::uint64_t capture : 1;  // a read wants this clock's TDO
    };
    struct Read {
        std::uint64_t clock;  // whose TDO; kNoClock when the answer is known
        char answer;          // '0', '1', or 0 while unknown
    };

    void push(bool tms, bool tdi, std::uint64_t clock);
    void answer(std::uint64_t clock, bool tdo);
    // Packs tokens [token_head_, end) into operations; answers the index
    // reached (end, unless no move fits what is there).
    std::size_t run(std::size_t end);
    std::size_t run_data(std::size_t i, std::size_t end);
    // The longest move that starts at token i and ends by `end`; 0 if none.
    std::size_t move_length(std::size_t i, std::size_t end, bool& to_pause) const;
    std::size_t run_move(std::size_t i, std::size_t length, bool to_pause, std::size_t& end);
    void compact();

    Executor& executor_;
    Tap client_ = Tap::reset;
    Tap last_pre_ = Tap::reset;   // the state the client's last clock started in
    Tap real_ = Tap::reset;       // the controller's TAP, after the executed clocks
    bool diverged_ = false;       // the controller waits in Pause, the client is in Exit1
    bool last_clock_open_ = false;  // TCK still high after the last clock
    bool capture_next_ = false;   // a read with TCK low waits for the next clock
    bool trst_ = false;
    std::uint64_t clock_number_ = 0;
    std::uint64_t answered_clock_ = kNoClock;  // the last clock whose TDO came back
    bool answered_tdo_ = false;

    std::vector<Token> tokens_;
    std::size_t token_head_ = 0;
    std::vector<Read> reads_;
    std::size_t read_head_ = 0;
    std::vector<std::uint8_t> bits_in_, bits_out_;  // a data run's TDI and TDO
    TranslationCounts counts_;
};

}  // namespace jtag_server
