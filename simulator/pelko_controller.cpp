#include "pelko_controller.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {
// Control register bits as the host writes them.
constexpr std::uint8_t kCtlStrobe = 0x01;    // nStrobe: selects data / TAP move
constexpr std::uint8_t kCtlAutoFd = 0x02;    // nAutoFd: the write strobe
constexpr std::uint8_t kCtlInit = 0x04;      // nInit: command / data side
constexpr std::uint8_t kCtlSelectIn = 0x08;  // nSelectIn: nibble read

bool is_shift(TapState s) { return s == TapState::ShiftDr || s == TapState::ShiftIr; }
}  // namespace

PelkoController::PelkoController(std::unique_ptr<JtagTarget> target, PelkoTiming timing)
    : target_(std::move(target)), timing_(timing) {
    power_up();
}

void PelkoController::power_up() {
    speed_ = 0;
    loopback_ = false;
    length_ = 8;
    read_back_ = 0;
    tdo_bit_ = false;
    detect_ff_ = false;
    output_ = 0;
    last_command_ = 0;
    tap_ = TapState::TestLogicReset;
    in_scan_ = false;
    busy_left_ = 0;
    ready_left_ = 0;
    commands_ = data_bytes_ = tap_moves_ = clocks_ = 0;
    if (target_) target_->power_up();
    restart_fault_counters();
}

void PelkoController::arm(PelkoFaults faults) {
    faults_ = std::move(faults);
    faults_.return_delay_clocks = std::min<std::uint32_t>(faults_.return_delay_clocks, 64);
    flips_ = faults_.flips;
    std::sort(flips_.begin(), flips_.end(), [](const auto& a, const auto& b) {
        return a.scan != b.scan ? a.scan < b.scan : a.bit < b.bit;
    });
    flips_.erase(std::unique(flips_.begin(), flips_.end()), flips_.end());
    restart_fault_counters();
}

void PelkoController::restart_fault_counters() {
    accesses_ = 0;
    transfers_ = 0;
    scan_number_ = 0;  // a scan in progress now is scan 0, which no fault names
    scan_bit_ = 0;
    next_flip_bit_ = kNoFlip;
    next_flip_ = flips_.size();
    access_limit_ = faults_.vanish_after_accesses ? faults_.vanish_after_accesses : kNever;
    no_ready_after_ = faults_.no_ready_from_transfer ? faults_.no_ready_from_transfer - 1 : kNever;
    return_line_ = ~std::uint64_t{0};
    return_faults_ = faults_.return_inverted || faults_.return_delay_clocks != 0;
    update_ready_blocked();
}

void PelkoController::update_ready_blocked() {
    const bool in_dead_scan = in_scan_ && faults_.no_ready_in_scan != 0 && scan_number_ == faults_.no_ready_in_scan;
    ready_blocked_ = transfers_ >= no_ready_after_ || in_dead_scan;
}

// --- Host side ---------------------------------------------------------------

void PelkoController::data_written(std::uint8_t value) {
    if (++accesses_ > access_limit_) return;
    data_ = faults_.data_lines.apply(value);
}

void PelkoController::control_written(std::uint8_t value) {
    if (++accesses_ > access_limit_) return;
    const std::uint8_t old = control_;
    control_ = value;
    if (value == old) return;
    if (value & kCtlSelectIn) {
        // Selecting the high nibble is where the host reads a captured byte.
        if (!(value & kCtlInit)) count_transfer();
        return;
    }
    if ((value & kCtlAutoFd) && !(old & kCtlAutoFd)) {
        strobe(value);
    } else if (!(value & kCtlAutoFd)) {
        ready_left_ = timing_.ready_reads;  // a new selection: a new handshake
    }
}

std::uint8_t PelkoController::status_read() {
    if (++accesses_ > access_limit_) return kNothingAttachedStatus;
    std::uint8_t s;
    if (control_ & kCtlSelectIn) {
        const unsigned nibble = (control_ & kCtlInit) ? (read_back_ & 0x0F) : (read_back_ >> 4);
        s = static_cast<std::uint8_t>(nibble << 3);
    } else {
        s = static_cast<std::uint8_t>((detect_ff_ ? kDetectBit : 0) | (tdo_bit_ ? kTdoBit : 0) |
                                      ((busy_left_ != 0 || faults_.busy_stuck) ? kBusyBit : 0));
    }
    if (busy_left_ == 0 && ready_left_ == 0 && !ready_blocked_) s |= kReadyBit;
    // Busy runs out first, then the ready delay.
    if (busy_left_ != 0) {
        --busy_left_;
    } else if (ready_left_ != 0) {
        --ready_left_;
    }
    return faults_.status_lines.apply(s);
}

void PelkoController::epp_data_write(std::uint8_t value) {
    if (++accesses_ > access_limit_) return;
    // The EPP cycle drives the same data lines.
    value = faults_.data_lines.apply(value);
    // The port's hardware cycle carries the byte; control bit 2, as the host
    // left it, tells a data byte from a TAP move.
    if (control_ & kCtlInit) {
        take_data_byte(value);
    } else {
        take_tap_move(value);
    }
}

void PelkoController::strobe(std::uint8_t control) {
    switch (control & (kCtlStrobe | kCtlInit)) {
        case kCtlInit:
            take_command(data_);
            break;
        case kCtlInit | kCtlStrobe:
            take_data_byte(data_);
            break;
        case kCtlStrobe:
            take_tap_move(data_);
            break;
        default:
            output_ = data_;
            break;
    }
}

// --- Controller side ---------------------------------------------------------

void PelkoController::take_command(std::uint8_t command) {
    speed_ = command & 0x07;
    loopback_ = (command & 0x40) != 0;
    length_ = (command & 0x80) ? static_cast<std::uint8_t>(((command >> 3) & 0x07) + 1) : 8;
    detect_ff_ = !detect_ff_;
    last_command_ = command;
    ++commands_;
    start_work();
}

void PelkoController::take_data_byte(std::uint8_t value) {
    const unsigned n = length_;
    if (in_scan_) {
        shift_in_scan(value, n);
    } else {
        for (unsigned i = 0; i < n; ++i) {
            const bool tdo = clock(false, (value >> i) & 1);
            read_back_ = static_cast<std::uint8_t>((read_back_ >> 1) | (tdo ? 0x80 : 0));
        }
    }
    length_ = 8;
    ++data_bytes_;
    count_transfer();
    start_work();
}

void PelkoController::take_tap_move(std::uint8_t value) {
    const bool tdi = (value & 0x80) != 0;
    tdo_bit_ = clock(value & 1, tdi);
    for (unsigned i = 1; i < 7; ++i) clock((value >> i) & 1, tdi);
    length_ = 8;  // a data-length command only governs a data byte right after it
    ++tap_moves_;
    count_transfer();
    start_work();
}

// The bulk of every scan: TMS low keeps the TAP in its Shift state, so the
// clocks differ only in their data bits. Same result as n calls of clock().
void PelkoController::shift_in_scan(std::uint8_t value, unsigned n) {
    unsigned captured = 0;
    if (target_) {
        for (unsigned i = 0; i < n; ++i) {
            if (target_->clock(false, (value >> i) & 1)) captured |= 1u << i;
        }
    } else if (kOpenTdo) {
        captured = 0xFF;
    }
    if (loopback_) captured = value;
    if (return_faults_) {
        unsigned late = 0;
        for (unsigned i = 0; i < n; ++i) late |= unsigned{return_path((captured >> i) & 1)} << i;
        captured = late;
    }
    if (faults_.scan_path_stuck != PelkoFaults::Stuck::None) {
        captured = faults_.scan_path_stuck == PelkoFaults::Stuck::High ? 0xFF : 0x00;
    }
    const std::uint32_t end = scan_bit_ + n;
    while (next_flip_bit_ < end) {
        captured ^= 1u << (next_flip_bit_ - scan_bit_);
        next_flip();
    }
    scan_bit_ = end;
    clocks_ += n;
    // Shift right by n, the n new bits in at the top, the first lowest; bits
    // of `captured` above n fall off the top.
    read_back_ = static_cast<std::uint8_t>((static_cast<unsigned>(read_back_) >> n) | (captured << (8 - n)));
}

bool PelkoController::clock(bool tms, bool tdi) {
    bool tdo = target_ ? target_->clock(tms, tdi) : kOpenTdo;
    if (loopback_) tdo = tdi;
    if (return_faults_) tdo = return_path(tdo);
    if (faults_.scan_path_stuck != PelkoFaults::Stuck::None) tdo = faults_.scan_path_stuck == PelkoFaults::Stuck::High;
    ++clocks_;
    tap_ = next_tap_state(tap_, tms);
    if (in_scan_) {
        // This clock shifted a bit of the scan, also when it leaves the Shift state.
        if (scan_bit_ == next_flip_bit_) {
            tdo = !tdo;
            next_flip();
        }
        ++scan_bit_;
        if (!is_shift(tap_)) end_scan();
    } else if (is_shift(tap_)) {
        begin_scan();
    }
    return tdo;
}

// TDO on its way to the capture, one clock: through the delay line, then the
// inversion.
bool PelkoController::return_path(bool tdo) {
    const std::uint32_t delay = faults_.return_delay_clocks;
    if (delay != 0) {
        const bool out = (return_line_ >> (delay - 1)) & 1;
        return_line_ = (return_line_ << 1) | (tdo ? 1u : 0u);
        tdo = out;
    }
    return faults_.return_inverted ? !tdo : tdo;
}

void PelkoController::begin_scan() {
    in_scan_ = true;
    ++scan_number_;
    scan_bit_ = 0;
    auto it = std::lower_bound(flips_.begin(), flips_.end(), scan_number_,
                               [](const PelkoFaults::BitFlip& f, std::uint32_t scan) { return f.scan < scan; });
    next_flip_ = static_cast<std::size_t>(it - flips_.begin());
    next_flip_bit_ = (it != flips_.end() && it->scan == scan_number_) ? it->bit : kNoFlip;
    update_ready_blocked();
}

void PelkoController::end_scan() {
    in_scan_ = false;
    next_flip_bit_ = kNoFlip;
    update_ready_blocked();
}

void PelkoController::next_flip() {
    ++next_flip_;
    if (next_flip_ < flips_.size() && flips_[next_flip_].scan == scan_number_) {
        next_flip_bit_ = flips_[next_flip_].bit;
    } else {
        next_flip_bit_ = kNoFlip;
    }
}

void PelkoController::count_transfer() {
    ++transfers_;
    if (faults_.vanish_after_transfers != 0 && transfers_ == faults_.vanish_after_transfers &&
        access_limit_ > accesses_) {
        access_limit_ = accesses_;  // gone from the next access on
    }
    if (transfers_ == no_ready_after_) ready_blocked_ = true;
}

void PelkoController::start_work() {
    busy_left_ = timing_.busy_reads;
    ready_left_ = timing_.ready_reads;
}

}  // namespace sim
