// The fault model of the soak tests: random plans of what sits on the
// selected port and which fault the controller shows, the outcome each plan
// leads to by the test procedure's rules, and the checks of one START run
// against it.
//
// The model runs beside the program through a session of runs and keeps what
// carries over from one run to the next (the poll limit cut by a failed
// detection, a time-out code nobody has taken, the sticky Fennock box).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fennock_cable.h"
#include "loopback.h"
#include "mm_timer.h"
#include "parallel_port.h"
#include "pelko_controller.h"
#include "scan_chain.h"
#include "simulated_backend.h"
#include "soak_support.h"
#include "transcript_shapes.h"
#include "window_services.h"

namespace soak {

using pelko_tstr_m::Box;
using Outcome = TranscriptSummary::Outcome;

constexpr std::array<std::uint16_t, 3> kLptBases{0x378, 0x278, 0x3BC};

// The test procedure's geometry, stated here rather than taken from its code:
// each scan carries 40000 bits (5000 bytes), and the comparison looks at
// bytes 0 to 4096.
constexpr std::uint64_t kScanBytes = 40000 / 8;
constexpr int kComparedBytes = 4097;

// Transfers the controller counts in one scan: the entry move, 5000 bytes in
// and 5000 read out, the closing move. Transfer 1 of a run is the TAP reset
// move, so scan s starts with transfer 2 + (s - 1) * kScanTransfers.
constexpr std::uint64_t kScanTransfers = 1 + 2 * kScanBytes + 1;

// What one run left in the window, as the checks read it.
struct WindowView {
    std::vector<std::string> lines;
    std::string pass_text, fail_text;
    std::array<bool, 5> boxes{};
    std::vector<std::string> messages;  // modal messages shown during the run
    int beeps = 0;                      // during the run
};

// --- Faults -----------------------------------------------------------------

enum class Fault {
    clean,
    wrong_bytes,            // captured bits flipped at random scans and bytes
    stuck_path,             // every captured bit 0 or 1
    epp_off,                // the port's EPP mode is off in the BIOS
    slow,                   // the controller withholds ready for 6 to 9 reads
    busy_stuck,             // busy never clears; bytes are still taken
    nothing,                // nothing on the selected port
    fennock,                // a Fennock cable on the selected port
    timeout_tap_reset,      // ready never comes from the TAP reset on
    timeout_in_scan,        // no ready while one scan is in progress
    timeout_from_transfer,  // ready never comes again from a point in a scan on
    vanish,                 // the controller disappears in the middle of a scan
    count
};

constexpr std::array<const char*, static_cast<int>(Fault::count)> kFaultNames{
    "clean",           "wrong bytes",
    "stuck scan path", "EPP off in BIOS",
    "slow controller", "busy stuck",
    "nothing on port", "Fennock",
    "time-out from TAP reset", "time-out in a scan",
    "time-out from a point on", "controller vanishes"};

// Relative frequencies, in the order of Fault. A whole run costs about 60 ms
// in a Debug build; runs that end at start-up or at the TAP reset well under
// one. The mix keeps 10,000 runs within a few minutes there while every fault
// still comes up hundreds of times.
constexpr std::array<int, static_cast<int>(Fault::count)> kFaultWeights{3, 3, 1, 1, 2, 1, 26, 18, 20, 6, 6, 10};

struct Plan {
    Fault fault = Fault::clean;
    int lpt_item = 0;
    int speed_item = 0;
    bool epp_port = true;
    bool new_controller = false;
    sim::PelkoTiming timing;
    sim::PelkoFaults faults;
    std::uint32_t scan = 0;  // the scan in which the first handshake runs out
    bool stuck_high = false;

    int speed() const { return speed_item > 0 ? speed_item - 1 : 0; }
    // Data bytes and TAP moves go by the port's EPP cycle, without handshake.
    bool epp_path() const { return speed() <= 2; }

    std::string describe() const {
        std::ostringstream s;
        s << kFaultNames[static_cast<int>(fault)] << ", LPT item " << lpt_item << ", speed item " << speed_item
          << ", EPP port " << epp_port << ", busy " << timing.busy_reads << ", ready " << timing.ready_reads;
        if (scan) s << ", scan " << scan;
        if (faults.no_ready_from_transfer) s << ", no ready from transfer " << faults.no_ready_from_transfer;
        if (faults.vanish_after_transfers) s << ", vanish after transfer " << faults.vanish_after_transfers;
        for (const auto& f : faults.flips) s << ", flip " << f.scan << ":" << f.bit;
        return s.str();
    }
};

// What the program carries from one run of a session to the next, as far as
// the outcome of the next run depends on it.
struct SessionModel {
    bool poll_cut = false;        // a detection failed: every wait is 5 reads now
    bool pending_timeout = false; // a time-out code nobody has taken yet
    bool fennock_seen = false;    // the Fennock box is checked for good
    bool replace_controller = false;  // the controller was unplugged or gone: plug in a new one
};

struct Expectation {
    Outcome outcome = Outcome::complete;
    int scan_lines = 5;
    std::string pass = "5", fail = "0";  // empty: not known exactly
    int pass_min = 0, pass_max = 5;
    bool fail_nonzero = false;
};

class Planner {
public:
    explicit Planner(std::uint64_t seed) : rng_(seed) {}

    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    bool chance(int percent) { return uniform(1, 100) <= percent; }

    Plan next(const SessionModel& model) {
        Plan p;
        p.lpt_item = chance(80) ? 0 : uniform(1, 2);
        p.speed_item = uniform(0, 7);
        p.new_controller = model.replace_controller || chance(5);
        p.timing = {static_cast<std::uint32_t>(uniform(0, 2)), static_cast<std::uint32_t>(uniform(0, 2))};
        p.fault = pick_fault();
        // A handshake that runs out costs 1800 status reads until a failed
        // detection has cut the limit to 5; whole scans of that are kept rare.
        while (!model.poll_cut && expensive_at_full_poll(p) && !chance(3)) p.fault = pick_fault();

        switch (p.fault) {
            case Fault::clean:
            case Fault::nothing:
            case Fault::fennock:
                break;
            case Fault::wrong_bytes:
                for (int n = uniform(1, 4); n > 0; --n) {
                    // Mostly compared bytes, some beyond, and the edge of the
                    // comparison now and then.
                    const int byte = chance(10)   ? uniform(kComparedBytes - 2, kComparedBytes)
                                     : chance(70) ? uniform(0, kComparedBytes - 1)
                                                  : uniform(kComparedBytes, static_cast<int>(kScanBytes) - 1);
                    p.faults.flip_byte(uniform(1, 10), byte, uniform(0, 7));
                }
                break;
            case Fault::stuck_path:
                p.stuck_high = chance(50);
                p.faults.scan_path_stuck = p.stuck_high ? sim::PelkoFaults::Stuck::High : sim::PelkoFaults::Stuck::Low;
                break;
            case Fault::epp_off:
                p.epp_port = false;
                break;
            case Fault::busy_stuck:
                // The busy wait runs out silently every time; at the full
                // limit that is 1799 reads a wait, so there only speeds
                // without the wait.
                p.faults.busy_stuck = true;
                if (!model.poll_cut) p.speed_item = uniform(0, 2);
                break;
            case Fault::slow:
                // Too slow for the cut limit of 5 reads even where the busy
                // wait before a read-back has already used up one of them.
                p.timing = {0, static_cast<std::uint32_t>(uniform(6, 9))};
                break;
            case Fault::timeout_tap_reset:
                p.faults.no_ready_from_transfer = 1;
                break;
            case Fault::timeout_in_scan:
                p.scan = static_cast<std::uint32_t>(uniform(1, 10));
                p.faults.no_ready_in_scan = p.scan;
                break;
            case Fault::timeout_from_transfer:
            case Fault::vanish: {
                // With the full limit only scans after which the run does not
                // scan a dead controller again, late in the scan.
                const bool cheap = model.poll_cut;
                p.scan = static_cast<std::uint32_t>(cheap ? uniform(1, 10) : (chance(70) ? 2 * uniform(1, 5) - 1 : 10));
                const std::uint64_t within = static_cast<std::uint64_t>(
                    cheap ? uniform(0, 2 * kScanBytes - 1) : uniform(2 * kScanBytes - 100, 2 * kScanBytes - 1));
                const std::uint64_t transfer = 2 + (p.scan - 1) * kScanTransfers + within;
                if (p.fault == Fault::vanish) {
                    p.faults.vanish_after_transfers = transfer;
                } else {
                    p.faults.no_ready_from_transfer = transfer;
                }
                break;
            }
            case Fault::count:
                break;
        }
        return p;
    }

private:
    Fault pick_fault() {
        std::discrete_distribution<int> d(kFaultWeights.begin(), kFaultWeights.end());
        return static_cast<Fault>(d(rng_));
    }
    static bool expensive_at_full_poll(const Plan& p) {
        return p.fault == Fault::timeout_in_scan || (p.fault == Fault::timeout_tap_reset && p.epp_path());
    }

    std::mt19937_64 rng_;
};

// The outcome the plan leads to, from the procedure's rules; updates the
// session model for the next run.
inline Expectation expect(const Plan& p, SessionModel& model) {
    Expectation e;
    auto stopped_in_scan_report = [&](int scan_lines, int clean_iterations) {
        e.outcome = Outcome::stopped;
        e.scan_lines = scan_lines;
        e.pass = scan_lines == 0 ? "--" : std::to_string(clean_iterations);
        e.fail = scan_lines == 0 ? "--" : "0";
    };
    auto no_iteration = [&](Outcome o) {
        e.outcome = o;
        e.scan_lines = 0;
        e.pass = e.fail = "--";
    };

    model.replace_controller = false;
    if (p.fault == Fault::nothing || p.fault == Fault::fennock) {
        no_iteration(p.fault == Fault::nothing ? Outcome::nothing_found : Outcome::fennock);
        model.poll_cut = true;
        model.pending_timeout = false;
        model.fennock_seen = model.fennock_seen || p.fault == Fault::fennock;
        model.replace_controller = true;
        return e;
    }
    if (model.pending_timeout) {
        no_iteration(Outcome::timeout_at_start);
        model.pending_timeout = false;
        return e;
    }

    switch (p.fault) {
        case Fault::clean:
        case Fault::busy_stuck:  // a busy wait that runs out is not reported
            break;
        case Fault::wrong_bytes: {
            std::set<std::pair<std::uint32_t, std::uint32_t>> compared;  // (scan, byte)
            for (const auto& f : p.faults.flips)
                if (f.bit / 8 < static_cast<std::uint32_t>(kComparedBytes)) compared.insert({f.scan, f.bit / 8});
            std::set<std::uint32_t> bad_iterations;
            int last_iteration = 0;
            for (const auto& [scan, byte] : compared) {
                bad_iterations.insert((scan + 1) / 2);
                last_iteration += (scan + 1) / 2 == 5;
            }
            e.pass = std::to_string(5 - static_cast<int>(bad_iterations.size()));
            e.fail = std::to_string(last_iteration);
            break;
        }
        case Fault::stuck_path:
            e.pass = "0";
            e.fail = std::to_string(stuck_mismatches(p.stuck_high, kComparedBytes));
            break;
        case Fault::epp_off:
            if (p.epp_path()) {
                // Data and TAP moves are lost; what comes back is stale.
                e.pass = "0";
                e.fail.clear();
                e.fail_nonzero = true;
            }
            break;
        case Fault::slow:
            if (model.poll_cut) {
                if (p.epp_path()) {
                    stopped_in_scan_report(0, 0);  // the first read-back runs out
                } else {
                    no_iteration(Outcome::timeout_at_tap_reset);
                }
            }
            break;
        case Fault::timeout_tap_reset:
            if (p.epp_path()) {
                stopped_in_scan_report(0, 0);  // the reset move has no handshake there
            } else {
                no_iteration(Outcome::timeout_at_tap_reset);
            }
            break;
        case Fault::timeout_in_scan:
        case Fault::timeout_from_transfer:
        case Fault::vanish: {
            const int iteration = static_cast<int>(p.scan + 1) / 2;
            if (p.scan % 2 == 1) {
                stopped_in_scan_report(iteration - 1, iteration - 1);
                break;
            }
            // The untimed scan: its status waits for the next report point.
            if (iteration < 5) {
                stopped_in_scan_report(iteration, iteration);
            } else {
                model.pending_timeout = true;
            }
            if (p.fault == Fault::vanish) {
                // Bytes read after the controller went are not what was sent.
                e.pass.clear();
                e.fail.clear();
                e.pass_min = iteration - 1;
                e.pass_max = iteration;
            }
            break;
        }
        case Fault::nothing:
        case Fault::fennock:
        case Fault::count:
            break;
    }
    if (p.fault == Fault::vanish) model.replace_controller = true;
    if (!e.pass.empty() && e.pass != "--") e.pass_min = e.pass_max = std::stoi(e.pass);
    return e;
}

// --- The machine --------------------------------------------------------------

// Puts the plan's device on the selected port and empties the other two.
inline void place_device(sim::SimulatedBackend& machine, const Plan& p) {
    const std::uint16_t selected = kLptBases[static_cast<std::size_t>(p.lpt_item)];
    for (std::uint16_t base : kLptBases)
        if (base != selected) machine.port(base).detach();
    sim::ParallelPort& port = machine.port(selected);
    port.set_epp_mode(p.epp_port);
    if (p.fault == Fault::nothing) {
        port.detach();
        return;
    }
    if (p.fault == Fault::fennock) {
        port.emplace<sim::FennockCable>();
        return;
    }
    auto* controller = dynamic_cast<sim::PelkoController*>(port.device());
    if (!controller || p.new_controller)
        controller = &port.emplace<sim::PelkoController>(std::make_unique<sim::ScanChain>());
    controller->set_timing(p.timing);
    controller->arm(p.faults);
}

// --- Checks -------------------------------------------------------------------

inline bool is_count(const std::string& text, int low, int high) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    if (text.size() > 1 && text[0] == '0') return false;
    const int v = std::stoi(text);
    return v >= low && v <= high;
}

// Problems with one run; empty when the run is as expected.
inline std::vector<std::string> check_run(const WindowView& w, const Expectation& e, const SessionModel& model,
                                   bool handler_completed) {
    std::vector<std::string> problems;
    auto problem = [&](const std::string& text) { problems.push_back(text); };

    if (!handler_completed) problem("an error escaped the START handler");
    if (!valid_transcript(w.lines)) {
        problem("transcript is none of the valid shapes");
        return problems;
    }
    const TranscriptSummary s = summarize(w.lines);

    if (s.outcome != e.outcome)
        problem(std::string("outcome ") + outcome_name(s.outcome) + ", expected " +
                outcome_name(e.outcome));
    if (s.scan_lines != e.scan_lines)
        problem("scan lines " + std::to_string(s.scan_lines) + ", expected " + std::to_string(e.scan_lines));

    // The count fields against the transcript: an iteration's counts appear
    // exactly when its scan line did.
    const int max_mismatches = 2 * kComparedBytes;
    if (s.scan_lines == 0) {
        if (w.pass_text != "--" || w.fail_text != "--") problem("count fields changed without a scan line");
    } else if (!is_count(w.pass_text, 0, s.scan_lines) || !is_count(w.fail_text, 0, max_mismatches)) {
        problem("count fields '" + w.pass_text + "' / '" + w.fail_text + "' do not fit " +
                std::to_string(s.scan_lines) + " scan lines");
    }
    // The count fields against the injected fault.
    if (!e.pass.empty() && w.pass_text != e.pass) problem("pass field " + w.pass_text + ", expected " + e.pass);
    if (!e.fail.empty() && w.fail_text != e.fail) problem("fail field " + w.fail_text + ", expected " + e.fail);
    if (e.pass.empty() && is_count(w.pass_text, 0, 5)) {
        const int pass = std::stoi(w.pass_text);
        if (pass < e.pass_min || pass > e.pass_max)
            problem("pass field " + w.pass_text + ", expected " + std::to_string(e.pass_min) + " to " +
                    std::to_string(e.pass_max));
    }
    if (e.fail_nonzero && w.fail_text == "0") problem("fail field 0 where every byte came back stale");

    // Check boxes, messages and beep.
    const bool found = s.outcome != Outcome::nothing_found && s.outcome != Outcome::fennock;
    if (w.boxes[static_cast<int>(Box::epp)] != found) problem("EPP box does not tell whether the controller answered");
    if (w.boxes[static_cast<int>(Box::connected)] != found) problem("Detected box does not tell whether the controller answered");
    if (w.boxes[static_cast<int>(Box::smc)] || w.boxes[static_cast<int>(Box::bios)])
        problem("SMC or Bios box checked, which nothing in the program sets");
    if (w.boxes[static_cast<int>(Box::fennock)] != model.fennock_seen)
        problem("Fennock box does not stay checked from the first Fennock run on");
    const std::vector<std::string> expected_messages =
        s.outcome == Outcome::nothing_found ? std::vector<std::string>{"Nothing found on port"}
                                            : std::vector<std::string>{};
    if (w.messages != expected_messages) problem("messages shown: " + std::to_string(w.messages.size()));
    if (w.beeps != 1) problem("beeps: " + std::to_string(w.beeps));
    if (mm_timer::held_periods() != 0) problem("a timer resolution request was not given back");
    return problems;
}

inline std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += "    |" + l + "\n";
    return text;
}

}  // namespace soak
