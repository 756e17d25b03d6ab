// pelko_tstr --chain: the JTAG chain behind the controller, surveyed without
// a window.
//
// Start-up is START's own (the same transcript lines, messages and advice for
// nothing found, a Fennock cable and a time-out), with the loopback off; then
// the TAPs go to Test-Logic-Reset, the chain is read (chain_survey.h), the
// TAPs are left in Test-Logic-Reset and the controller as START leaves it: a
// last eight-bit data-length command at the chosen speed with the loopback
// bit set. Standard output carries the transcript, the table of devices, the
// checks, the result and, for a broken chain, the diagnosis; standard error
// the messages.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bsdl_library.h"
#include "chain_survey.h"
#include "options.h"
#include "part_files.h"
#include "run_report.h"
#include "sample_read.h"
#include "window_services.h"

namespace pelko_tstr {

// What one survey came to.
struct ChainRun {
    int lpt_item = 0;
    int speed_item = 0;
    std::uint16_t port_number = 0;
    // The report that stopped the survey, with its status code (bit 7
    // dropped): "start-up", "TAP reset" (the chain not read), "scans" (a
    // fault during the passes); empty when none did.
    std::string stopped_at;
    std::uint8_t stop_code = 0;
    bool surveyed = false;  // the passes ran; `findings` tell what they found
    chain_survey::Findings findings;
    int interrupted_by = 0;  // the signal that ended it at a register access
    std::string error;       // a port error that ended it, or an output's failure
    // `error` is an output's (the trace, the waveform, standard output): the
    // host's failure, never the port's.
    bool output_failed = false;
    std::vector<std::string> transcript;
    // With BSDL files: one name per device (empty entity: none matched).
    bool bsdl = false;
    std::vector<chain_survey::PartName> names;
    // What --part asked and could not have: a position beyond the chain, a
    // file whose IDCODE pattern does not match the device there.
    std::vector<std::string> part_errors;
    std::optional<chain_survey::SampleRead> sample;  // with --sample
};

// What the survey does beyond the chain's passes: name its parts from BSDL
// files, and read one device's pins through SAMPLE (position, 0: none).
// `choices`: the entities --part and --expect ask for, by position.
struct PartOptions {
    const bsdl::Library* library = nullptr;
    int sample = 0;
    chain_survey::NameChoices choices;
};

// The choices of the command line: --part's picks, and --expect's entities.
chain_survey::NameChoices name_choices(const Options& options);
// Why the command line's --part cannot be met with the files read (an
// entity that no file has), or empty.
std::string part_problem(const Options& options, const bsdl::Library& library);

// Start-up as START's, with the loopback off, then the TAPs to
// Test-Logic-Reset: the procedure's lines go to `form`. Answers false when a
// report said stop; `stopped_at` ("start-up", "TAP reset") and `stop_code`
// (the status code, bit 7 dropped) then tell which. Used by every command
// that works the JTAG chain (--chain, --svf).
bool start_jtag_session(pelko_tstr_m::WindowServices& form, std::uint16_t port_number, int speed_item,
                        std::string& stopped_at, std::uint8_t& stop_code);
// The report of the sticky status after a step, as START makes it: answers
// true (and sets `stopped_at` to `step` and `stop_code`) when it says stop.
bool stopped_by_status(pelko_tstr_m::WindowServices& form, std::string_view line, const char* step,
                       std::string& stopped_at, std::uint8_t& stop_code);
// Why a session stopped at start-up: "nothing found on LPT 1 (0x378)", "a
// Fennock cable, not a Pelko controller, is on ...", "controller time-out in
// the TAP reset", ...
std::string stop_reason(int lpt_item, std::uint16_t port_number, std::uint8_t stop_code,
                        const std::string& stopped_at);
// Leaves the controller as START leaves it: a last eight-bit data-length
// command at the chosen speed with the loopback bit set.
void end_jtag_session();

// The survey on the port back-end already chosen and opened, for LPT item
// `lpt_item` (handed to the link as `port_number`) at `speed_item`: the
// procedure's lines go to `form`'s transcript, its messages to `form`.
// A port error or a signal ends it where it is; the run tells which.
ChainRun survey_chain(pelko_tstr_m::WindowServices& form, int lpt_item, std::uint16_t port_number, int speed_item,
                      const PartOptions* parts = nullptr);

// The outcome of comparing a chain with --expect, position by position.
struct ExpectOutcome {
    bool matches = true;
    std::vector<std::string> differences;  // "position 2: expected 0x06413041, found 0x16413041"
};
// `names`: the BSDL names of the devices found, for entities in `expected`.
ExpectOutcome compare_expected(const std::vector<chain_survey::Device>& found,
                               const std::vector<ExpectedDevice>& expected, bool ignore_version,
                               const std::vector<chain_survey::PartName>* names = nullptr);

// The survey's kind: "chain", "mismatch", the findings' kind of a broken
// chain, "nothing found", "Fennock cable", "Brisel cable", "time-out",
// "interrupted", "port error", "output error".
std::string chain_kind(const ChainRun& run, const ExpectOutcome* expect);

// The printed survey after the transcript: table, checks, result, diagnosis.
void print_chain(const ChainRun& run, const ExpectOutcome* expect, std::ostream& out);

// The --report object, one line of JSON with its newline.
std::string chain_report_line(const ReportSource& source, std::time_t time, const ChainRun& run,
                              const Options& options, const ExpectOutcome* expect);

// The survey on the port back-end already chosen and opened. Answers the exit
// status: 0 when a whole chain was read, passed every check and matches
// --expect; 1 otherwise. A signal ends it at its next register access, with
// the transcript line "Run interrupted by SIG..." (the program then exits
// with 128 + N).
int run_chain(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace pelko_tstr
