#include "scenarios.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "fennock_cable.h"
#include "pelko_controller.h"
#include "scan_chain.h"
#include "simulated_backend.h"
#include "text_fields.h"

namespace sim {

namespace {

constexpr std::uint32_t kDefaultSlowReads = 100;

// At most this much of an argument is quoted back in a message.
constexpr std::size_t kQuotedChars = 60;

std::string quoted(const std::string& text) {
    return "'" + (text.size() <= kQuotedChars ? text : text.substr(0, kQuotedChars) + "...") + "'";
}

[[noreturn]] void bad(const std::string& text, const std::string& why) {
    throw ScenarioError("bad scenario " + quoted(text) + ": " + why +
                     " (see --help for the scenarios)");
}

std::uint32_t number(const std::string& scenario, const std::string& text, std::uint32_t low, std::uint32_t high,
                     const char* what) {
    bool digits = !text.empty() && text.size() <= 6;
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    const long value = digits ? std::atol(text.c_str()) : -1;
    if (!digits || value < static_cast<long>(low) || value > static_cast<long>(high))
        bad(scenario, std::string(what) + " must be " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not " + quoted(text));
    return static_cast<std::uint32_t>(value);
}

// Timed pass of iteration k is scan 2k-1, the untimed one scan 2k.
std::uint32_t scan_of(std::uint32_t iteration, bool timed) { return timed ? 2 * iteration - 1 : 2 * iteration; }

constexpr std::uint32_t kLastByte = loopback_shape::kScanBytes - 1;  // 4999

// `count` single-bit errors over the compared bytes of all ten scans, at
// places drawn from a fixed sequence: the same scenario fails the same way.
std::vector<Scenario::WrongBit> scattered_bits(std::uint32_t count) {
    std::vector<Scenario::WrongBit> bits;
    std::uint32_t x = 12345;
    auto next = [&x](std::uint32_t range) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % range;
    };
    while (bits.size() < count) {
        const std::uint32_t scan = 1 + next(2 * loopback_shape::kIterations);
        const std::uint32_t index = next(loopback_shape::kComparedBytes);
        const std::uint32_t bit = next(8);
        bool again = false;
        for (const auto& b : bits) again = again || (b.scan == scan && b.index == index);
        if (!again) bits.push_back({scan, index, bit});
    }
    return bits;
}
// The longest scenario text taken: room for every byte index listed singly
// ("0,1,2,...,4999" is 23890 characters), so a list that means anything fits.
constexpr std::size_t kMaxScenarioChars = 24000;

}  // namespace

Scenario parse_scenario(const std::string& text) {
    if (text.size() > kMaxScenarioChars)
        bad(text, "longer than " + std::to_string(kMaxScenarioChars) + " characters");
    Scenario s;
    s.text = text;
    // A board's items have colons of their own: everything after "chain:" is the board.
    if (text.rfind("chain:", 0) == 0) {
        try {
            s.board = sim::parse_board_layout(text.substr(6));
        } catch (const std::invalid_argument& e) {
            bad(text, e.what());
        }
        return s;
    }
    const std::vector<std::string> parts = split(text, ':');
    const std::string& kind = parts[0];
    const std::size_t args = parts.size() - 1;

    auto expect_args = [&](std::size_t low, std::size_t high) {
        if (args < low || args > high) bad(text, "wrong number of ':' parts");
    };
    auto optional_lpt = [&] {
        expect_args(0, 1);
        if (args == 1) s.lpt = static_cast<int>(number(text, parts[1], 1, 3, "the LPT number"));
    };

    if (kind == "healthy") {
        optional_lpt();
    } else if (kind == "empty") {
        expect_args(0, 0);
        s.attached = Scenario::Attached::nothing;
    } else if (kind == "fennock") {
        optional_lpt();
        s.attached = Scenario::Attached::fennock;
    } else if (kind == "no-epp") {
        optional_lpt();
        s.epp_port = false;
    } else if (kind == "slow") {
        expect_args(0, 1);
        s.ready_reads = args == 1 ? number(text, parts[1], 1, 1799, "the number of reads") : kDefaultSlowReads;
        s.busy_reads = s.ready_reads / 2;
    } else if (kind == "timeout-timed" || kind == "timeout-untimed") {
        expect_args(1, 1);
        const std::uint32_t iteration = number(text, parts[1], 1, 5, "the iteration");
        s.timeout_scan = scan_of(iteration, kind == "timeout-timed");
    } else if (kind == "wrong-bytes") {
        expect_args(2, 3);
        const std::uint32_t iteration = number(text, parts[1], 1, 5, "the iteration");
        const std::string pass = args == 3 ? parts[3] : "timed";
        if (pass != "timed" && pass != "untimed" && pass != "both")
            bad(text, "the pass must be timed, untimed or both, not '" + pass + "'");
        // Indexes and ranges are merged into one set of the 5000 byte indexes,
        // so overlapping or repeated items cost nothing and each byte is listed
        // once, in rising order.
        std::vector<bool> listed(kLastByte + 1, false);
        for (const std::string& item : split(parts[2], ',')) {
            const std::size_t dash = item.find('-');
            const std::uint32_t first =
                number(text, item.substr(0, dash), 0, kLastByte, "a byte index");
            const std::uint32_t last =
                dash == std::string::npos ? first : number(text, item.substr(dash + 1), first, kLastByte, "a range end");
            std::fill(listed.begin() + first, listed.begin() + last + 1, true);
        }
        std::vector<std::uint32_t> indexes;
        for (std::uint32_t i = 0; i <= kLastByte; ++i)
            if (listed[i]) indexes.push_back(i);
        for (bool timed : {true, false}) {
            if ((timed && pass == "untimed") || (!timed && pass == "timed")) continue;
            for (std::uint32_t i : indexes) s.wrong_bytes.push_back({scan_of(iteration, timed), i});
        }
    } else if (kind == "stuck") {
        expect_args(1, 1);
        s.stuck = number(text, parts[1], 0, 1, "the level") ? Scenario::Stuck::high : Scenario::Stuck::low;
    } else if (kind == "data-line" || kind == "status-line") {
        expect_args(2, 2);
        const bool data = kind == "data-line";
        const int line = static_cast<int>(number(text, parts[1], data ? 0 : 3, data ? 7 : 6, "the line"));
        (data ? s.data_line : s.status_line) = line;
        s.line_level = static_cast<int>(number(text, parts[2], 0, 1, "the level"));
    } else if (kind == "lost-clocks") {
        expect_args(1, 1);
        s.lost_clocks = number(text, parts[1], 1, 64, "the number of clocks");
    } else if (kind == "inverted") {
        expect_args(0, 0);
        s.inverted = true;
    } else if (kind == "scattered") {
        expect_args(0, 1);
        s.scattered = scattered_bits(args == 1 ? number(text, parts[1], 1, 32, "the number of bytes") : 5);
    } else {
        bad(text, "unknown scenario");
    }
    return s;
}

std::unique_ptr<sim::SimulatedBackend> make_simulated_backend(const Scenario& s, std::unique_ptr<JtagRecord> record) {
    auto machine = sim::make_empty_machine();
    static constexpr std::uint16_t bases[] = {sim::kLpt1Base, sim::kLpt2Base, sim::kLpt3Base};
    sim::ParallelPort& port = machine->port(bases[s.lpt - 1]);
    port.set_epp_mode(s.epp_port);

    switch (s.attached) {
        case Scenario::Attached::nothing:
            break;
        case Scenario::Attached::fennock:
            port.emplace<sim::FennockCable>();
            break;
        case Scenario::Attached::pelko: {
            std::unique_ptr<sim::JtagTarget> target;
            if (s.board) {
                auto board = std::make_unique<sim::Board>(*s.board);
                board->set_record(std::move(record));
                target = std::move(board);
            } else {
                auto chain = std::make_unique<sim::ScanChain>();
                chain->set_record(std::move(record));
                target = std::move(chain);
            }
            auto& controller = port.emplace<sim::PelkoController>(std::move(target),
                                                                  sim::PelkoTiming{s.busy_reads, s.ready_reads});
            sim::PelkoFaults faults;
            faults.no_ready_in_scan = s.timeout_scan;
            for (const Scenario::WrongByte& w : s.wrong_bytes) faults.flip_byte(w.scan, w.index);
            if (s.stuck == Scenario::Stuck::low) faults.scan_path_stuck = sim::PelkoFaults::Stuck::Low;
            if (s.stuck == Scenario::Stuck::high) faults.scan_path_stuck = sim::PelkoFaults::Stuck::High;
            for (const Scenario::WrongBit& w : s.scattered) faults.flip_byte(w.scan, w.index, w.bit);
            const auto level = static_cast<std::uint8_t>(s.line_level ? 0xFF : 0x00);
            if (s.data_line >= 0) faults.data_lines = {static_cast<std::uint8_t>(1u << s.data_line), level};
            if (s.status_line >= 0) faults.status_lines = {static_cast<std::uint8_t>(1u << s.status_line), level};
            faults.return_inverted = s.inverted;
            faults.return_delay_clocks = s.lost_clocks;
            if (faults.any()) controller.arm(std::move(faults));
            break;
        }
    }
    return machine;
}

std::string scenario_help() {
    return "Scenarios of --simulate=SCENARIO (ITER is an iteration of the test, 1 to\n"
           "5). The faults of timeout-timed, timeout-untimed, wrong-bytes and\n"
           "scattered hit the first START only; every other scenario holds for\n"
           "every START, with --repeat or when START is pressed again:\n"
           "  healthy[:LPT]          a working controller, on LPT 1 unless LPT is given\n"
           "  empty                  nothing on any port\n"
           "  fennock[:LPT]          a Fennock cable in place of the controller\n"
           "  no-epp[:LPT]           a controller whose port is not in EPP mode\n"
           "  slow[:N]               a controller slow to answer: after each byte it is\n"
           "                         busy for N/2 status reads, then withholds ready\n"
           "                         for N more (N 1 to 1799, default 100); the host\n"
           "                         polls 1800 times, so from N=1200 on the run ends\n"
           "                         in a time-out at every speed item but 3\n"
           "  timeout-timed:ITER     a controller time-out in the timed scan of ITER\n"
           "  timeout-untimed:ITER   a controller time-out in the untimed scan of ITER\n"
           "  wrong-bytes:ITER:LIST[:PASS]\n"
           "                         captured bytes that come back wrong in ITER; LIST\n"
           "                         is byte indexes 0 to 4999 and ranges, e.g.\n"
           "                         4096 or 0,5,9 or 4097-4999; PASS is timed (the\n"
           "                         default), untimed or both\n"
           "  stuck:0|1              every bit of the scan path reads 0 (or 1)\n"
           "  data-line:K:0|1        data line DK (K 0 to 7, pin 2+K) stuck at 0 (or 1)\n"
           "                         in every byte the controller latches\n"
           "  status-line:S:0|1      status line S (3 to 6: pins 15, 13, 12, 10) stuck\n"
           "                         at 0 (or 1): it carries bits S-3 and S+1 of every\n"
           "                         captured byte\n"
           "  lost-clocks:N          the return path misses N clocks (1 to 64): the\n"
           "                         data comes back N bits late\n"
           "  inverted               the return path inverts every bit\n"
           "  scattered[:N]          N single-bit errors (1 to 32, default 5) at fixed\n"
           "                         places spread over the ten scans\n"
           "  chain:DEVICES          a working controller on LPT 1 with a target board\n"
           "                         behind it, for --chain: DEVICES lists the board's\n"
           "                         IEEE 1149.1 devices from the TDO end, separated by\n"
           "                         commas, each IDCODE/IRLEN (IDCODE in hex, bit 0\n"
           "                         set) or bypass/IRLEN (no IDCODE register), IRLEN 2\n"
           "                         to 64, optionally /CAPTURE, the IR capture value in\n"
           "                         hex (default 0x1), e.g.\n"
           "                         chain:0x4BA00477/4,0x06413041/5,bypass/8; an\n"
           "                         IDCODE with manufacturer 0x7F (0x000000FF) is\n"
           "                         invalid. Faults are further items: chain-open[:K]\n"
           "                         (device K's TDI open; default the last device, on\n"
           "                         TDI), tdo-stuck:0|1 (the board's TDO stuck),\n"
           "                         chain-flaky[:K] (device K, default 1, drops out of\n"
           "                         every other scan). A device may also be\n"
           "                         @FILE[PIN=V;...], built from a BSDL file (a name\n"
           "                         without commas): its IR, IDCODE and boundary\n"
           "                         register, each PIN (a port, or PORT(N) of a\n"
           "                         vector) showing V = 0, 1 or t (toggling) to\n"
           "                         SAMPLE, other pins 0. The loopback test passes\n"
           "                         whatever the board.\n";
}

}  // namespace sim
