// Command-line choice of the port back-end on Linux, and the LPT mapping.
//
// Options (text for --help):
//
//   --backend ppdev     Reach the port through the kernel's ppdev driver,
//                       /dev/parportN (the default). Needs read-write access
//                       to the device node: membership of group lp.
//   --backend direct    Use the processor's port instructions after ioperm.
//                       Needs CAP_SYS_RAWIO and a kernel without lockdown.
//   --simulate          Use the built-in simulated ports instead of hardware
//                       (same as --backend sim).
//   --lpt-map N=BASE    LPT N (1, 2 or 3) means the port at I/O address BASE
//                       instead of 0x378, 0x278, 0x3BC; BASE is hex (0xD010)
//                       or decimal, 0x100 to 0xFFFB. For add-in cards.
//   --lpt-map N=DEVICE  LPT N keeps its address but is served by the ppdev
//                       device DEVICE, e.g. --lpt-map 2=/dev/parport1.
//
// Each option may also be written with '=' (--backend=direct,
// --lpt-map=1=0xD010). A hardware back-end never falls back to the simulator.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lpt_map.h"
#include "port_backend.h"
#include "ppdev_backend.h"

namespace zeb_io::linux_port {

enum class BackendKind { ppdev, direct, simulator };

// An LPT item with neither field set keeps its standard base and the device
// that the kernel lists for it.
struct LptMapping {
    std::uint16_t base = 0;
    std::string device;
};

struct BackendOptions {
    BackendKind kind = BackendKind::ppdev;
    bool kind_given = false;             // an option chose the kind
    std::array<LptMapping, 3> lpt{};     // LPT 1, 2, 3
};

// The bases --lpt-map N=BASE takes (lpt_map.h).
using zeb_io::kHighestMappedBase;
using zeb_io::kLowestMappedBase;

// Standard bases of LPT 1, 2, 3.
inline constexpr std::array<std::uint16_t, 3> kStandardLptBases{0x378, 0x278, 0x3BC};

struct ArgResult {
    int consumed = 0;   // arguments used: 0 when `arg` is not a back-end option
    std::string error;  // usage error; empty when all is well
};

// Parses one argument; `next` is the argument after it (nullptr at the end),
// used when the option's value is given separately.
ArgResult parse_backend_arg(BackendOptions& options, std::string_view arg, const char* next);

// Checks the options as a whole, once all arguments are parsed; answers a
// usage error or "".
std::string check_backend_options(const BackendOptions& options);

// The port number that the controller link is handed for LPT item 0..2:
// 1..3 normally (the link turns them into the standard bases), the mapped base
// when the item is mapped to another address.
std::uint16_t port_number_for_item(const BackendOptions& options, int item);

// What the ppdev back-end is told of the LPT mapping.
PpdevConfig ppdev_config(const BackendOptions& options);

// The ppdev or direct back-end over the real kernel; nullptr when the options
// choose the simulator, which the program builds itself.
std::unique_ptr<PortBackend> make_hardware_backend(const BackendOptions& options);

}  // namespace zeb_io::linux_port
