// The port back-end for 32-bit Windows: the kernel driver ZEB_MOT opens single
// I/O ports to this process, and the register bytes themselves move through
// the processor's IN and OUT instructions.
//
// NT family: the device "\\.\ZEB_MOT" is opened at start-up; each enable
// request asks it to open one port. When the device does not open, the
// operator is told once and the program goes on: in a modal message box by
// the window program, as start-up advice (standard error) by a run without a
// window, which must never wait for a person.
// 9x family: port instructions need no permission. The driver's 9x form
// ZEB_MOT.VXD is loaded from the system directory at start-up and unloaded at
// shut-down; no request is ever sent to it and nothing depends on its load.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "port_backend.h"
#include "port_io.h"
#include "win_api.h"

namespace zeb_io::win {

// Literals the driver is known by. The backslashes matter: the device prefix
// is the 4 characters \\.\ and the NT device name the 11 characters \\.\ZEB_MOT.
inline constexpr const char* kDevicePrefix = "\\\\.\\";
inline constexpr const char* kNtDeviceName = "\\\\.\\ZEB_MOT";
inline constexpr const char* kVxdFileName = "\\ZEB_MOT.VXD";  // appended to the system directory
inline constexpr const char* kNtDriverMissingText = "NT DRIVER NOT FOUND: ZEB_MOT.SYS";
inline constexpr const char* kNtDriverMissingCaption = "FATAL ERROR";
// What to do about it; never part of the box's text, which stays as above.
inline constexpr const char* kNtDriverMissingAdvice =
    "Install the ZEB_MOT driver (ZEB_MOT.SYS) as its vendor describes, make sure it is started, "
    "then start pelko_tstr again. Without the driver no parallel port can be reached; "
    "pelko_tstr --simulate uses the built-in simulated ports.";

// How a missing NT driver is told at start-up.
enum class DriverNotice {
    message_box,  // the modal box, owned by no window (the window program)
    advice,       // no box: open() answers the text and the advice (--run)
};

// The driver's one request: open the port given as 2 input bytes, low first.
// Device type 0x9C40, function 0x917, buffered, any access.
inline constexpr Dword kEnablePortCode = ctl_code(0x9C40, 0x917, kMethodBuffered, kFileAnyAccess);
static_assert(kEnablePortCode == 0x9C40245C);

class WinDriverBackend final : public PortBackend {
public:
    // Uses api and io, which must outlive the back-end.
    WinDriverBackend(WinApi& api, PortIo& io, DriverNotice notice = DriverNotice::message_box);
    // Owns api and io.
    WinDriverBackend(std::unique_ptr<WinApi> api, std::unique_ptr<PortIo> io,
                     DriverNotice notice = DriverNotice::message_box);

    const char* name() const override { return "windows"; }

    // Runs open_driver(). With DriverNotice::message_box it answers no advice:
    // the one start-up message is the box. With DriverNotice::advice it
    // answers the box's text and what to do when the driver did not open.
    std::string open() override;
    void enable(std::uint16_t port) override { enable_port(port); }
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;
    void close() override { close_driver(); }

    // Asks Windows for its platform id; true (and is_nt) for the NT family.
    bool check_platform();
    // Start-up: once; later calls do nothing.
    void open_driver();
    // NT family: one enable request, result ignored. 9x family: no call.
    void enable_port(std::uint16_t port);
    // Shut-down: unloads the VxD (9x) and closes the handle, whether or not
    // the open succeeded, ignoring failures. Once; no request follows it.
    void close_driver();

    bool is_nt() const { return is_nt_; }
    Handle driver_handle() const { return driver_handle_; }
    const std::string& driver_path() const { return driver_path_; }
    const char* system_directory() const { return system_directory_; }

private:
    void check_access(std::uint16_t port) const;

    std::unique_ptr<WinApi> owned_api_;
    std::unique_ptr<PortIo> owned_io_;
    WinApi& api_;
    PortIo& io_;
    DriverNotice notice_;

    bool is_nt_ = false;
    Handle driver_handle_ = nullptr;
    std::string driver_path_;
    char system_directory_[kMaxPath] = {};
    Dword bytes_returned_ = 0;  // filled by each enable request, never read

    // Local bookkeeping only, so that a port access that cannot work throws
    // instead of faulting: ports enabled, and ports whose request failed.
    bool opened_ = false;
    bool closed_ = false;
    std::set<std::uint16_t> enabled_;
    std::map<std::uint16_t, std::string> refused_;
};

#if defined(_WIN32) && (defined(__i386__) || defined(__x86_64__))
// The back-end over the real Windows functions and port instructions.
std::unique_ptr<PortBackend> make_windows_backend(DriverNotice notice);
#endif

}  // namespace zeb_io::win
