// Fuzz target for the --simulate=SCENARIO argument: the input is the text
// after '='. parse_scenario must answer a Scenario or throw ScenarioError, never
// anything else, and never crash. A Scenario it answers must be in range,
// build a simulated machine, and come back unchanged when written out in the
// documented syntax and parsed again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "board.h"
#include "fennock_cable.h"
#include "options.h"
#include "pelko_controller.h"
#include "scenarios.h"
#include "simulated_backend.h"

namespace {

using sim::Scenario;

void check(bool ok, const char* what, const std::string& text) {
    if (!ok) {
        std::fprintf(stderr, "scenario invariant broken: %s (scenario '%s')\n", what, text.c_str());
        std::abort();
    }
}

// Iteration and pass of a scan of the run: iteration k shifts its timed
// pattern in scan 2k-1, the untimed one in scan 2k.
std::string iteration_of(std::uint32_t scan) { return std::to_string((scan + 1) / 2); }
bool is_timed(std::uint32_t scan) { return scan % 2 == 1; }

// The byte indexes of one scan as a list of ascending runs, "0-3,7,5-6".
std::string index_list(const std::vector<Scenario::WrongByte>& wrong, std::uint32_t scan) {
    std::string list;
    std::size_t i = 0;
    while (i < wrong.size()) {
        if (wrong[i].scan != scan) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < wrong.size() && wrong[j + 1].scan == scan && wrong[j + 1].index == wrong[j].index + 1) ++j;
        if (!list.empty()) list += ',';
        list += std::to_string(wrong[i].index);
        if (j > i) list += '-' + std::to_string(wrong[j].index);
        i = j + 1;
    }
    return list;
}

// The scenario written out in the syntax of --help.
std::string write_out(const Scenario& s) {
    if (s.board) return "chain:" + sim::board_layout_text(*s.board);
    const std::string lpt = ":" + std::to_string(s.lpt);
    if (s.attached == Scenario::Attached::nothing) return "empty";
    if (s.attached == Scenario::Attached::fennock) return "fennock" + lpt;
    if (s.stuck != Scenario::Stuck::none) return s.stuck == Scenario::Stuck::high ? "stuck:1" : "stuck:0";
    if (!s.wrong_bytes.empty()) {
        bool timed = false, untimed = false;
        for (const auto& w : s.wrong_bytes) (is_timed(w.scan) ? timed : untimed) = true;
        const std::uint32_t first = s.wrong_bytes.front().scan;
        return "wrong-bytes:" + iteration_of(first) + ":" + index_list(s.wrong_bytes, first) + ":" +
               (timed && untimed ? "both" : timed ? "timed" : "untimed");
    }
    if (s.timeout_scan)
        return std::string(is_timed(s.timeout_scan) ? "timeout-timed:" : "timeout-untimed:") +
               iteration_of(s.timeout_scan);
    if (s.ready_reads) return "slow:" + std::to_string(s.ready_reads);
    if (!s.epp_port) return "no-epp" + lpt;
    return "healthy" + lpt;
}

bool same(const Scenario& a, const Scenario& b) {
    return a.attached == b.attached && a.lpt == b.lpt && a.epp_port == b.epp_port && a.busy_reads == b.busy_reads &&
           a.ready_reads == b.ready_reads && a.timeout_scan == b.timeout_scan && a.wrong_bytes == b.wrong_bytes &&
           a.stuck == b.stuck && a.board == b.board;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Scenario s;
    try {
        s = sim::parse_scenario(text);
    } catch (const sim::ScenarioError& e) {
        check(*e.what() != '\0', "a usage error without a message", text);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parse_scenario threw %s, not ScenarioError\n", e.what());
        check(false, "an exception other than ScenarioError", text);
    }

    check(s.text == text, "text is not the scenario as given", text);
    check(s.lpt >= 1 && s.lpt <= 3, "LPT outside 1 to 3", text);
    check(s.busy_reads <= s.ready_reads && s.ready_reads <= 1799, "slow reads outside 0 to 1799", text);
    check(s.timeout_scan <= 10, "time-out scan past the run's ten scans", text);
    for (const auto& w : s.wrong_bytes) {
        check(w.scan >= 1 && w.scan <= 10, "wrong byte in a scan past the run's ten", text);
        check(w.index <= 4999, "wrong byte index past 4999", text);
    }

    const std::string again_text = write_out(s);
    Scenario again;
    try {
        again = sim::parse_scenario(again_text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "written out as '%s': %s\n", again_text.c_str(), e.what());
        check(false, "the scenario written out does not parse", text);
    }
    check(same(s, again), "the scenario written out parses to another scenario", text);

    auto machine = sim::make_simulated_backend(s);
    static constexpr std::uint16_t bases[] = {sim::kLpt1Base, sim::kLpt2Base, sim::kLpt3Base};
    const sim::ParallelPort& port = machine->port(bases[s.lpt - 1]);
    check(port.epp_mode() == s.epp_port, "the port's EPP mode is not the scenario's", text);
    switch (s.attached) {
        case Scenario::Attached::nothing:
            check(port.device() == nullptr, "a device on the empty machine", text);
            break;
        case Scenario::Attached::fennock:
            check(dynamic_cast<sim::FennockCable*>(port.device()) != nullptr, "no Fennock cable on its port", text);
            break;
        case Scenario::Attached::pelko: {
            const auto* controller = dynamic_cast<sim::PelkoController*>(port.device());
            check(controller != nullptr, "no controller on its port", text);
            if (s.board) {
                const auto* board = dynamic_cast<const sim::Board*>(controller->target());
                check(board != nullptr && board->size() == s.board->devices.size(),
                      "the controller's target is not the scenario's board", text);
            }
            break;
        }
    }
    return 0;
}
