#include "ppdev_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/ioctl.h>  // _IO/_IOW, which the ppdev header uses
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "backend_options.h"
#include "kernel_ports.h"
#include "linux_advice.h"
#include "output_file.h"

namespace zeb_io::linux_port {
namespace fs = std::filesystem;
namespace {

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Drivers registered on a port: the folders of parportN/devices ("active"
// only names the one holding the port right now).
std::vector<std::string> registered_drivers(const std::string& proc_dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // Without this test an empty folder name would make the loop read "/devices" at the root of
    // the file system.
    if (proc_dir.empty()) return names;
    for (const auto& entry : fs::directory_iterator(proc_dir + "/devices", ec)) {
        std::string name = entry.path().filename().string();
        if (name != "active" && entry.is_directory(ec)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

PpdevBackend::PpdevBackend(SysCalls& sys, PpdevConfig config) : sys_(sys), config_(std::move(config)) {}

// Releases claimed ports and open descriptors if the owner did not call close() itself.
PpdevBackend::~PpdevBackend() {
    if (!closed_) close();
}

void PpdevBackend::emit(const std::string& text) {
    if (config_.warn) {
        config_.warn(text);
    } else {
        std::cerr << "ppdev: " << text << '\n';
    }
}

std::string PpdevBackend::known_ports() const {
    std::string text;
    for (const auto& d : devices_) {
        if (!text.empty()) text += ", ";
        text += file_rules::shown_path(d->path) + " at " + hex(d->base);
    }
    return text;
}

// Fills `devices_` in two steps: first the ports the kernel lists, then the devices the
// configuration names for a base, which replace listed ones. If the proc root is missing it sets
// `global_refusal_` and returns before the second step, so the configured devices are not used
// either.
void PpdevBackend::scan_proc() {
    std::error_code ec;
    if (!fs::is_directory(config_.proc_root, ec)) {
        global_refusal_ = advice_no_parport_tree(config_.proc_root);
        return;
    }
    std::vector<std::pair<int, std::unique_ptr<Device>>> found;
    for (const auto& entry : fs::directory_iterator(config_.proc_root, ec)) {
        const std::string name = entry.path().filename().string();
        const int n = parport_number(name);
        if (n < 0) continue;
        const auto text = read_small_file((entry.path() / "base-addr").string(), 256);
        const std::vector<std::uint16_t> bases = text ? parse_base_addr(*text) : std::vector<std::uint16_t>{};
        if (bases.empty()) continue;
        auto d = std::make_unique<Device>();
        d->path = config_.dev_dir + "/" + name;
        // The first number is the SPP base, to which the register offsets of device_at() refer. An
        // extended base is not used here.
        d->base = bases.front();
        d->proc_dir = entry.path().string();
        found.emplace_back(n, std::move(d));
    }
    // Puts the devices in rising N whatever order the directory gave. The order counts, because
    // device_at() returns the first device that matches.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [n, d] : found) devices_.push_back(std::move(d));

    // A device named for a base serves that base and nothing else.
    for (const auto& mapping : config_.device_for_base) {
        // Plain copies: lambdas may not capture structured bindings everywhere yet.
        const auto base = mapping.first;
        const std::string& path = mapping.second;
        std::string proc_dir;
        const std::size_t slash = path.find_last_of('/');
        const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        // Only a path whose last part is parportN and has a proc folder gets a `proc_dir`. For
        // other names it stays empty, and registered_drivers() then reports no drivers.
        if (parport_number(leaf) >= 0 && fs::is_directory(config_.proc_root + "/" + leaf, ec)) {
            proc_dir = config_.proc_root + "/" + leaf;
        }
        // Removes both the listed device at this base and the listed entry for this path. Mapping
        // 0x378 to /dev/parport1 thus drops whatever was listed at 0x378 and also parport1 at its
        // own base, so neither the base nor the node appears twice.
        std::erase_if(devices_, [&](const auto& d) { return d->base == base || d->path == path; });
        auto d = std::make_unique<Device>();
        d->path = path;
        d->base = base;
        d->proc_dir = proc_dir;
        devices_.push_back(std::move(d));
    }
}

std::string PpdevBackend::open() {
    scan_proc();
    if (!global_refusal_.empty()) return global_refusal_;

    std::vector<Device*> serving;
    for (std::uint16_t base : config_.lpt_bases) {
        for (const auto& d : devices_) {
            if (d->base == base && std::find(serving.begin(), serving.end(), d.get()) == serving.end()) {
                serving.push_back(d.get());
            }
        }
    }
    if (serving.empty()) {
        if (devices_.empty()) {
            global_refusal_ = advice_no_port_found(config_.proc_root);
        } else {
            std::string bases;
            for (std::uint16_t b : config_.lpt_bases) bases += (bases.empty() ? "" : ", ") + hex(b);
            std::vector<std::string> found;
            for (const auto& d : devices_) found.push_back(file_rules::shown_path(d->path) + " at " + hex(d->base));
            // The example must be an address --lpt-map takes.
            unsigned example = 0;
            for (const auto& d : devices_)
                if (!example && d->base >= kLowestMappedBase && d->base <= kHighestMappedBase) example = d->base;
            global_refusal_ = advice_no_port_at_lpt_bases(bases, found, example);
        }
        return global_refusal_;
    }

    std::string advice;
    auto add = [&advice](const std::string& text) { advice += (advice.empty() ? "" : "\n\n") + text; };
    for (Device* d : serving) {
        if (!open_device(*d)) {
            add(d->refusal);
            continue;
        }
        // A driver already registered on the port makes the exclusive claim
        // fail with ENXIO at the first enable; tell the operator now.
        std::vector<std::string> drivers = registered_drivers(d->proc_dir);
        if (!drivers.empty()) add(advice_port_held(file_rules::shown_path(d->path), drivers, d->proc_dir + "/devices"));
    }
    return advice;
}

bool PpdevBackend::open_device(Device& d) {
    // Only a ppdev node is opened read-write: a path named on the command
    // line may be anything (a terminal, a tape, a FIFO), and opening some
    // devices already acts on them.
    struct ::stat st {};
    if (sys_.stat(d.path.c_str(), &st) != 0) {
        d.refusal = advice_open_device(file_rules::shown_path(d.path), errno);
        return false;
    }
    if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != kPpdevMajor) {
        d.refusal = advice_not_ppdev(file_rules::shown_path(d.path));
        return false;
    }
    d.fd = sys_.open(d.path.c_str(), O_RDWR);
    if (d.fd < 0) {
        d.refusal = advice_open_device(file_rules::shown_path(d.path), errno);
        return false;
    }
    return true;
}

// Finds the device whose registers cover the port and sets `offset` to 0 for data, 1 for status, 2
// for control, 3 for EPP address and 4 for EPP data. Port 0x37A on base 0x378 gives 2. When
// nothing matches, `offset` is left untouched.
PpdevBackend::Device* PpdevBackend::device_at(std::uint16_t port, unsigned* offset) {
    for (const auto& d : devices_) {
        // The first comparison is needed: the subtraction is done in int, so a port below the base
        // would give a negative number and pass the second test.
        if (port >= d->base && port - d->base <= 4) {
            *offset = port - d->base;
            return d.get();
        }
    }
    return nullptr;
}

void PpdevBackend::claim(Device& d) {
    d.claim_tried = true;
    if (sys_.ioctl(d.fd, PPEXCL, nullptr) < 0) {
        d.refusal = advice_claim(file_rules::shown_path(d.path), errno);
        return;
    }
    if (sys_.ioctl(d.fd, PPCLAIM, nullptr) < 0) {
        const int err = errno;
        if (err == ENXIO) {
            // ppdev refuses an exclusive registration while another driver is
            // registered on the port.
            const std::string where = d.proc_dir.empty() ? config_.proc_root : d.proc_dir + "/devices";
            d.refusal = advice_port_held(file_rules::shown_path(d.path), registered_drivers(d.proc_dir), where);
        } else {
            d.refusal = advice_claim(file_rules::shown_path(d.path), err);
        }
        return;
    }
    d.claimed = true;
    d.mode = IEEE1284_MODE_COMPAT;  // what ppdev starts a claimed port in
    unsigned int modes = 0;
    if (sys_.ioctl(d.fd, PPGETMODES, &modes) == 0) {
        d.modes = modes;
        d.modes_known = true;
    }
}

// Does not throw for a port that cannot be used; the reason goes into `refused_` and surfaces at
// the first read or write. A repeated call for a port already settled does nothing. Registers of
// one device share one claim: after 0x378, enabling 0x37A only adds another Target.
void PpdevBackend::enable(std::uint16_t port) {
    if (closed_ || enabled_.count(port) || refused_.count(port)) return;
    if (!global_refusal_.empty()) {
        refused_[port] = global_refusal_;
        return;
    }
    unsigned offset = 0;
    Device* d = device_at(port, &offset);
    if (!d) {
        refused_[port] = advice_no_port_at(known_ports());
        return;
    }
    // A port outside the LPT items (a base handed over as it stands) opens here.
    if (d->fd < 0 && d->refusal.empty()) open_device(*d);
    // A device whose open failed keeps a negative descriptor and skips the claim. The next test
    // then reports the refusal left by open_device().
    if (d->fd >= 0 && !d->claim_tried) claim(*d);
    if (!d->claimed) {
        refused_[port] = d->refusal;
        return;
    }
    // The Target holds a plain pointer into `devices_`, so a Device must not be destroyed while
    // ports are enabled on it.
    enabled_[port] = Target{d, offset};
}

PpdevBackend::Target PpdevBackend::target(std::uint16_t port, const char* what) {
    // Tested first because close() empties `enabled_`; a later access would otherwise be reported
    // as a port that was not enabled.
    if (closed_) throw PortError(port_name(port) + ": the port back-end has been closed");
    if (auto r = refused_.find(port); r != refused_.end()) throw PortError(port_name(port) + ": " + r->second);
    auto e = enabled_.find(port);
    if (e == enabled_.end()) {
        throw PortError(port_name(port) + ": cannot " + what + " a port that was not enabled");
    }
    return e->second;
}

namespace {
[[noreturn]] void fail(std::uint16_t port, const char* call, const std::string& device, int err) {
    throw PortError(port_name(port) + ": " + call + " on " + file_rules::shown_path(device) + " failed: " + std::strerror(err));
}
}  // namespace

std::uint8_t PpdevBackend::read(std::uint16_t port) {
    Target t = target(port, "read");
    unsigned long request = 0;
    const char* call = "";
    switch (t.offset) {
    case 0: request = PPRDATA; call = "PPRDATA"; break;
    case 1: request = PPRSTATUS; call = "PPRSTATUS"; break;
    case 2: request = PPRCONTROL; call = "PPRCONTROL"; break;
    default:
        throw PortError(port_name(port) + ": the EPP registers cannot be read through " + file_rules::shown_path(t.device->path));
    }
    unsigned char value = 0;
    if (sys_.ioctl(t.device->fd, request, &value) < 0) fail(port, call, t.device->path, errno);
    return value;
}

void PpdevBackend::write(std::uint16_t port, std::uint8_t value) {
    Target t = target(port, "write");
    Device& d = *t.device;
    unsigned char byte = value;
    switch (t.offset) {
    case 0:
        if (sys_.ioctl(d.fd, PPWDATA, &byte) < 0) fail(port, "PPWDATA", d.path, errno);
        return;
    case 2:
        if (sys_.ioctl(d.fd, PPWCONTROL, &byte) < 0) fail(port, "PPWCONTROL", d.path, errno);
        d.control = value;
        d.control_known = true;
        return;
    case 4:
        epp_write(d, port, value);
        return;
    case 1:
        throw PortError(port_name(port) + ": the status register cannot be written");
    default:
        throw PortError(port_name(port) + ": the EPP address register is not available through " +
                        file_rules::shown_path(d.path));
    }
}

// Records the new mode only when the driver accepted it. On failure fail() throws, so epp_write()
// stops before sending a byte in the wrong mode.
void PpdevBackend::set_mode(Device& d, int mode, std::uint16_t port) {
    int m = mode;
    if (sys_.ioctl(d.fd, PPSETMODE, &m) < 0) fail(port, "PPSETMODE", d.path, errno);
    d.mode = mode;
}

void PpdevBackend::epp_write(Device& d, std::uint16_t port, std::uint8_t value) {
    if (d.mode != IEEE1284_MODE_EPP) set_mode(d, IEEE1284_MODE_EPP, port);

    const bool software_epp = d.modes_known && !(d.modes & PARPORT_MODE_EPP);
    if (software_epp && !d.software_epp_warned) {
        d.software_epp_warned = true;
        emit(file_rules::shown_path(d.path) + " has no hardware EPP, so the kernel emulates EPP writes in software: it drives the data "
                      "and control lines itself and sends TAP-move bytes with nInit high, like data bytes. Set the "
                      "port to EPP in the BIOS set-up, or test at speed 3 or above.");
    }

    unsigned char byte = value;
    const long n = sys_.write(d.fd, &byte, 1);
    if (n < 0) fail(port, "EPP write()", d.path, errno);
    if (n == 0) {
        // ppdev answers 0 bytes when the port's EPP handshake timed out.
        ++epp_timeouts_;
        if (!timeout_warned_) {
            timeout_warned_ = true;
            emit("EPP write on " + file_rules::shown_path(d.path) + " timed out: the device did not answer the EPP handshake and the byte "
                 "was not delivered. Check that the port is set to EPP in the BIOS set-up.");
        }
    }

    // Software EPP, and the EPP mode of a combined ECP+EPP chip, leave their
    // own value in the control register; the link expects its selection to
    // hold after the byte, so write it back.
    const bool rewrites_control = software_epp || (d.modes_known && (d.modes & PARPORT_MODE_ECP));
    if (rewrites_control && d.control_known) {
        unsigned char control = d.control;
        if (sys_.ioctl(d.fd, PPWCONTROL, &control) < 0) fail(port, "PPWCONTROL", d.path, errno);
    }
}

// Undoes the work of open() and enable() for each device in the order mode, release, close. The
// first two need the descriptor still open. Results are ignored, so a failure on one device does
// not keep the others from being released. A second call returns at once.
void PpdevBackend::close() {
    if (closed_) return;
    closed_ = true;
    for (const auto& d : devices_) {
        if (d->claimed) {
            // PPSETMODE only changes ppdev's record. Left in another mode,
            // ppdev negotiates back to compatibility mode at close(), which
            // pulses nInit on the controller's lines.
            if (d->mode != IEEE1284_MODE_COMPAT) {
                int m = IEEE1284_MODE_COMPAT;
                sys_.ioctl(d->fd, PPSETMODE, &m);
                d->mode = IEEE1284_MODE_COMPAT;
            }
            sys_.ioctl(d->fd, PPRELEASE, nullptr);
            d->claimed = false;
        }
        // Tested apart from the claim, because open() opens devices that enable() may never have
        // claimed.
        if (d->fd >= 0) {
            sys_.close(d->fd);
            d->fd = -1;
        }
    }
    // `refused_` can stay as it is, since target() reports the closed state before it looks there.
    enabled_.clear();
}

}  // namespace zeb_io::linux_port
