// What the kernel says about the machine's parallel ports.
//
// The parport driver lists each port it manages as /proc/sys/dev/parport/
// parportN, with its base addresses, IRQ, DMA channel and the modes the
// hardware offers; /proc/ioports lists the I/O regions every driver holds,
// including add-in cards at addresses the parport driver has not claimed.
// The back-ends, the privilege check of direct I/O and the port survey all
// read the same texts through these parsers. The parsers take the raw text of
// a file and never trust it: malformed text yields nothing, never an error or
// a made-up value, and their work is bounded by the size of the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeb_io::linux_port {

inline constexpr const char* kProcParportRoot = "/proc/sys/dev/parport";
inline constexpr const char* kProcIoports = "/proc/ioports";

// One parportN folder.
struct KernelPort {
    int number = -1;                   // N of parportN
    std::string name;                  // "parport0"
    std::string proc_dir;              // its folder under the proc root
    std::vector<std::uint16_t> bases;  // SPP base first, then the extended (ECP) base if any
    int irq = -1;                      // -1: no IRQ (polled), or not readable
    int dma = -1;                      // -1: no DMA channel, or not readable
    std::vector<std::string> modes;    // e.g. PCSPP, TRISTATE, EPP, ECP, COMPAT
    std::vector<std::string> drivers;  // drivers registered on the port (ppdev, lp, ...)

    bool has_mode(std::string_view mode) const;
};

// "parport12" -> 12; -1 for anything else.
int parport_number(std::string_view name);

// Text of a base-addr file: decimal numbers separated by blanks or tabs,
// "888\t1912\n". Empty when the text holds anything else, a number above
// 0xFFFF, or more than four numbers.
std::vector<std::uint16_t> parse_base_addr(std::string_view text);

// Text of an irq or dma file: one decimal number, possibly negative, "7\n".
std::optional<int> parse_proc_number(std::string_view text);

// Text of a modes file: "PCSPP,TRISTATE,EPP\n" -> {"PCSPP", "TRISTATE", "EPP"}.
// Empty entries are dropped; an entry of anything but letters, digits, '-'
// and '_' makes the whole text malformed (empty result).
std::vector<std::string> parse_modes(std::string_view text);

// Every parportN folder under `proc_root` whose base-addr reads well, in
// rising N. Empty when the folder does not exist (parport not loaded).
std::vector<KernelPort> list_kernel_ports(const std::string& proc_root = kProcParportRoot);

// One line of /proc/ioports.
struct IoRegion {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    std::string owner;  // "parport0", "0000:03:00.0", ...
    int depth = 0;      // nesting: two blanks per level in the file
};

// Lines "  0378-037a : parport0". Malformed lines are skipped. All regions
// read 0000-0000 when the reader lacks the privilege to see addresses;
// `addresses_hidden` then tells so.
std::vector<IoRegion> parse_ioports(std::string_view text, bool* addresses_hidden = nullptr);

// Reads a whole small file (at most `limit` bytes); nullopt when it cannot.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit = 1 << 16);

}  // namespace zeb_io::linux_port
