// Stand-ins for Windows and the port instructions that record every call, for
// tests and for running the Windows back-end's logic on another host.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "port_io.h"
#include "win_api.h"

namespace zeb_io::win {

enum class WinFn { GetVersionExA, CreateFileA, DeviceIoControl, GetSystemDirectoryA, MessageBoxA, DeleteFileA, CloseHandle };

const char* to_string(WinFn fn);

// One recorded call. Which fields are filled depends on the function:
//   GetVersionExA        values {dwOSVersionInfoSize as passed}   pointers {record}
//   CreateFileA          text = file name; values {access, share, disposition, flags};
//                        pointers {security attributes, template}
//   DeviceIoControl      handle; values {control code, in size, out size};
//                        pointers {in, out, bytes returned, overlapped}; input = the in bytes
//   GetSystemDirectoryA  values {size}; pointers {buffer}
//   MessageBoxA          handle = owner; text; caption; values {type}
//   DeleteFileA          text = file name
//   CloseHandle          handle
struct WinCall {
    WinFn fn;
    std::string text;
    std::string caption;
    Handle handle = nullptr;
    std::vector<Dword> values;
    std::vector<const void*> pointers;
    std::vector<std::uint8_t> input;
};

class RecordingWinApi final : public WinApi {
public:
    // What the fake Windows answers; change before the calls.
    Dword platform_id = kPlatformWin32Nt;
    Bool version_result = 1;
    Handle create_file_result = reinterpret_cast<Handle>(static_cast<std::intptr_t>(0x5A4));
    Bool device_io_result = 1;
    // nullopt: GetSystemDirectoryA fails and leaves the buffer alone.
    std::optional<std::string> system_directory = std::string("C:\\WINDOWS\\SYSTEM");
    int message_box_result = 1;  // IDOK
    Bool delete_file_result = 1;
    Bool close_handle_result = 1;

    std::vector<WinCall> calls;

    std::vector<WinCall> calls_of(WinFn fn) const;
    std::size_t count(WinFn fn) const { return calls_of(fn).size(); }

    Bool GetVersionExA(OsVersionInfoA* info) override;
    Handle CreateFileA(const char* file_name, Dword desired_access, Dword share_mode, void* security_attributes,
                       Dword creation_disposition, Dword flags_and_attributes, Handle template_file) override;
    Bool DeviceIoControl(Handle device, Dword control_code, void* in_buffer, Dword in_size, void* out_buffer,
                         Dword out_size, Dword* bytes_returned, void* overlapped) override;
    Dword GetSystemDirectoryA(char* buffer, Dword size) override;
    int MessageBoxA(Hwnd owner, const char* text, const char* caption, Dword type) override;
    Bool DeleteFileA(const char* file_name) override;
    Bool CloseHandle(Handle object) override;
};

// Port instructions against a table of levels; every access is recorded.
class RecordingPortIo final : public PortIo {
public:
    struct Access {
        bool write;
        std::uint16_t port;
        std::uint8_t value;
        bool operator==(const Access&) const = default;
    };

    // What inb answers per port; a port not listed reads 0xFF, as an
    // undriven bus does.
    std::map<std::uint16_t, std::uint8_t> levels;
    std::vector<Access> accesses;

    std::uint8_t inb(std::uint16_t port) override;
    void outb(std::uint16_t port, std::uint8_t value) override;
};

}  // namespace zeb_io::win
