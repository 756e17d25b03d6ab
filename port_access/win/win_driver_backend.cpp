#include "win_driver_backend.h"

#include <algorithm>
#include <cstring>

namespace zeb_io::win {

WinDriverBackend::WinDriverBackend(WinApi& api, PortIo& io, DriverNotice notice)
    : api_(api), io_(io), notice_(notice) {}

WinDriverBackend::WinDriverBackend(std::unique_ptr<WinApi> api, std::unique_ptr<PortIo> io, DriverNotice notice)
    : owned_api_(std::move(api)), owned_io_(std::move(io)), api_(*owned_api_), io_(*owned_io_), notice_(notice) {}

std::string WinDriverBackend::open() {
    const bool first = !opened_;
    open_driver();
    if (first && notice_ == DriverNotice::advice && is_nt_ && driver_handle_ == invalid_handle_value())
        return std::string(kNtDriverMissingText) + "\n" + kNtDriverMissingAdvice;
    return {};
}

bool WinDriverBackend::check_platform() {
    OsVersionInfoA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = kOsVersionInfoSize;
    api_.GetVersionExA(&info);  // on failure the zeroed id leads to the 9x path
    // Win32s (0), the 9x family (1) and any id unknown here take the 9x path.
    is_nt_ = info.dwPlatformId == kPlatformWin32Nt;
    return is_nt_;
}

void WinDriverBackend::open_driver() {
    if (opened_) return;
    opened_ = true;

    if (check_platform()) {
        driver_path_ = kNtDeviceName;
        driver_handle_ = api_.CreateFileA(driver_path_.c_str(), kGenericWrite, kFileShareWrite, nullptr,
                                          kOpenExisting, 0, nullptr);
        if (driver_handle_ == invalid_handle_value() && notice_ == DriverNotice::message_box) {
            // Modal and ownerless: start-up waits for OK, then goes on.
            api_.MessageBoxA(nullptr, kNtDriverMissingText, kNtDriverMissingCaption, kMbOk);
        }
        return;
    }

    // A failed call leaves the buffer empty; the path is then just the file name.
    api_.GetSystemDirectoryA(system_directory_, kMaxPath);
    driver_path_.assign(system_directory_, std::find(system_directory_, system_directory_ + kMaxPath, '\0'));
    driver_path_ += kVxdFileName;
    // Opening "\\.\<full path>" with delete-on-close is how the 9x family is
    // asked to load a dynamically loadable VxD. A failure is not reported.
    const std::string device = kDevicePrefix + driver_path_;
    driver_handle_ = api_.CreateFileA(device.c_str(), 0, 0, nullptr, 0, kFileFlagDeleteOnClose, nullptr);
}

void WinDriverBackend::enable_port(std::uint16_t port) {
    if (closed_) return;
    if (!is_nt_) {
        // Port instructions are legal under the 9x family without asking.
        enabled_.insert(port);
        return;
    }
    std::uint8_t input[2] = {static_cast<std::uint8_t>(port & 0xFF), static_cast<std::uint8_t>(port >> 8)};
    const Bool ok = api_.DeviceIoControl(driver_handle_, kEnablePortCode, input, sizeof input, nullptr, 0,
                                         &bytes_returned_, nullptr);
    // Nothing is reported or retried here. The outcome is only remembered so
    // that an access to a port the driver did not open throws at that access
    // rather than faulting on a privileged instruction. A port once opened
    // stays open, whatever a repeated request answers.
    if (ok) {
        enabled_.insert(port);
        refused_.erase(port);
    } else if (!enabled_.count(port)) {
        refused_[port] = driver_handle_ == invalid_handle_value()
                             ? port_name(port) + ": not opened, the driver ZEB_MOT could not be opened at start-up. " +
                                   kNtDriverMissingAdvice
                             : port_name(port) + ": the driver ZEB_MOT refused to open it";
    }
}

void WinDriverBackend::close_driver() {
    if (closed_ || !opened_) {
        closed_ = true;
        return;
    }
    closed_ = true;
    if (!is_nt_) {
        // Unloads the VxD by the name it was loaded under.
        const std::string device = kDevicePrefix + driver_path_;
        api_.DeleteFileA(device.c_str());
    }
    api_.CloseHandle(driver_handle_);
}

void WinDriverBackend::check_access(std::uint16_t port) const {
    if (closed_) throw PortError(port_name(port) + ": port access has already been shut down");
    auto refusal = refused_.find(port);
    if (refusal != refused_.end()) throw PortError(refusal->second);
    if (!enabled_.count(port)) throw PortError(port_name(port) + ": never enabled; enable_port must come first");
}

std::uint8_t WinDriverBackend::read(std::uint16_t port) {
    check_access(port);
    return io_.inb(port);
}

void WinDriverBackend::write(std::uint16_t port, std::uint8_t value) {
    check_access(port);
    io_.outb(port, value);
}

}  // namespace zeb_io::win
