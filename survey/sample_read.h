// pelko_tstr --sample POS: the pins of one device, read through its
// boundary register with the SAMPLE instruction. The device at POS gets
// SAMPLE's opcode from its BSDL file, every other device BYPASS (all ones);
// the boundary register's length is measured (a word shifted through the
// data path comes back after the register and one BYPASS bit per other
// device) and must be the file's; then the boundary register is captured
// kSampleCaptures times, and the TAPs
// go back to Test-Logic-Reset, which puts every device back to IDCODE or
// BYPASS. SAMPLE only captures what the pins show: nothing is driven, no
// EXTEST, INTEST or other instruction that hands the pins to the boundary
// register is ever loaded, and no pin is written.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "bsdl.h"
#include "chain_survey.h"

namespace chain_survey {

inline constexpr int kSampleCaptures = 4;
// The longest data scan the link makes in one call: the boundary register
// and one BYPASS bit for each other device.
inline constexpr int kMaxSampleScanBits = 65535;
// The longest boundary register SAMPLE reads on a chain of `devices`.
inline int max_sample_cells(int devices) { return kMaxSampleScanBits - (devices - 1); }

struct PinReading {
    std::string port;  // "TXD", "PA(3)"
    std::string pin;   // from the pin map; "-" when it names none
    int level = 0;     // 0 or 1; -1: toggling (changed between captures)
};

struct SampleRead {
    int position = 0;  // 1: nearest TDO
    std::string entity, file;
    bool read = false;
    std::string refused;  // why it was not read (empty when read)
    int cells = 0;     // the file's boundary length
    int measured = -1;  // the boundary length measured on the chain; -1: not measured
    int captures = 0;
    std::vector<PinReading> pins;
};

// Why the device at `position` cannot be read, or empty: the chain read
// whole, with every IR length known, and a file that names the device with
// SAMPLE and a boundary register no longer than one scan takes.
// `unnamed`: why no file names the device, when that is not that none
// matches (the matching files disagree).
std::string sample_refusal(const Findings& findings, const bsdl::Description* file, int position,
                           const std::string& unnamed = {});

// The pins of each port element that a boundary cell observes (an input,
// bidir, clock or observe_only cell; else an output cell), in the order of
// the port clause, with the cell that reads it.
struct ObservedPin {
    std::string port, pin;
    int cell = 0;
};
std::vector<ObservedPin> observed_pins(const bsdl::Description& file);

// The read itself, on a chain whose TAPs are in Test-Logic-Reset; leaves
// them there. Stops at a controller fault (the caller sees the status), and
// refuses (`refused` says why) a boundary register whose measured length is
// not the file's.
SampleRead read_sample(const Findings& findings, const bsdl::Description& file, int position);

// The length of the data path as the TAPs have it selected: the bits after
// which a word shifted in at TDI comes back at TDO, from Run-Test/Idle or
// Test-Logic-Reset, ending in Pause-DR. `expected`: the length looked for
// first (the rest is read in steps); -1 when the word does not come back
// within kMaxSampleScanBits, -2 at a controller fault.
int measure_data_path(int expected);

// The printed read: a heading, then the pins in three columns, top to
// bottom, so that a 100-pin part takes 34 lines.
void print_sample(const SampleRead& read, std::ostream& out);

}  // namespace chain_survey
