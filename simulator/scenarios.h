// Scenarios of --simulate: what sits on the simulated ports, and which fault
// the simulated controller shows: faults tied to a scan number (time-outs,
// wrong bytes, scattered bits) in the first run after start-up only, since
// the scan count goes on; faults of the lines and the return path (stuck,
// data-line, status-line, lost-clocks, inverted), a slow controller, the
// port's mode and what sits on the port in every run.
//
// Iterations are those of the loopback test: iteration k shifts its timed
// pattern in the run's scan 2k-1 and the untimed complement in scan 2k.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board.h"
#include "jtag_record.h"

namespace sim {

class SimulatedBackend;

// A scenario text that does not parse; the message names the reason and
// points to --help.
class ScenarioError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The shape of the loopback test that the scenarios address by iteration,
// scan and byte: five iterations of two 40000-bit scans, 4097 bytes compared.
// The program checks at compile time that its test has this shape.
namespace loopback_shape {
inline constexpr std::uint32_t kIterations = 5;
inline constexpr std::uint32_t kScanBytes = 5000;
inline constexpr std::uint32_t kComparedBytes = 4097;
}  // namespace loopback_shape

struct Scenario {
    enum class Attached { pelko, fennock, nothing };
    enum class Stuck { none, low, high };

    std::string text;  // as it was given, for the window title
    Attached attached = Attached::pelko;
    int lpt = 1;            // the port the device is on (1 to 3)
    bool epp_port = true;   // the port's EPP mode (a BIOS setting)
    std::uint32_t busy_reads = 0;   // slow controller: busy for so many status reads
    std::uint32_t ready_reads = 0;  // and ready withheld for so many more
    std::uint32_t timeout_scan = 0;  // no ready during this scan of the run (0: none)
    struct WrongByte {
        std::uint32_t scan;
        std::uint32_t index;
        bool operator==(const WrongByte&) const = default;
    };
    std::vector<WrongByte> wrong_bytes;  // captured bytes that come back changed
    Stuck stuck = Stuck::none;           // every captured bit reads 0 / 1
    struct WrongBit {
        std::uint32_t scan;
        std::uint32_t index;  // captured byte
        std::uint32_t bit;    // bit in that byte
    };
    std::vector<WrongBit> scattered;  // single captured bits that come back inverted
    int data_line = -1;               // data line D0-D7 stuck at `line_level` (-1: none)
    int status_line = -1;             // status line 3-6 stuck at `line_level` (-1: none)
    int line_level = 0;
    bool inverted = false;            // the return path inverts
    std::uint32_t lost_clocks = 0;    // the return path lags by so many clocks
    // A target board behind the controller (chain:DEVICES); without one the
    // controller has the one-device chain of the standard machine.
    std::optional<sim::BoardLayout> board;
};

// Parses a scenario; throws ScenarioError with the reason and the syntax.
Scenario parse_scenario(const std::string& text);

// The simulated machine for a scenario: LPT 1 to 3 at 0x378, 0x278, 0x3BC.
// `record`, when given, goes to the board or chain behind the controller and
// keeps what it sees at the JTAG level; a scenario without a controller has
// nothing to record, and the record is dropped.
std::unique_ptr<SimulatedBackend> make_simulated_backend(const Scenario& scenario,
                                                         std::unique_ptr<JtagRecord> record = nullptr);

// The scenario part of --help.
std::string scenario_help();

}  // namespace sim
