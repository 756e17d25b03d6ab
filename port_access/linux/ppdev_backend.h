// Port back-end over the kernel's ppdev driver (/dev/parportN), the default on
// Linux. Needs no privilege beyond access to the device node.
//
// Each I/O port number that the link uses is mapped to (device, offset):
// the device whose base address is at most five ports below it. Offsets map to
//   0 data    PPWDATA / PPRDATA
//   1 status  PPRSTATUS (read only)
//   2 control PPWCONTROL / PPRCONTROL (the kernel keeps bits 0 to 3 only)
//   4 EPP data: a one-byte write() in IEEE1284_MODE_EPP (write only)
// and offset 3, the EPP address register, is refused. Values are raw register
// bytes: ppdev inverts nothing.
//
// A device is opened read-write at open(), once stat() has shown it to be a
// ppdev character device (major 99), and claimed exclusively at the first
// enable() of one of its ports; close() puts it back in compatibility mode
// (so that the release does not negotiate, which would pulse nInit), releases
// it and closes it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "port_backend.h"
#include "sys_calls.h"

namespace zeb_io::linux_port {

// The character-device major number of ppdev's /dev/parportN.
inline constexpr unsigned kPpdevMajor = 99;

struct PpdevConfig {
    std::string proc_root = "/proc/sys/dev/parport";
    std::string dev_dir = "/dev";
    // Base addresses the operator can choose as LPT 1, 2, 3 (after --lpt-map).
    std::array<std::uint16_t, 3> lpt_bases{0x378, 0x278, 0x3BC};
    // Devices named on the command line for a base; they win over /proc.
    std::map<std::uint16_t, std::string> device_for_base;
    // Kernel quirks that do not stop the port but change what reaches the
    // controller. Without a sink they go to standard error.
    std::function<void(const std::string&)> warn;
};

class PpdevBackend final : public PortBackend {
public:
    PpdevBackend(SysCalls& sys, PpdevConfig config);
    ~PpdevBackend() override;

    const char* name() const override { return "ppdev"; }
    std::string open() override;
    void enable(std::uint16_t port) override;
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;
    void close() override;

    // EPP writes that the port reported as timed out (write() of 0 bytes).
    unsigned epp_timeouts() const { return epp_timeouts_; }

private:
    struct Device {
        std::string path;
        std::uint16_t base = 0;
        std::string proc_dir;              // parportN folder in /proc, when known
        int fd = -1;
        std::string refusal;               // advice when the device cannot be used
        bool claimed = false;
        bool claim_tried = false;
        unsigned modes = 0;                // PPGETMODES
        bool modes_known = false;
        int mode = 0;                      // IEEE 1284 mode last set
        bool control_known = false;
        std::uint8_t control = 0;          // last value written to the control register
        bool software_epp_warned = false;
    };
    struct Target {
        Device* device = nullptr;
        unsigned offset = 0;
    };

    void scan_proc();
    // Opens d.path read-write if it is a ppdev node; else sets d.refusal.
    bool open_device(Device& d);
    Device* device_at(std::uint16_t port, unsigned* offset);
    void claim(Device& d);
    Target target(std::uint16_t port, const char* what);
    void epp_write(Device& d, std::uint16_t port, std::uint8_t value);
    void set_mode(Device& d, int mode, std::uint16_t port);
    void emit(const std::string& text);
    std::string known_ports() const;

    SysCalls& sys_;
    PpdevConfig config_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::string global_refusal_;           // applies to every port
    std::map<std::uint16_t, Target> enabled_;
    std::map<std::uint16_t, std::string> refused_;
    bool closed_ = false;
    unsigned epp_timeouts_ = 0;
    bool timeout_warned_ = false;
};

}  // namespace zeb_io::linux_port
