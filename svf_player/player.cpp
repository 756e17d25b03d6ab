#include "player.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "chain_survey.h"
#include "zeb_io.h"

namespace svf_player {

using svf::Bits;
using svf::Piece;
using svf::Program;
using svf::Register;
using svf::Scan;
using svf::Statement;
using svf::TapState;
namespace z = zuzadize;

namespace {

// The TMS bits of a STATE path from `from`, packed as clock_tms takes them.
std::vector<std::uint8_t> path_tms(TapState from, const std::vector<TapState>& path) {
    std::vector<std::uint8_t> tms((path.size() + 7) / 8, 0);
    TapState at = from;
    for (std::size_t k = 0; k < path.size(); ++k) {
        const bool high = svf::next_state(at, true) == path[k];
        if (high) tms[k / 8] = static_cast<std::uint8_t>(tms[k / 8] | (1u << (k % 8)));
        at = path[k];
    }
    return tms;
}

// The TAP state after a statement (the reader has checked the sequence).
TapState state_after(TapState before, const Statement& s) {
    if (const Scan* scan = std::get_if<Scan>(&s.what))
        return scan->piece == Piece::first || scan->piece == Piece::middle ? TapState::dr_shift : scan->end_state;
    if (const svf::RunTest* r = std::get_if<svf::RunTest>(&s.what)) return r->end_state;
    if (const svf::StateMove* m = std::get_if<svf::StateMove>(&s.what)) return m->target;
    if (const svf::Trst* t = std::get_if<svf::Trst>(&s.what); t && t->mode == svf::Trst::Mode::on)
        return TapState::reset;
    return before;
}

std::string state_list(const std::vector<TapState>& path) {
    std::string text;
    for (TapState s : path) text += (text.empty() ? "" : " ") + std::string(svf::state_name(s));
    return text;
}

// Hz as the file gives them, without an exponent for whole numbers.
std::string hz_text(double hz) {
    char text[64];
    if (hz == std::floor(hz) && hz < 1e15)
        std::snprintf(text, sizeof text, "%.0f", hz);
    else
        std::snprintf(text, sizeof text, "%g", hz);
    return text;
}

// Waits until `until` on the steady clock, in slices short enough that a
// signal ends the wait at once.
void wait_until(std::chrono::steady_clock::time_point until) {
    for (;;) {
        zeb_io::check_interrupt();
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now,
                                                                                   std::chrono::milliseconds(20)));
    }
}

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// To a state of the link's, when not there already.
void go_to(TapState target) {
    const std::uint8_t t = link_state(target);
    if (z::state.tap_state != t) z::goto_tap_state(t, 0);
}

// A scan starts with a capture: from the Pause state of its own register
// the TAP goes Exit2, Update, Select-DR(, Select-IR), Capture to Shift, as
// SVF's paths have it, where the link's move would resume the paused shift
// (Exit2, Shift) without one. The TMS bits, clocked from bit 0.
constexpr std::uint8_t kPauseDrToShiftDr = 0x07;  // 1 1 1 0 0
constexpr std::uint32_t kPauseDrToShiftDrClocks = 5;
constexpr std::uint8_t kPauseIrToShiftIr = 0x0F;  // 1 1 1 1 0 0
constexpr std::uint32_t kPauseIrToShiftIrClocks = 6;

// An XSVF retry from Pause-DR: Exit2-DR, Shift-DR, Exit1-DR, Update-DR,
// Run-Test/Idle (1 0 1 1 0).
constexpr std::uint8_t kRetryPath = 0x0D;
constexpr std::uint32_t kRetryClocks = 5;

// Enters the Shift state of a scan, with its capture.
void enter_shift(bool dr) {
    if (dr && z::state.tap_state == z::kPauseDr)
        z::clock_tms(kPauseDrToShiftDrClocks, &kPauseDrToShiftDr);
    else if (!dr && z::state.tap_state == z::kPauseIr)
        z::clock_tms(kPauseIrToShiftIrClocks, &kPauseIrToShiftIr);
    else
        z::stream_begin(dr);
}

// What enter_shift costs from `at`.
std::uint64_t enter_shift_accesses(const z::LinkPath& path, TapState at, bool dr) {
    if (dr && at == TapState::dr_pause)
        return z::tms_path_accesses(path, z::kPauseDr, kPauseDrToShiftDrClocks, &kPauseDrToShiftDr);
    if (!dr && at == TapState::ir_pause)
        return z::tms_path_accesses(path, z::kPauseIr, kPauseIrToShiftIrClocks, &kPauseIrToShiftIr);
    return z::move_accesses(path);
}

// Bits [from, from + count) of `b`.
Bits slice(const Bits& b, std::uint64_t from, std::uint64_t count) {
    Bits s = Bits::zeros(count);
    for (std::uint64_t k = 0; k < count; ++k) s.set(k, b.get(from + k));
    return s;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

const char* scan_name(const Scan& s) { return s.reg == Register::ir ? "SIR" : "SDR"; }

}  // namespace

std::uint8_t link_state(TapState s) {
    switch (s) {
        case TapState::reset: return z::kTestLogicReset;
        case TapState::idle: return z::kRunTestIdle;
        case TapState::dr_pause: return z::kPauseDr;
        case TapState::ir_pause: return z::kPauseIr;
        case TapState::dr_shift: return z::kShiftDr;
        case TapState::ir_shift: return z::kShiftIr;
        default: break;
    }
    throw std::invalid_argument("the link does not stop in " + std::string(svf::state_name(s)));
}

std::string place(const Program& p, const Statement& s) {
    return p.format == svf::Format::svf ? p.file + ":" + std::to_string(s.where)
                                        : p.file + ": byte " + std::to_string(s.where);
}

void check_program(const Program& p) {
    TapState at = TapState::reset;
    for (const Statement& s : p.statements) {
        if (const svf::StateMove* m = std::get_if<svf::StateMove>(&s.what); m && !m->path.empty()) {
            const std::vector<std::uint8_t> tms = path_tms(at, m->path);
            try {
                z::tms_path_moves(link_state(at), static_cast<std::uint32_t>(m->path.size()), tms.data());
            } catch (const std::invalid_argument& e) {
                throw Refused(place(p, s) + ": the STATE path " + state_list(m->path) + " from " +
                              std::string(svf::state_name(at)) + " cannot be clocked by the controller: " + e.what());
            }
        }
        if (const Scan* scan = std::get_if<Scan>(&s.what)) {
            if (scan->piece == Piece::last && scan->tdi.length == 0)
                throw Refused(place(p, s) + ": the last piece of a scan has no bits; the controller leaves the "
                                            "Shift state only with a bit");
            if (scan->piece != Piece::whole && scan->retries)
                throw Refused(place(p, s) + ": retries of a scan in pieces cannot be played");
        }
        at = state_after(at, s);
    }
}

std::uint64_t checks_in(const Program& p) {
    std::uint64_t n = 0;
    for (const Statement& s : p.statements)
        if (const Scan* scan = std::get_if<Scan>(&s.what); scan && scan->tdo) ++n;
    return n;
}

std::uint64_t play_accesses(const Program& p, const z::LinkPath& path) {
    const std::uint64_t move = z::move_accesses(path);
    std::uint64_t n = 0;
    TapState at = TapState::reset;
    for (const Statement& s : p.statements) {
        if (const Scan* scan = std::get_if<Scan>(&s.what)) {
            const std::uint64_t bits = scan->tdi.length;
            const bool back = scan->tdo.has_value();
            switch (scan->piece) {
                case Piece::whole:
                    if (bits == 0) {
                        n += at != scan->end_state ? move : 0;
                    } else {
                        n += enter_shift_accesses(path, at, scan->reg == Register::dr) +
                             z::stream_piece_accesses(path, bits, back, true);
                        if (scan->retries && scan->end_state != TapState::dr_pause) n += move;
                    }
                    break;
                case Piece::first:
                    n += enter_shift_accesses(path, at, true) + z::stream_piece_accesses(path, bits, back, false);
                    break;
                case Piece::middle: n += z::stream_piece_accesses(path, bits, back, false); break;
                case Piece::last: n += z::stream_piece_accesses(path, bits, back, true); break;
            }
        } else if (const svf::RunTest* r = std::get_if<svf::RunTest>(&s.what)) {
            if (at != r->run_state) n += move;
            if (r->tck_count && *r->tck_count) n += z::hold_clocks_accesses(path, *r->tck_count);
            if (r->end_state != r->run_state) n += move;
        } else if (const svf::StateMove* m = std::get_if<svf::StateMove>(&s.what)) {
            if (m->path.empty()) {
                n += at != m->target ? move : 0;
            } else {
                const std::vector<std::uint8_t> tms = path_tms(at, m->path);
                n += z::tms_path_accesses(path, link_state(at), static_cast<std::uint32_t>(m->path.size()), tms.data());
            }
        } else if (const svf::Trst* t = std::get_if<svf::Trst>(&s.what); t && t->mode == svf::Trst::Mode::on) {
            n += (at != TapState::reset ? move : 0) + z::hold_clocks_accesses(path, 5);
        }
        at = state_after(at, s);
    }
    return n;
}

std::string mismatch_text(const Scan& scan, const Bits& read) {
    const Bits& expected = *scan.tdo;
    const std::uint64_t length = read.length;
    std::uint64_t first = length, differ = 0;
    for (std::size_t i = 0; i < read.bytes.size(); ++i) {
        const auto bad = static_cast<std::uint8_t>((read.bytes[i] ^ expected.bytes[i]) & scan.mask.bytes[i]);
        if (!bad) continue;
        differ += static_cast<std::uint64_t>(__builtin_popcount(bad));
        if (first == length) first = i * 8 + static_cast<std::uint64_t>(__builtin_ctz(bad));
    }
    // The statement's own bits, or the whole vector when the first
    // difference lies in the header or the trailer.
    std::uint64_t from = scan.header_bits;
    std::uint64_t count = length - scan.header_bits - scan.trailer_bits;
    std::string text = std::string(scan_name(scan)) + " " + std::to_string(count) + ": ";
    if (first < from || first >= from + count) {
        from = 0;
        count = length;
        text = std::string(scan_name(scan)) + " " + std::to_string(length - scan.header_bits - scan.trailer_bits) +
               " with header and trailer, " + std::to_string(length) + " bits: ";
    }
    // At most 64 hex digits (256 bits), around the first differing bit.
    constexpr std::uint64_t kShown = 256;
    std::uint64_t shown_from = 0, shown = count;
    if (count > kShown) {
        const std::uint64_t k = first - from;
        shown_from = std::min(k > kShown / 2 ? (k - kShown / 2) / 4 * 4 : 0, count - kShown);
        shown = kShown;
        text += "bits " + std::to_string(shown_from) + " to " + std::to_string(shown_from + shown - 1) + " ";
    }
    auto hex = [&](const Bits& b) { return "0x" + upper(svf::to_hex(slice(b, from + shown_from, shown))); };
    text += "read " + hex(read) + ", expected " + hex(expected) + " under mask " + hex(scan.mask) + ": bit " +
            std::to_string(first - from) + " differs";
    if (differ > 1) text += " (" + std::to_string(differ) + " bits differ in all)";
    const std::uint64_t ones = read.count_ones();
    if (length >= 2 && (ones == 0 || ones == length)) {
        const bool high = ones == length;
        text += std::string("\nEvery bit read was ") + (high ? "1" : "0") + " (TDO stuck at " + (high ? "1" : "0") +
                (high ? ", or the chain open" : "") + "). " + chain_survey::stuck_tdo_cause(high);
    }
    return text;
}

void play(const Program& p, Play& result, int speed_item, const Tell& tell, const Progress& progress) {
    bool told_frequency = false, told_trst = false, told_maximum = false;
    std::vector<std::uint8_t> rx;
    TapState at = TapState::reset;  // as the reader's model has it, statement by statement
    for (std::size_t i = 0; i < p.statements.size(); ++i) {
        const Statement& s = p.statements[i];
        if (const Scan* scan = std::get_if<Scan>(&s.what)) {
            const std::uint32_t bits = static_cast<std::uint32_t>(scan->tdi.length);
            const bool dr = scan->reg == Register::dr;
            const std::uint8_t* tx = scan->tdi.bytes.data();
            std::uint8_t* back = nullptr;
            if (scan->tdo) {
                rx.assign(scan->tdi.bytes.size(), 0);
                back = rx.data();
            }
            const std::uint8_t end = link_state(scan->end_state);
            bool matched = true;
            if (bits == 0) {
                go_to(scan->end_state);
            } else if (scan->piece == Piece::first) {
                enter_shift(dr);
                z::stream_continue(bits, tx, back);
            } else if (scan->piece == Piece::middle) {
                z::stream_continue(bits, tx, back);
            } else if (scan->piece == Piece::last) {
                z::stream_end(bits, tx, back, end);
            } else if (!scan->retries) {
                enter_shift(dr);
                z::stream_end(bits, tx, back, end);
            } else {
                // Each attempt captures, shifts and stops in Pause-DR (the
                // TDO is compared as it passes Exit1-DR). One that differs
                // goes on through Exit2-DR, Shift-DR, Exit1-DR and Update-DR
                // to Run-Test/Idle, waits there, and the scan is made again.
                for (std::uint32_t attempt = 0;; ++attempt) {
                    enter_shift(true);
                    z::stream_end(bits, tx, back, z::kPauseDr);
                    Bits got{scan->tdi.length, rx};
                    matched = svf::equal_under_mask(got, *scan->tdo, scan->mask);
                    if (matched || attempt == scan->retries) break;
                    z::clock_tms(kRetryClocks, &kRetryPath);
                    if (scan->wait_seconds > 0) wait_until(std::chrono::steady_clock::now() + seconds(scan->wait_seconds));
                }
                go_to(scan->end_state);
                if (scan->wait_seconds > 0) wait_until(std::chrono::steady_clock::now() + seconds(scan->wait_seconds));
            }
            result.bits += bits;
            if (scan->tdo && bits) {
                Bits got{scan->tdi.length, rx};
                if (!scan->retries) matched = svf::equal_under_mask(got, *scan->tdo, scan->mask);
                if (!matched) {
                    result.failed = i;
                    result.failure = mismatch_text(*scan, got);
                    return;
                }
                ++result.checks_passed;
            }
        } else if (const svf::RunTest* r = std::get_if<svf::RunTest>(&s.what)) {
            if (r->max_seconds && !told_maximum) {
                told_maximum = true;
                tell(place(p, s), "RUNTEST MAXIMUM cannot be guaranteed: the host waits at least the minimum "
                                  "and may take longer than the maximum");
            }
            go_to(r->run_state);
            // The time runs from the last clock sent before the run's own.
            const auto start = std::chrono::steady_clock::now();
            if (r->tck_count && *r->tck_count) z::hold_clocks(*r->tck_count);
            if (r->min_seconds && *r->min_seconds > 0) wait_until(start + seconds(*r->min_seconds));
            go_to(r->end_state);
        } else if (const svf::StateMove* m = std::get_if<svf::StateMove>(&s.what)) {
            if (m->path.empty()) {
                go_to(m->target);
            } else {
                const std::vector<std::uint8_t> tms = path_tms(at, m->path);
                z::clock_tms(static_cast<std::uint32_t>(m->path.size()), tms.data());
            }
        } else if (const svf::Frequency* f = std::get_if<svf::Frequency>(&s.what)) {
            if (f->hz && !told_frequency) {
                told_frequency = true;
                tell(place(p, s), "the file asks for at most " + hz_text(*f->hz) + " Hz; speed item " +
                                      std::to_string(speed_item) + " is used");
            }
        } else if (const svf::Trst* t = std::get_if<svf::Trst>(&s.what); t && t->mode == svf::Trst::Mode::on) {
            if (!told_trst) {
                told_trst = true;
                tell(place(p, s), "TRST ON is played as a TMS reset (the controller has no TRST line)");
            }
            go_to(TapState::reset);
            z::hold_clocks(5);
        }
        at = state_after(at, s);
        ++result.statements;
        if (progress) progress(result);
    }
}

}  // namespace svf_player
