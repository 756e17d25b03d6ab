#include "direct_io_backend.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "linux_advice.h"

namespace zeb_io::linux_port {

namespace {

constexpr std::uint16_t kStandardBases[] = {0x378, 0x278, 0x3BC};

std::string hex_address(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

std::string active_lockdown_mode(const std::string& lockdown_path) {
    std::ifstream in(lockdown_path);
    std::string word;
    while (in >> word) {
        if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
            word = word.substr(1, word.size() - 2);
            return word == "none" ? std::string() : word;
        }
    }
    return {};
}

DirectIoBackend::DirectIoBackend(SysCalls& sys, DirectIoConfig config) : sys_(sys), config_(std::move(config)) {}

DirectIoBackend::~DirectIoBackend() {
    if (!closed_) close();
}

std::string DirectIoBackend::advice(int err) const {
    std::string program = config_.program_path;
    if (program.empty()) {
        std::error_code ec;
        program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        if (ec || program.empty()) program = "<path of this program>";
    }
    const std::string lockdown = err == EPERM ? active_lockdown_mode(config_.lockdown_path) : std::string();
    return advice_ioperm(err, lockdown, config_.lockdown_path, program);
}

bool running_elevated() {
    return ::getauxval(AT_SECURE) != 0 && ::getuid() != 0;
}

std::string DirectIoBackend::open() {
    read_kernel_ports();
    // Asking for one port and giving it back tells whether ioperm works here
    // without touching any register. Only a port that enable() would take is
    // asked for: a refused address never reaches ioperm, not even this way.
    std::vector<std::uint16_t> candidates{config_.probe_port};
    for (const auto& known : kernel_ports_) candidates.push_back(known.first);
    candidates.insert(candidates.end(), std::begin(kStandardBases), std::end(kStandardBases));
    for (std::uint16_t port : candidates) {
        if (!refusal(port).empty()) continue;
        if (sys_.ioperm(port, 1, 1) < 0) return advice(errno);
        sys_.ioperm(port, 1, 0);
        return {};
    }
    return {};  // no port may be asked for: each access tells why
}

void DirectIoBackend::read_kernel_ports() {
    if (kernel_read_) return;
    kernel_read_ = true;
    auto add = [this](std::uint16_t base, const std::string& name) {
        for (const auto& known : kernel_ports_)
            if (known.first == base) return;
        kernel_ports_.emplace_back(base, name);
    };
    for (const KernelPort& port : list_kernel_ports(config_.proc_root))
        if (!port.bases.empty()) add(port.bases.front(), port.name);
    if (const auto text = read_small_file(config_.ioports_path)) {
        bool hidden = false;
        const std::vector<IoRegion> regions = parse_ioports(*text, &hidden);
        if (!hidden) {
            for (const IoRegion& r : regions)
                if (r.owner.rfind("parport", 0) == 0) add(r.first, r.owner);
        }
    }
}

std::uint16_t register_count(std::uint16_t base) {
    // At 0x3BC the VGA's registers begin four ports on, at 0x3C0.
    return base == 0x3BC ? 4 : 8;
}

std::string DirectIoBackend::refusal(std::uint16_t port) {
    read_kernel_ports();
    auto in_port = [port](std::uint16_t base) { return port >= base && port - base < register_count(base); };
    std::string listed;
    for (const auto& [base, name] : kernel_ports_) {
        if (in_port(base)) return {};
        if (!listed.empty()) listed += ", ";
        listed += name + " at " + hex_address(base);
    }
    bool mapped = false, standard = false;
    for (std::uint16_t base : config_.mapped_bases) mapped = mapped || in_port(base);
    for (std::uint16_t base : kStandardBases) standard = standard || in_port(base);
    const bool elevated = config_.elevated ? *config_.elevated : running_elevated();
    if (elevated && !standard) return advice_direct_elevated(listed);
    if (mapped) return {};
    // Without the kernel's parallel-port driver nothing lists the ports, and
    // direct I/O is often used just so: a standard base cannot be judged then.
    std::error_code ec;
    if (standard && !std::filesystem::is_directory(config_.proc_root, ec)) return {};
    return advice_direct_no_port(listed);
}

void DirectIoBackend::enable(std::uint16_t port) {
    if (closed_ || granted_.count(port) || refused_.count(port)) return;
    if (std::string why = refusal(port); !why.empty()) {
        refused_[port] = std::move(why);
        return;
    }
    if (sys_.ioperm(port, 1, 1) == 0) {
        granted_.insert(port);
    } else {
        refused_[port] = advice(errno);
    }
}

void DirectIoBackend::check(std::uint16_t port, const char* what) const {
    if (closed_) throw PortError(port_name(port) + ": the port back-end has been closed");
    if (granted_.count(port)) return;
    if (auto r = refused_.find(port); r != refused_.end()) throw PortError(port_name(port) + ": " + r->second);
    throw PortError(port_name(port) + ": cannot " + what + " a port that was not enabled");
}

std::uint8_t DirectIoBackend::read(std::uint16_t port) {
    check(port, "read");
    return sys_.inb(port);
}

void DirectIoBackend::write(std::uint16_t port, std::uint8_t value) {
    check(port, "write");
    sys_.outb(value, port);
}

void DirectIoBackend::close() {
    if (closed_) return;
    closed_ = true;
    for (std::uint16_t port : granted_) sys_.ioperm(port, 1, 0);
    granted_.clear();
}

}  // namespace zeb_io::linux_port
