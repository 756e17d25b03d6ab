// pelko_tstr --probe [--detect]: a survey of the machine's parallel ports.
//
// Port by port, in plain words and short tables: what the platform offers
// (on Linux the kernel's parallel ports, add-in cards, the modes and IRQ),
// what stands in the way of using them (missing modules or device nodes,
// access rights, a driver or program holding the port, kernel lockdown,
// direct I/O without privilege), and LPT 1 to 3 as this program maps them.
// Whether an item can be used is found by the back-end the program would
// use: it opens the item's port and reads its status register, which drives
// nothing. Only --detect writes: the link's own detection handshake and
// Fennock probe on every usable item.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "options.h"
#include "win/port_io.h"
#include "win/win_api.h"

#if defined(__linux__)
#include "sys_calls.h"
#endif

namespace pelko_tstr {

// One LPT item as the survey found it.
struct ProbedItem {
    int lpt = 1;                  // 1 to 3
    std::uint16_t port_number = 1;  // what the link is handed for it
    std::uint16_t base = 0;
    std::string served_by;        // "/dev/parport0", "ioperm", "simulated port", "ZEB_MOT"
    bool usable = false;
    std::string reason;           // why not, the back-end's own advice
    int epp = -1;                 // the port does EPP: 1 yes, 0 no, -1 not known
};

#if defined(__linux__)
// Where the Linux survey looks; tests point it at a made-up machine.
struct LinuxMachine {
    std::string proc_root = "/proc/sys/dev/parport";
    std::string ioports = "/proc/ioports";
    std::string dev_dir = "/dev";
    std::string lockdown = "/sys/kernel/security/lockdown";
    zeb_io::linux_port::SysCalls* sys = nullptr;  // null: the real kernel
};

// Writes the kernel's ports, add-in cards and obstacles to `out` and answers
// the LPT items, each tried with the back-end the options choose.
std::vector<ProbedItem> survey_linux(const Options& options, const LinuxMachine& machine, std::ostream& out);
#endif

// The Windows survey over a given seam (the real functions, or fakes).
// `port_numbers`: what the link is handed for LPT 1 to 3 (Options::port_numbers).
std::vector<ProbedItem> survey_windows_with(zeb_io::win::WinApi& api, zeb_io::win::PortIo& io, std::ostream& out,
                                            const std::array<std::uint16_t, 3>& port_numbers = {1, 2, 3});
#if defined(_WIN32)
std::vector<ProbedItem> survey_windows(const Options& options, std::ostream& out);
#endif

// The simulated machine of --simulate.
std::vector<ProbedItem> survey_simulated(const Options& options, std::ostream& out);

// The whole of --probe [--detect] on this machine (or the simulated one):
// the survey, the LPT table and the verdict. Answers the exit status: 0 when
// at least one LPT item can be used, 1 otherwise.
int run_probe(const Options& options, std::ostream& out);

// The LPT table and the verdict for items already surveyed; with `detect`
// each usable item is asked through the port access module's back-end, which
// the caller has chosen and opened.
int report_items(std::vector<ProbedItem>& items, bool detect, std::ostream& out);

}  // namespace pelko_tstr
