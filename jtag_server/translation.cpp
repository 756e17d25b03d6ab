#include "translation.h"

#include <algorithm>

namespace jtag_server {

const char* tap_name(Tap s) {
    switch (s) {
        case Tap::reset: return "Test-Logic-Reset";
        case Tap::idle: return "Run-Test/Idle";
        case Tap::select_dr: return "Select-DR-Scan";
        case Tap::capture_dr: return "Capture-DR";
        case Tap::shift_dr: return "Shift-DR";
        case Tap::exit1_dr: return "Exit1-DR";
        case Tap::pause_dr: return "Pause-DR";
        case Tap::exit2_dr: return "Exit2-DR";
        case Tap::update_dr: return "Update-DR";
        case Tap::select_ir: return "Select-IR-Scan";
        case Tap::capture_ir: return "Capture-IR";
        case Tap::shift_ir: return "Shift-IR";
        case Tap::exit1_ir: return "Exit1-IR";
        case Tap::pause_ir: return "Pause-IR";
        case Tap::exit2_ir: return "Exit2-IR";
        case Tap::update_ir: return "Update-IR";
    }
    return "?";
}

namespace {
// Five clocks with TMS high reach Test-Logic-Reset from any state.
constexpr int kResetClocks = 5;
// Seven clocks with TMS high: Test-Logic-Reset from anywhere, in one move.
constexpr std::uint8_t kResetMove = 0x7F;
// A TMS-low clock in these states leaves the TAP where it is.
constexpr bool holds_low(Tap s) { return is_shift(s) || s == Tap::idle || is_pause(s); }
}  // namespace

Translation::Translation(Executor& executor) : executor_(executor) {}

void Translation::push(bool tms, bool tdi, std::uint64_t clock) { tokens_.emplace_back(tms, tdi, false, clock); }

void Translation::clock(bool tms, bool tdi) {
    ++counts_.clocks;
    const std::uint64_t k = clock_number_++;
    last_clock_open_ = true;
    const Tap pre = trst_ ? Tap::reset : client_;
    last_pre_ = pre;
    // A read made with TCK low asked for what this clock shifts out.
    const bool capture = capture_next_ && is_shift(pre);
    if (capture_next_ && !capture) answer(k, true);
    capture_next_ = false;
    // TRST held: the TAP stays in Test-Logic-Reset whatever TMS says.
    if (trst_) return;
    client_ = next_state(pre, tms);
    if (is_shift(pre)) ++counts_.shifted_bits;
    if (diverged_) {
        // The client leaves Exit1; the controller waits in Pause. TMS low:
        // the client comes to Pause too. TMS high: Exit2, then Update.
        diverged_ = false;
        if (tms) {
            push(true, tdi, kNoClock);
            push(true, tdi, kNoClock);
        }
        return;
    }
    push(tms, tdi, k);
    if (capture) tokens_.back().capture = true;
}

void Translation::read(bool tck_high) {
    ++counts_.reads;
    if (tck_high) {
        // The bit the last clock shifted out: TDO changes on the falling edge.
        const std::uint64_t k = clock_number_ - 1;
        if (clock_number_ == 0 || !is_shift(last_pre_)) {
            reads_.push_back(Read{0, '1'});
        } else if (k == answered_clock_) {
            reads_.push_back(Read{0, answered_tdo_ ? '1' : '0'});
        } else if (token_head_ < tokens_.size() && tokens_.back().clock == (k & kClockMask)) {
            tokens_.back().capture = true;
            reads_.push_back(Read{k, 0});
        } else {
            // Executed already without its TDO (a client that raised TCK,
            // waited, and asked only then): the line's idle level.
            reads_.push_back(Read{0, '1'});
        }
        return;
    }
    // TCK low: what the next clock will shift out, if it is a Shift state's.
    if (trst_ || !is_shift(client_)) {
        reads_.push_back(Read{0, '1'});
        return;
    }
    capture_next_ = true;
    reads_.push_back(Read{clock_number_, 0});
}

void Translation::trst(bool asserted) {
    if (asserted && !trst_) {
        // From wherever the controller's TAP is (a Pause state instead of
        // Exit1 included), five clocks with TMS high reach Test-Logic-Reset.
        for (int i = 0; i < kResetClocks; ++i) push(true, false, kNoClock);
        client_ = last_pre_ = Tap::reset;
        diverged_ = false;
    }
    trst_ = asserted;
}

void Translation::answer(std::uint64_t clock, bool tdo) {
    answered_clock_ = clock;
    answered_tdo_ = tdo;
    for (std::size_t j = read_head_; j < reads_.size(); ++j) {
        Read& r = reads_[j];
        if (r.answer) continue;
        if (r.clock > clock) break;
        if (r.clock == clock) r.answer = tdo ? '1' : '0';
    }
}

void Translation::execute(std::size_t at_most) {
    std::size_t limit = tokens_.size();
    if (token_head_ == limit) return;
    // With TCK still high after a clock of a Shift state, the client may yet
    // ask for that clock's TDO: it waits, unless a read wants it already.
    const Token& last = tokens_.back();
    if (last_clock_open_ && is_shift(last_pre_) && last.clock == ((clock_number_ - 1) & kClockMask) && !last.capture)
        --limit;
    // The last point at which the controller can stop, and the last clock
    // whose TDO a read waits for (after which the TAP may be in Exit1).
    Tap s = real_;
    std::size_t stop = token_head_, needed = token_head_;
    for (std::size_t i = token_head_; i < limit; ++i) {
        if (i - token_head_ >= at_most && stop > token_head_) break;
        s = next_state(s, tokens_[i].tms);
        if (stoppable(s)) stop = i + 1;
        if (tokens_[i].capture) needed = i + 1;
    }
    token_head_ = run(std::max(stop, needed));
    compact();
}

std::size_t Translation::run(std::size_t end) {
    std::size_t i = token_head_;
    while (i < end) {
        if (!tokens_[i].tms && holds_low(real_)) {
            i = run_data(i, end);
            continue;
        }
        bool to_pause = false;
        const std::size_t length = move_length(i, end, to_pause);
        if (length == 0) break;
        i = run_move(i, length, to_pause, end);
    }
    return i;
}

std::size_t Translation::run_data(std::size_t i, std::size_t end) {
    std::size_t j = i;
    bool want = false;
    while (j < end && !tokens_[j].tms) want |= tokens_[j++].capture;
    const std::size_t count = j - i;
    const std::size_t bytes = (count + 7) / 8;
    if (bits_in_.size() < bytes) {
        bits_in_.resize(bytes);
        bits_out_.resize(bytes);
    }
    std::fill_n(bits_in_.begin(), bytes, std::uint8_t{0});
    for (std::size_t k = 0; k < count; ++k)
        if (tokens_[i + k].tdi) bits_in_[k / 8] = static_cast<std::uint8_t>(bits_in_[k / 8] | (1u << (k % 8)));
    executor_.clocks_tms_low(bits_in_.data(), count, want ? bits_out_.data() : nullptr);
    ++counts_.data_runs;
    counts_.controller_clocks += count;
    if (want)
        for (std::size_t k = 0; k < count; ++k)
            if (tokens_[i + k].capture) answer(tokens_[i + k].clock, (bits_out_[k / 8] >> (k % 8)) & 1);
    return j;
}

std::size_t Translation::move_length(std::size_t i, std::size_t end, bool& to_pause) const {
    for (std::size_t length = std::min<std::size_t>(7, end - i); length >= 1; --length) {
        Tap s = real_;
        bool spot = false;  // a state on the way where padding can go
        bool ok = true;
        for (std::size_t k = 0; k < length && ok; ++k) {
            // Only the first clock may shift a bit: it takes the move's TDI,
            // and only its TDO comes back. A TMS-low clock in Shift is data.
            if (is_shift(s) && (k > 0 || !tokens_[i + k].tms)) ok = false;
            spot |= holds(s);
            s = next_state(s, tokens_[i + k].tms);
        }
        if (!ok) continue;
        if (stoppable(s) && (length == 7 || spot || holds(s))) {
            to_pause = false;
            return length;
        }
        // Exit1 holds no clock: one more with TMS low, into Pause.
        if (is_exit1(s) && length < 7) {
            to_pause = true;
            return length;
        }
    }
    return 0;
}

std::size_t Translation::run_move(std::size_t i, std::size_t length, bool to_pause, std::size_t& end) {
    int pad = 7 - static_cast<int>(length) - (to_pause ? 1 : 0);
    std::uint8_t tms = 0;
    int bit = 0;
    auto put = [&](bool level) { tms = static_cast<std::uint8_t>(tms | (level ? 1u << bit : 0u)), ++bit; };
    auto put_padding = [&](Tap s) {
        for (; pad > 0; --pad) put(hold_tms(s));
    };
    Tap s = real_;
    for (std::size_t k = 0; k < length; ++k) {
        if (holds(s)) put_padding(s);
        put(tokens_[i + k].tms);
        s = next_state(s, tokens_[i + k].tms);
    }
    if (to_pause) {
        put(false);
        s = next_state(s, false);
    }
    put_padding(s);
    const Token first = tokens_[i];
    const bool tdo = executor_.move(tms, first.tdi, first.capture);
    if (first.capture) answer(first.clock, tdo);
    ++counts_.moves;
    counts_.controller_clocks += 7;
    real_ = s;
    const std::size_t next = i + length;
    if (to_pause) {
        ++counts_.exit1_commits;
        if (next == tokens_.size()) {
            diverged_ = true;
        } else if (!tokens_[next].tms) {
            // Exit1 to Pause: the controller is there already.
            tokens_.erase(tokens_.begin() + static_cast<std::ptrdiff_t>(next));
            if (next < end) --end;
        } else {
            // Exit1 to Update becomes Pause to Exit2 to Update.
            const Token high(true, tokens_[next].tdi != 0, false, kNoClock);
            tokens_[next] = high;
            tokens_.insert(tokens_.begin() + static_cast<std::ptrdiff_t>(next) + 1, high);
            if (next < end) ++end;
        }
    }
    return next;
}

void Translation::take_answers(std::string& out) {
    while (read_head_ < reads_.size() && reads_[read_head_].answer) out.push_back(reads_[read_head_++].answer);
    if (read_head_ == reads_.size()) {
        reads_.clear();
        read_head_ = 0;
    } else if (read_head_ > 4096 && read_head_ * 2 > reads_.size()) {
        reads_.erase(reads_.begin(), reads_.begin() + static_cast<std::ptrdiff_t>(read_head_));
        read_head_ = 0;
    }
}

void Translation::compact() {
    if (token_head_ == tokens_.size()) {
        tokens_.clear();
        token_head_ = 0;
    } else if (token_head_ > 4096 && token_head_ * 2 > tokens_.size()) {
        tokens_.erase(tokens_.begin(), tokens_.begin() + static_cast<std::ptrdiff_t>(token_head_));
        token_head_ = 0;
    }
}

void Translation::finish() {
    last_clock_open_ = false;
    execute();
    tokens_.clear();
    token_head_ = 0;
    reads_.clear();
    read_head_ = 0;
    capture_next_ = false;
    diverged_ = false;
    executor_.move(kResetMove, false, false);
    ++counts_.moves;
    counts_.controller_clocks += 7;
    real_ = client_ = last_pre_ = Tap::reset;
}

}  // namespace jtag_server
