/*
 * Assembles the operator messages of the Linux back-ends from what the caller passes in: paths,
 * errno values, driver names and lists of ports. The functions keep no state and do not touch the
 * system; the caller must have gathered the facts first. Those that take an errno value test the
 * causes with a known remedy first and mostly fall back on strerror(). Some texts start in lower
 * case and lack a final full stop, since they are read after a prefix such as the port name that
 * PpdevBackend::target() adds.
 */
#include "linux_advice.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zeb_io::linux_port {
namespace {

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// The separator goes in only once the text has content, so a single item comes back unchanged and
// an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty()) text += separator;
        text += item;
    }
    return text;
}

// Shared by several texts below, so that the option is worded the same way in each of them.
const char* kSimulateHint = "To run without hardware, start the program with --simulate.";
// The installed manual page walks through the whole set-up.
const char* kSetUpPointer = "See HARDWARE SET-UP in the manual page: man pelko_tstr";

}  // namespace

std::string advice_no_parport_tree(const std::string& proc_root) {
    return "The kernel's parallel-port drivers are not loaded (there is no " + proc_root +
           "). Load them with: sudo modprobe parport_pc ppdev\n"
           "To load them at every boot, put the two lines parport_pc and ppdev into "
           "/etc/modules-load.d/parport.conf. " +
           kSimulateHint + "\n" + kSetUpPointer;
}

std::string advice_no_port_found(const std::string& proc_root) {
    return "No parallel port found: the kernel lists none in " + proc_root +
           ". If this machine has one, check that it is enabled in the BIOS set-up. " + kSimulateHint;
}

std::string advice_no_port_at_lpt_bases(const std::string& lpt_bases, const std::vector<std::string>& found,
                                        unsigned first_base) {
    const std::string head =
        "No parallel port at the addresses of LPT 1, 2 and 3 (" + lpt_bases + "). The kernel has: " + joined(found, ", ");
    // Zero is the caller's mark for "no usable example", not an address. The range is spelled out
    // in the text, while PpdevBackend::open() tests against kLowestMappedBase and
    // kHighestMappedBase, so a change to those constants must be carried over here.
    if (first_base == 0)
        return head + ".\nNone of them lies at an address that --lpt-map takes (0x100 to 0xFFFB), so this program "
                      "cannot use them";
    // With `first_base` 0xD010 the text ends in "--lpt-map 1=0xD010", which the operator can copy
    // as it stands.
    return head + ".\nMap an LPT item to one of them, for example: --lpt-map 1=" + hex(first_base);
}

std::string advice_no_port_at(const std::string& known_ports) {
    // An empty list gets its own wording; otherwise the text would contain an empty "(it has )"
    // and point to ports that do not exist.
    if (known_ports.empty()) return "the kernel has no parallel port at this address";
    return "the kernel has no parallel port at this address (it has " + known_ports +
           "); map an LPT item to one of those with --lpt-map";
}

std::string advice_open_device(const std::string& device, int err) {
    // Permission errors mean that the node exists but the user may not use it, so the remedy is
    // group membership or a udev rule, not loading a driver.
    if (err == EACCES || err == EPERM) {
        return "No permission to open " + device +
               ". Join group lp with: sudo usermod -aG lp $USER, then log out and in again.\n"
               "If " + device + " does not belong to group lp, the udev rule that grants it is\n"
               "  KERNEL==\"parport[0-9]*\", GROUP=\"lp\", MODE=\"0660\"\n"
               "in /etc/udev/rules.d/60-parport.rules, followed by: sudo udevadm trigger\n" +
               kSetUpPointer;
    }
    // These three values mean that the node is absent or has no device behind it. The strerror()
    // text is kept in brackets so that the cases can still be told apart.
    if (err == ENOENT || err == ENODEV || err == ENXIO) {
        return "Cannot open " + device + " (" + std::strerror(err) +
               "): the ppdev driver is not loaded or has no port there. Load it with: sudo modprobe ppdev";
    }
    return "Cannot open " + device + ": " + std::strerror(err);
}

std::string advice_not_ppdev(const std::string& device) {
    return device + " is not a parallel-port device of the ppdev driver (a character device such as "
                    "/dev/parport0), so it is not opened. Name the port's /dev/parportN with --lpt-map";
}

// Sorts the registered drivers into modules to unload and other programs to close, because the
// remedies differ. For {"lp", "ppdev0"} the text names lp with its rmmod command, adds the printer
// note, and on a new line asks to close the other program.
std::string advice_port_held(const std::string& device, const std::vector<std::string>& drivers,
                             const std::string& devices_dir) {
    // ppdev registers each open device node as "ppdevN": that is another
    // program, not a module to unload.
    std::vector<std::string> modules;
    bool other_program = false;
    for (const std::string& d : drivers) {
        // rfind() with position 0 tests for a prefix, so "ppdev0" and "ppdev12" both count as
        // programs.
        if (d.rfind("ppdev", 0) == 0) {
            other_program = true;
        } else {
            modules.push_back(d);
        }
    }
    std::string text = "Cannot claim " + device + " exclusively: ";
    // An empty driver list lands here, for instance when the port has no known proc folder.
    // Nothing can be named then, so the text points to the folder to look in.
    if (modules.empty() && !other_program) {
        return text + "another kernel driver holds the port (see " + devices_dir + ").";
    }
    if (!modules.empty()) {
        // The same names are joined twice: with commas for the sentence and with blanks for the
        // rmmod command line.
        text += "the kernel driver " + joined(modules, ", ") + (modules.size() == 1 ? " holds" : " hold") +
                " the port.\nUnload it with: sudo rmmod " + joined(modules, " ");
        bool printer = false;
        for (const std::string& m : modules) printer = printer || m.rfind("lp", 0) == 0;
        if (printer) {
            text += "\nlp is the printer driver; to keep it from loading at boot, put the line blacklist lp "
                    "into /etc/modprobe.d/no-lp.conf.";
        }
        if (other_program) text += "\n";
    }
    if (other_program) text += "Another program is using the port through ppdev; close it first.";
    return text;
}

std::string advice_claim(const std::string& device, int err) {
    return "Cannot claim " + device + ": " + std::strerror(err);
}

std::string advice_ioperm(int err, const std::string& lockdown_mode, const std::string& lockdown_path,
                          const std::string& program) {
    const std::string use_ppdev = "Use the ppdev back-end instead (--backend ppdev, the default).";
    // Must come before the plain EPERM case. Lockdown also answers EPERM, but it holds even for
    // root, so advising setcap there would send the operator down a dead end.
    if (err == EPERM && !lockdown_mode.empty()) {
        return "Direct port I/O is forbidden by kernel lockdown (mode " + lockdown_mode + " in " + lockdown_path +
               ", usually enforced by Secure Boot), even for root. " + use_ppdev;
    }
    if (err == EPERM) {
        // `program` completes the setcap command, so it has to be the path of the executable file
        // for the line to work when pasted.
        return "Direct port I/O needs the CAP_SYS_RAWIO capability, which this program lacks. "
               "Rather than running "
               "the window as root, grant the capability to the program once:\n  sudo setcap "
               "cap_sys_rawio+ep " +
               program + "\nOr use the ppdev back-end instead (--backend ppdev, the default).";
    }
    if (err == ENOSYS) {
        return "This kernel offers no port I/O to programs (ioperm is not available). " + use_ppdev + " " +
               kSimulateHint;
    }
    if (err == EINVAL) return "ioperm cannot grant this port number.";
    return std::string("ioperm refused the port: ") + std::strerror(err);
}

std::string advice_direct_no_port(const std::string& listed) {
    // With no port listed there is nothing to map to among the known ones, so this text suggests
    // loading the driver or giving the card's address by hand.
    if (listed.empty()) {
        return "the kernel lists no parallel port at this address, nor anywhere else. If the "
               "machine has "
               "one, load the kernel's parallel-port driver (sudo modprobe parport_pc) so that it "
               "finds it, or "
               "map an LPT item to the card's address with --lpt-map";
    }
    return "the kernel lists no parallel port at this address (it lists " + listed +
           "); map an LPT item to one of those with --lpt-map";
}

std::string advice_direct_elevated(const std::string& listed) {
    // An empty list shows as "none" inside the brackets. The three standard ranges are written out
    // as text, so they must agree with the check that leads to this refusal.
    return "refused: this program runs with more privilege than the user who started it (a file "
           "capability), and then reaches only the registers of the parallel ports the kernel lists (" +
           (listed.empty() ? std::string("none") : listed) +
           ") and of the standard ports, 0x378 to 0x37F, 0x278 to 0x27F and 0x3BC to 0x3BF. Use the ppdev "
           "back-end (--backend ppdev, the default), or run as root to reach another address";
}

}  // namespace zeb_io::linux_port
