// Program start and end of pelko_tstr, shared by the window and --run: the
// choice of port back-end and the modules' start-up and shut-down steps.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "options.h"
#include "zeb_io.h"

namespace pelko_tstr {

// An output file (--report, --trace, --vcd) that cannot be opened; the
// program says why and exits with 1 before any START.
class OutputFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The back-end the options ask for: the simulated machine of --simulate or
// the hardware ports, wrapped in the register tracer with --trace and the
// waveform with --vcd. Checks the --report file first and opens the others
// so that no file is emptied unless all of them open; throws OutputFileError
// for the first that cannot.
// `window`: the window program will run. Without it no back-end may show a
// message box of its own (a run without a window never waits for a person);
// what it has to say goes through start-up's message sink instead.
std::unique_ptr<zeb_io::PortBackend> make_backend(const Options& options, bool window = false);

// What the window title names when the ports are simulated: the scenario
// ("healthy"); empty for hardware.
std::string simulation_note(const Options& options);

// Start-up steps in their fixed order: port access (opens the driver; its
// advice goes to `sink`), the controller link, the timer, the window module.
void start_modules(zeb_io::MessageSink sink);
// Shut-down steps in the reverse order; port access is released last.
void stop_modules();

// A failure of the --trace file that no run has shown yet (typically its
// final flush at shut-down), or else of the --sim-jtag-log file, marked as
// shown now; "" when there is none.
std::string take_trace_failure();

}  // namespace pelko_tstr
