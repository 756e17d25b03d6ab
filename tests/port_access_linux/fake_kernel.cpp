#include "fake_kernel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

namespace fake {
namespace {

std::string hex2(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

std::string mode_name(int mode) {
    switch (mode) {
    case IEEE1284_MODE_COMPAT: return "COMPAT";
    case IEEE1284_MODE_EPP: return "EPP";
    case IEEE1284_MODE_NIBBLE: return "NIBBLE";
    default: return hex2(static_cast<unsigned>(mode));
    }
}

}  // namespace

int Kernel::fail(int err) {
    errno = err;
    return -1;
}

std::vector<std::string> Kernel::calls_on(const std::string& device) const {
    std::vector<std::string> out;
    for (const Call& c : calls) {
        if (c.device == device) out.push_back(c.text);
    }
    return out;
}

std::vector<std::string> Kernel::io_calls() const {
    std::vector<std::string> out;
    for (const Call& c : calls) {
        if (c.device.empty()) out.push_back(c.text);
    }
    return out;
}

int Kernel::stat(const char* path, struct ::stat* result) {
    auto it = devices.find(path);
    if (it == devices.end() || it->second.open_errno == ENOENT) return fail(ENOENT);
    *result = {};
    result->st_mode = it->second.type | 0660;
    result->st_rdev = makedev(it->second.major, 0);
    return 0;
}

int Kernel::open(const char* path, int /*flags*/) {
    calls.push_back({path, "open"});
    auto it = devices.find(path);
    if (it == devices.end()) return fail(ENOENT);
    if (it->second.open_errno) return fail(it->second.open_errno);
    ++it->second.opens;
    it->second.mode = IEEE1284_MODE_COMPAT;  // a fresh ppdev open starts in compatibility mode
    fds_[next_fd_] = path;
    return next_fd_++;
}

int Kernel::ioctl(int fd, unsigned long request, void* arg) {
    auto f = fds_.find(fd);
    if (f == fds_.end()) return fail(EBADF);
    Device& d = devices.at(f->second);
    auto record = [&](const std::string& text) { calls.push_back({f->second, text}); };
    auto byte = [arg] { return *static_cast<unsigned char*>(arg); };

    switch (request) {
    case PPEXCL:
        record("PPEXCL");
        return d.excl_errno ? fail(d.excl_errno) : 0;
    case PPCLAIM:
        record("PPCLAIM");
        if (d.claim_errno) return fail(d.claim_errno);
        if (d.claimed) return fail(EINVAL);  // ppdev: "you've already got it"
        d.claimed = true;
        registered_.insert(fd);
        // Every claim writes the kernel's saved control value: 0C, or 1C
        // with the interrupt enable when the port has an IRQ.
        d.control = PARPORT_CONTROL_INIT | PARPORT_CONTROL_SELECT | (d.irq ? 0x10 : 0x00);
        ++d.claims;
        return 0;
    }
    // ppdev answers everything else only on a claimed port.
    if (!d.claimed) {
        record("unclaimed ioctl " + hex2(static_cast<unsigned>(request & 0xFF)));
        return fail(EINVAL);
    }
    switch (request) {
    case PPRELEASE:
        record("PPRELEASE");
        // ppdev only notes the mode here; the negotiation back to
        // compatibility mode waits for close().
        d.claimed = false;
        ++d.releases;
        return 0;
    case PPGETMODES:
        record("PPGETMODES");
        *static_cast<unsigned int*>(arg) = d.modes;
        return 0;
    case PPSETMODE:
        d.mode = *static_cast<int*>(arg);
        record("PPSETMODE " + mode_name(d.mode));
        return 0;
    case PPWDATA:
        d.data = byte();
        record("PPWDATA " + hex2(d.data));
        return 0;
    case PPWCONTROL:
        // The kernel changes bits 0 to 3 only: the interrupt enable stays.
        d.control = static_cast<std::uint8_t>((d.control & 0x10) | (byte() & 0x0F));
        record("PPWCONTROL " + hex2(byte()));
        return 0;
    case PPRSTATUS:
        record("PPRSTATUS");
        *static_cast<unsigned char*>(arg) = d.status;
        return 0;
    case PPRDATA:
        record("PPRDATA");
        *static_cast<unsigned char*>(arg) = d.data;
        return 0;
    case PPRCONTROL:
        record("PPRCONTROL");
        *static_cast<unsigned char*>(arg) = d.control & 0x0F;
        return 0;
    default:
        record("ioctl " + hex2(static_cast<unsigned>(request & 0xFF)));
        return fail(ENOTTY);
    }
}

long Kernel::write(int fd, const void* data, std::size_t size) {
    auto f = fds_.find(fd);
    if (f == fds_.end()) return fail(EBADF);
    Device& d = devices.at(f->second);
    std::string text = "write";
    for (std::size_t i = 0; i < size; ++i) text += " " + hex2(static_cast<const unsigned char*>(data)[i]);
    calls.push_back({f->second, text + " mode=" + mode_name(d.mode)});
    if (!d.claimed) return fail(EINVAL);
    if (d.write_errno) return fail(d.write_errno);
    if (d.mode == IEEE1284_MODE_EPP) {
        const std::uint8_t irq_enable = d.control & 0x10;
        if (!(d.modes & PARPORT_MODE_EPP)) {
            // Software EPP drives the lines itself and ends with nStrobe high:
            // control x4 after a delivered byte; when the device never
            // answers, nAutoFd stays asserted as well, x6.
            d.data = static_cast<const unsigned char*>(data)[size - 1];
            d.control = irq_enable | PARPORT_CONTROL_INIT | (d.write_result == 0 ? PARPORT_CONTROL_AUTOFD : 0);
        } else if (d.modes & PARPORT_MODE_ECP) {
            // The ECP chip's EPP mode is entered with control 0x04.
            d.control = irq_enable | PARPORT_CONTROL_INIT;
        }
    }
    return d.write_result;
}

int Kernel::close(int fd) {
    auto f = fds_.find(fd);
    if (f == fds_.end()) return fail(EBADF);
    Device& d = devices.at(f->second);
    // Left outside compatibility mode, ppdev claims the port again if need
    // be and negotiates back, which drives nInit; then it releases.
    const bool registered = registered_.erase(fd) > 0;
    const bool negotiates = registered && d.mode != IEEE1284_MODE_COMPAT;
    calls.push_back({f->second, negotiates ? "close (negotiates COMPAT)" : "close"});
    if (negotiates) {
        d.init_pulsed = true;
        d.mode = IEEE1284_MODE_COMPAT;
    }
    if (d.claimed) {
        d.claimed = false;
        ++d.releases;
    }
    ++d.closes;
    fds_.erase(f);
    return 0;
}

int Kernel::ioperm(unsigned long from, unsigned long num, int turn_on) {
    char text[64];
    std::snprintf(text, sizeof text, "ioperm 0x%lX %lu %s", from, num, turn_on ? "on" : "off");
    calls.push_back({"", text});
    if (turn_on && ioperm_errno) return fail(ioperm_errno);
    for (unsigned long p = from; p < from + num; ++p) {
        if (turn_on) {
            granted.insert(p);
        } else {
            granted.erase(p);
        }
    }
    return 0;
}

std::uint8_t Kernel::inb(std::uint16_t port) {
    char text[32];
    std::snprintf(text, sizeof text, "inb 0x%X", port);
    calls.push_back({"", text});
    if (!granted.count(port)) {
        ++ungranted_accesses;
        ADD_FAILURE() << "inb of port " << std::hex << port << " without ioperm would kill the process";
    }
    auto v = port_values.find(port);
    return v == port_values.end() ? 0xFF : v->second;
}

void Kernel::outb(std::uint8_t value, std::uint16_t port) {
    char text[32];
    std::snprintf(text, sizeof text, "outb 0x%X 0x%02X", port, value);
    calls.push_back({"", text});
    if (!granted.count(port)) {
        ++ungranted_accesses;
        ADD_FAILURE() << "outb to port " << std::hex << port << " without ioperm would kill the process";
    }
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "port_access_linux.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

void add_proc_port(const std::filesystem::path& proc_root, int number, unsigned base,
                   const std::vector<std::string>& drivers) {
    const std::filesystem::path dir = proc_root / ("parport" + std::to_string(number));
    // The kernel prints the base and the ECR base (base + 0x400), in decimal;
    // 0 for a port with no room for one.
    const unsigned ecr = base + 0x400 <= 0xFFFF ? base + 0x400 : 0;
    write_file(dir / "base-addr", std::to_string(base) + "\t" + std::to_string(ecr) + "\n");
    write_file(dir / "devices" / "active", drivers.empty() ? "none\n" : drivers.front() + "\n");
    for (const std::string& name : drivers) write_file(dir / "devices" / name / "timeslice", "200\n");
}

}  // namespace fake
