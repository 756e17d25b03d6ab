#include "direct_io_backend.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "linux_advice.h"

namespace zeb_io::linux_port {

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

std::string DirectIoBackend::open() {
    // Asking for one port and giving it back tells whether ioperm works here
    // without touching any register.
    if (sys_.ioperm(config_.probe_port, 1, 1) < 0) return advice(errno);
    sys_.ioperm(config_.probe_port, 1, 0);
    return {};
}

void DirectIoBackend::enable(std::uint16_t port) {
    if (closed_ || granted_.count(port) || refused_.count(port)) return;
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
