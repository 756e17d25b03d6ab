// The command line of pelko_tstr. The window stays the program; the options
// choose the ports (hardware or simulated), a headless run, and a register
// trace.
#pragma once

#include "records.h"
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include "backend_options.h"
#endif

namespace pelko_tstr {

// A bad option or value; main() prints it with a hint and exits with 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One position of --expect: the chain the fixture should have.
struct ExpectedDevice {
    enum class Kind : std::uint8_t { idcode, bypass, any, entity };
    Kind kind = Kind::any;
    std::uint32_t idcode = 0;  // with idcode
    std::string entity;        // with entity: a BSDL file's entity that names the device
    ExpectedDevice() = default;
    ExpectedDevice(Kind k, std::uint32_t id = 0, std::string name = {})
        : kind(k), idcode(id), entity(std::move(name)) {}
    bool operator==(const ExpectedDevice&) const = default;
};

// The most devices --expect may list: the most the chain survey reads.
inline constexpr std::size_t kMaxExpectedDevices = 32;

// An --expect list: IDCODEs (hex, bit 0 set), "bypass", "x" and BSDL entity
// names (a name that is not also a hex number) separated by
// commas, spaces or line ends, or "@FILE" for a file of them in which '#'
// begins a comment. Throws UsageError with the reason.
std::vector<ExpectedDevice> parse_expect(const std::string& text);

struct Options {
    bool help = false;
    bool version = false;

    bool simulate = false;
    std::string scenario = "healthy";  // with simulate

    bool run = false;  // one START without a window
    int lpt = 1;       // 1 to 3
    int speed = 0;     // 0 to 7
    bool log = false;  // with run: write PTEST.LOG afterwards

    std::string trace;  // file that receives every register access

    bool chain = false;  // survey the JTAG chain behind the controller and exit
    // With chain: the chain the fixture should have, position 1 nearest TDO.
    bool expect_given = false;
    std::vector<ExpectedDevice> expect;
    std::string expect_file;  // the file of --expect @FILE, empty for a list given inline
    bool ignore_version = false;  // compare IDCODEs without bits 31..28
    // With chain: BSDL files and folders (--bsdl, in order; the per-user
    // folder is read after them), and the position whose pins SAMPLE reads
    // (--sample, which implies chain; 0: none).
    std::vector<std::string> bsdl;
    int sample = 0;
    // With chain: the file that names the device at a position, where
    // several match its IDCODE (--part POS=ENTITY, repeatable; position,
    // entity, in the order given).
    std::vector<std::pair<int, std::string>> part;

    // --serve ADDRESS: serve OpenOCD's remote_bitbang protocol on the
    // controller until a signal ends the program: "unix:PATH" or
    // "HOST:PORT" (a loopback address unless serve_remote).
    std::string serve;
    bool serve_remote = false;  // --serve-remote: HOST may be any address

    bool probe = false;   // survey the ports and exit
    // Windows: change to the user's own documents folder before anything
    // else (--in-documents, which the setup's shortcuts pass), or print that
    // folder and exit (--documents-folder, for the setup's command prompt).
    bool in_documents = false;
    bool documents_folder = false;
    bool detect = false;  // with probe: also ask what sits at each port
    // With simulate: nanoseconds that each register access lasts (0: as fast
    // as the simulator goes).
    std::uint32_t sim_access_ns = 0;
    // With simulate: file that receives what the simulated board saw at the
    // JTAG level (scans per device, resets, runs of clocks).
    std::string sim_jtag_log;
    // Production use: repeated STARTs, a JSON Lines report, a waveform.
    int repeat = 1;             // STARTs of --run (--repeat N)
    bool repeat_given = false;  // --repeat on the command line
    bool until_fail = false;    // stop at the first START that is not clean
    std::string report;         // file that receives one JSON object per START
    std::string vcd;            // file that receives the port's pins as a VCD
    std::uint32_t vcd_access_ns = 1000;  // nominal time of one register access in the VCD
    bool vcd_vectors = false;   // the VCD also draws the bytes as 8-bit vectors
    // Whom each report record names: the unit tested (--unit, for --run; the
    // window asks for it before each START with --ask-unit), the station
    // (empty: the host name) and the operator (empty: none).
    std::string unit;
    bool ask_unit = false;
    std::string station;
    std::string operator_name;
    // --step NAME: the test step each record names (test, burn-in, audit,
    // self-check or a site's own); empty: chosen per START (step_of()).
    std::string step;
    // Set by the parser: `report` is the station's history file, chosen
    // because units are named (--unit, --ask-unit) and --report is not given.
    bool history = false;

#if defined(__linux__)
    // The hardware back-end and its LPT mapping (--backend, --lpt-map).
    zeb_io::linux_port::BackendOptions hardware;
#endif
    // What the controller link is handed as port number for LPT item 0, 1, 2:
    // 1, 2, 3 unless --lpt-map moves an item to another base address.
    std::array<std::uint16_t, 3> port_numbers{1, 2, 3};

    // For the screenshot script and the tests: press START once the window is
    // up, then save the window's image to this file and quit.
    bool autostart = false;
    std::string grab;

    // --svf FILE / --xsvf FILE: play an SVF (XSVF) file through the
    // controller and exit; with --svf-check only read and check it and tell
    // what a play costs, touching no port.
    std::string svf_file;
    bool svf_xsvf = false;
    bool svf_check = false;
    bool svf() const { return !svf_file.empty(); }

    // --summary FILE...: summarise the records of report and history files
    // instead of testing; --summary-html OUT also writes the page.
    bool summary = false;
    std::vector<std::string> summary_files;
    std::string summary_html;
    // --steps A,B,...: the order of the test steps in the rolled throughput
    // yield (only those steps).
    std::vector<std::string> summary_steps;

    // --database CONNINFO: each record of --run, the window and --chain is
    // also sent to the line database (what cannot be sent waits in the
    // record file's outbox). --upload FILE...: send these record files.
    std::string database;
    bool upload = false;
    std::vector<std::string> upload_files;
    // Which records --summary takes: --from, --to, --station, --step,
    // --no-simulated; and --day-starts HH:MM, where a day begins.
    pelko_summary::Selection summary_selection;
};

// Parses the arguments after the program name.
Options parse_command_line(const std::vector<std::string>& args);

std::string help_text();
std::string version_text();

// Exit statuses of the program.
inline constexpr int kExitPass = 0;
inline constexpr int kExitFail = 1;
inline constexpr int kExitUsage = 2;

// Bounds of --repeat and --vcd-access.
inline constexpr int kMaxRepeat = 100000;
inline constexpr int kMaxVcdAccessNs = 100000;

}  // namespace pelko_tstr
