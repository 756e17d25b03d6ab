// Port back-end with the processor's own port instructions (inb/outb) after
// ioperm. Opt-in: it needs CAP_SYS_RAWIO and a kernel without lockdown, and it
// bypasses the kernel's parallel-port drivers altogether.
//
// An access to a port that ioperm has not granted would kill the process, so
// every read() and write() checks the back-end's own record of grants first and
// throws PortError instead.
//
// A port is enabled only where the kernel lists a parallel port (its parportN
// folders and its /proc/ioports regions), at a base the operator mapped with
// --lpt-map, or, for an elevated program, at the three standard bases; the
// registers of a port are those register_count() gives from its base. An
// elevated program (a file capability; set-user-ID is refused at start) is
// thus kept from writing to an address of its user's choice, such as the
// chipset's reset register or the VGA just above 0x3BC. Every refusal is
// decided before ioperm is asked for the port.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel_ports.h"
#include "port_backend.h"
#include "sys_calls.h"

namespace zeb_io::linux_port {

struct DirectIoConfig {
    std::string lockdown_path = "/sys/kernel/security/lockdown";
    // Shown in the setcap advice; empty means the running executable.
    std::string program_path;
    // Port that open() asks for (and gives back) to learn whether ioperm works.
    std::uint16_t probe_port = 0x378;
    // Where the kernel lists its parallel ports.
    std::string proc_root = kProcParportRoot;
    std::string ioports_path = kProcIoports;
    // Bases the operator mapped an LPT item to (--lpt-map N=BASE): taken as
    // ports even where the kernel lists none, unless the program is elevated.
    std::vector<std::uint16_t> mapped_bases;
    // The program runs with more privilege than the user who started it (a
    // file capability or set-user-ID, not a real root user). Unset: ask the
    // kernel (AT_SECURE in the auxiliary vector, and the real user ID).
    std::optional<bool> elevated;
};

// The registers of a parallel port at `base`: eight (SPP, then the EPP
// address and data registers), but four at 0x3BC, where the VGA's registers
// begin at 0x3C0.
std::uint16_t register_count(std::uint16_t base);

// True when the kernel started this program with more privilege than its
// real user has, and that user is not root.
bool running_elevated();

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
    void read_kernel_ports();
    // Why `port` may not be touched; "" when it may.
    std::string refusal(std::uint16_t port);
    void check(std::uint16_t port, const char* what) const;

    SysCalls& sys_;
    DirectIoConfig config_;
    std::set<std::uint16_t> granted_;
    std::map<std::uint16_t, std::string> refused_;
    bool closed_ = false;
    bool kernel_read_ = false;
    // Parallel ports the kernel lists: base and name ("parport0").
    std::vector<std::pair<std::uint16_t, std::string>> kernel_ports_;
};

}  // namespace zeb_io::linux_port
