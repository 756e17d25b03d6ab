// Port back-end with the processor's own port instructions (inb/outb) after
// ioperm. Opt-in: it needs CAP_SYS_RAWIO and a kernel without lockdown, and it
// bypasses the kernel's parallel-port drivers altogether.
//
// An access to a port that ioperm has not granted would kill the process, so
// every read() and write() checks the back-end's own record of grants first and
// throws PortError instead.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "port_backend.h"
#include "sys_calls.h"

namespace zeb_io::linux_port {

struct DirectIoConfig {
    std::string lockdown_path = "/sys/kernel/security/lockdown";
    // Shown in the setcap advice; empty means the running executable.
    std::string program_path;
    // Port that open() asks for (and gives back) to learn whether ioperm works.
    std::uint16_t probe_port = 0x378;
};

// The active mode of a lockdown file such as "none [integrity] confidentiality";
// empty when the file is missing or the active mode is "none".
std::string active_lockdown_mode(const std::string& lockdown_path);

class DirectIoBackend final : public PortBackend {
public:
    DirectIoBackend(SysCalls& sys, DirectIoConfig config);
    ~DirectIoBackend() override;

    const char* name() const override { return "direct"; }
    std::string open() override;
    void enable(std::uint16_t port) override;
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;
    void close() override;

private:
    std::string advice(int err) const;
    void check(std::uint16_t port, const char* what) const;

    SysCalls& sys_;
    DirectIoConfig config_;
    std::set<std::uint16_t> granted_;
    std::map<std::uint16_t, std::string> refused_;
    bool closed_ = false;
};

}  // namespace zeb_io::linux_port
