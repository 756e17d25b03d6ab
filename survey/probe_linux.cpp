// The Linux part of --probe: the kernel's parallel ports and what stands in
// the way, read through the same parsers and back-ends as a START uses.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <set>

#include "direct_io_backend.h"
#include "kernel_ports.h"
#include "linux_advice.h"
#include "output_file.h"
#include "ppdev_backend.h"
#include "probe.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace pelko_tstr {

namespace {

namespace fs = std::filesystem;
using namespace zeb_io::linux_port;

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
    return text;
}

bool is_standard(std::uint16_t base) {
    for (std::uint16_t b : kStandardLptBases)
        if (b == base) return true;
    return false;
}

// Obstacles in the order found, each said once.
struct Obstacles {
    std::vector<std::string> lines;
    void add(const std::string& text) {
        for (const auto& l : lines)
            if (l == text) return;
        lines.push_back(text);
    }
};

// "0000:03:00.0": domain, bus, device and function of a PCI function.
bool is_pci_function(const std::string& owner) {
    if (owner.size() != 12) return false;
    for (std::size_t i = 0; i < owner.size(); ++i) {
        const char c = owner[i];
        const bool ok = i == 4 || i == 7 ? c == ':' : i == 10 ? c == '.' : std::isxdigit(static_cast<unsigned char>(c)) != 0;
        if (!ok) return false;
    }
    return true;
}

std::string indented(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

// Indents the continuation lines of a multi-line advice under its bullet.
std::string bullet(std::size_t number, const std::string& text) {
    std::string out = "  [" + std::to_string(number) + "] ";
    for (char c : text) {
        out += c;
        if (c == '\n') out += "      ";
    }
    return out + "\n";
}

}  // namespace

std::vector<ProbedItem> survey_linux(const Options& options, const LinuxMachine& machine, std::ostream& out) {
    SysCalls& sys = machine.sys ? *machine.sys : real_sys_calls();
    const bool direct = options.hardware.kind == BackendKind::direct;
    Obstacles obstacles;

    out << "Linux, " << (direct ? "direct I/O back-end (--backend direct)" : "ppdev back-end (the default)") << ".\n";

    // The kernel's ports.
    std::error_code ec;
    const bool tree = fs::is_directory(machine.proc_root, ec);
    const std::vector<KernelPort> ports = list_kernel_ports(machine.proc_root);
    out << "\nKernel parallel ports (" << machine.proc_root << "):\n";
    if (!tree) {
        out << "  none: the parport modules are not loaded\n";
        obstacles.add(advice_no_parport_tree(machine.proc_root));
    } else if (ports.empty()) {
        out << "  none\n";
        obstacles.add(advice_no_port_found(machine.proc_root));
    } else {
        out << "  device           bases           IRQ   modes                      drivers\n";
        bool missing_nodes = false;
        for (const KernelPort& p : ports) {
            const std::string device = machine.dev_dir + "/parport" + std::to_string(p.number);
            const bool node = fs::exists(device, ec);
            missing_nodes = missing_nodes || !node;
            std::vector<std::string> bases;
            for (std::uint16_t b : p.bases) bases.push_back(hex(b));
            out << "  " << std::left << std::setw(15) << (node ? device : p.name + " (no " + device + ")") << "  "
                << std::setw(14) << joined(bases, ",") << "  " << std::setw(4)
                << (p.irq < 0 ? "none" : std::to_string(p.irq)) << "  " << std::setw(25)
                << (p.modes.empty() ? "?" : joined(p.modes, ",")) << "  "
                << (p.drivers.empty() ? "-" : joined(p.drivers, ",")) << '\n';
            std::vector<std::string> holders;
            for (const std::string& d : p.drivers)
                if (d.rfind("ppdev", 0) != 0) holders.push_back(d);
            if (!holders.empty()) obstacles.add(advice_port_held(device, p.drivers, p.proc_dir + "/devices"));
            if (!p.modes.empty() && !p.has_mode("EPP"))
                obstacles.add(device + " offers no EPP mode: set the port to EPP (or EPP+ECP) in the BIOS set-up.");
        }
        if (missing_nodes && !direct)
            obstacles.add("The ppdev driver is not loaded (no " + machine.dev_dir +
                          "/parportN for a port above). Load it with: sudo modprobe ppdev");
    }

    // Add-in cards: ports away from the standard addresses, with the I/O
    // regions of the card that holds them.
    bool hidden = false;
    const auto ioports_text = read_small_file(machine.ioports, 1 << 20);
    const std::vector<IoRegion> regions = ioports_text ? parse_ioports(*ioports_text, &hidden) : std::vector<IoRegion>{};
    std::vector<std::string> cards;
    int free_item = 0;
    for (const KernelPort& p : ports) {
        if (p.bases.empty() || is_standard(p.bases[0])) continue;
        const std::uint16_t base = p.bases[0];
        std::string line = p.name + " at " + hex(base);
        if (!hidden) {
            // The innermost region around the port that a PCI function holds
            // ("0000:03:00.0"), not a bus window or the port itself.
            const IoRegion* card = nullptr;
            for (const IoRegion& r : regions)
                if (r.first <= base && base <= r.last && is_pci_function(r.owner) && (!card || r.depth > card->depth))
                    card = &r;
            if (card) line += ", in " + hex(card->first) + "-" + hex(card->last) + " of PCI device " + card->owner;
        }
        // Only a base that --lpt-map takes is offered: five registers from
        // it must be 16-bit ports above the system's own.
        if (base < kLowestMappedBase || base > kHighestMappedBase) {
            line += ": outside the addresses --lpt-map takes (" + hex(kLowestMappedBase) + " to " +
                    hex(kHighestMappedBase) + "), so this program cannot use it";
        } else {
            while (free_item < 2 && options.hardware.lpt[static_cast<std::size_t>(free_item)].base) ++free_item;
            line += ": use it with --lpt-map " + std::to_string(free_item + 1) + "=" + hex(base);
        }
        cards.push_back(line);
    }
    if (!cards.empty() || hidden) {
        out << "\nAdd-in cards (" << machine.ioports << "):\n";
        for (const std::string& c : cards) out << "  " << c << '\n';
        if (hidden)
            out << "  (" << machine.ioports << " hides its addresses from this user; run the probe as root to see"
                << " which PCI device holds each port)\n";
    }

    // Each LPT item, tried with the back-end a START would use.
    std::vector<ProbedItem> items;
    std::unique_ptr<zeb_io::PortBackend> backend;
    if (direct) {
        DirectIoConfig config;
        config.lockdown_path = machine.lockdown;
        backend = std::make_unique<DirectIoBackend>(sys, config);
    } else {
        PpdevConfig config = ppdev_config(options.hardware);
        config.proc_root = machine.proc_root;
        config.dev_dir = machine.dev_dir;
        config.warn = [&obstacles](const std::string& text) { obstacles.add(text); };
        backend = std::make_unique<PpdevBackend>(sys, config);
    }
    const std::string global = backend->open();
    for (int i = 0; i < 3; ++i) {
        ProbedItem item;
        item.lpt = i + 1;
        item.port_number = port_number_for_item(options.hardware, i);
        item.base = zuzadize::port_base(item.port_number);
        const LptMapping& mapping = options.hardware.lpt[static_cast<std::size_t>(i)];
        for (const KernelPort& p : ports) {
            if (p.bases.empty() || p.bases[0] != item.base) continue;
            item.served_by = machine.dev_dir + "/parport" + std::to_string(p.number);
            if (!p.modes.empty()) item.epp = p.has_mode("EPP") ? 1 : 0;
        }
        if (!mapping.device.empty()) item.served_by = file_rules::shown_path(mapping.device);
        if (direct) item.served_by = "ioperm";
        try {
            for (std::uint16_t r = 0; r < 3; ++r) backend->enable(static_cast<std::uint16_t>(item.base + r));
            backend->read(static_cast<std::uint16_t>(item.base + 1));  // status: drives nothing
            item.usable = true;
        } catch (const std::exception& e) {
            // "port 0x379: advice": the advice is the same for every register.
            std::string text = e.what();
            if (text.rfind("port 0x", 0) == 0 && text.find(": ") != std::string::npos)
                text = text.substr(text.find(": ") + 2);
            item.reason = text;
            // A port that exists but cannot be used; an address without a
            // port is said in the table.
            if (direct || !item.served_by.empty()) obstacles.add(text);
        }
        items.push_back(item);
    }
    backend->close();
    // open() joins the advice of several devices with blank lines.
    for (std::size_t from = 0; from < global.size();) {
        const std::size_t end = global.find("\n\n", from);
        obstacles.add(global.substr(from, end == std::string::npos ? std::string::npos : end - from));
        from = end == std::string::npos ? global.size() : end + 2;
    }

    // Direct I/O, whichever back-end is chosen: lockdown and privilege.
    const std::string lockdown = active_lockdown_mode(machine.lockdown);
    if (!lockdown.empty())
        obstacles.add("Kernel lockdown is active (mode " + lockdown + " in " + machine.lockdown +
                      "): direct I/O is impossible, even for root; ppdev works.");
    std::string direct_state;
    const std::uint16_t probe_base = items.empty() ? 0x378 : items[0].base;
    if (sys.ioperm(probe_base, 3, 1) == 0) {
        sys.ioperm(probe_base, 3, 0);
        direct_state = "allowed (this process may use port instructions)";
    } else {
        const int err = errno;
        direct_state = "not allowed: " + advice_ioperm(err, lockdown, machine.lockdown, "pelko_tstr");
    }
    out << "\nDirect I/O (--backend direct): " << indented(direct_state) << '\n';
    if (direct)
        out << "(Port instructions cannot tell whether a port is there: --probe --detect asks each one.)\n";

    out << "\nWhat stands in the way:\n";
    if (obstacles.lines.empty()) out << "  nothing found\n";
    for (std::size_t k = 0; k < obstacles.lines.size(); ++k) out << bullet(k + 1, obstacles.lines[k]);
    // The table refers to the advice above rather than repeating it.
    for (ProbedItem& item : items) {
        if (item.usable) continue;
        for (std::size_t k = 0; k < obstacles.lines.size(); ++k)
            if (obstacles.lines[k] == item.reason)
                item.reason = "see [" + std::to_string(k + 1) + "] above";
    }
    return items;
}

}  // namespace pelko_tstr
