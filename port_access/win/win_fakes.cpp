#include "win_fakes.h"

#include <cstring>

namespace zeb_io::win {

const char* to_string(WinFn fn) {
    switch (fn) {
    case WinFn::GetVersionExA: return "GetVersionExA";
    case WinFn::CreateFileA: return "CreateFileA";
    case WinFn::DeviceIoControl: return "DeviceIoControl";
    case WinFn::GetSystemDirectoryA: return "GetSystemDirectoryA";
    case WinFn::MessageBoxA: return "MessageBoxA";
    case WinFn::DeleteFileA: return "DeleteFileA";
    case WinFn::CloseHandle: return "CloseHandle";
    }
    return "?";
}

std::vector<WinCall> RecordingWinApi::calls_of(WinFn fn) const {
    std::vector<WinCall> out;
    for (const WinCall& c : calls)
        if (c.fn == fn) out.push_back(c);
    return out;
}

Bool RecordingWinApi::GetVersionExA(OsVersionInfoA* info) {
    calls.push_back({WinFn::GetVersionExA, {}, {}, nullptr, {info->dwOSVersionInfoSize}, {info}, {}});
    if (!version_result) return 0;
    info->dwMajorVersion = 4;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 1381;
    info->dwPlatformId = platform_id;
    info->szCSDVersion[0] = '\0';
    return version_result;
}

Handle RecordingWinApi::CreateFileA(const char* file_name, Dword desired_access, Dword share_mode,
                                    void* security_attributes, Dword creation_disposition,
                                    Dword flags_and_attributes, Handle template_file) {
    calls.push_back({WinFn::CreateFileA,
                     file_name ? file_name : "",
                     {},
                     nullptr,
                     {desired_access, share_mode, creation_disposition, flags_and_attributes},
                     {security_attributes, template_file},
                     {}});
    return create_file_result;
}

Bool RecordingWinApi::DeviceIoControl(Handle device, Dword control_code, void* in_buffer, Dword in_size,
                                      void* out_buffer, Dword out_size, Dword* bytes_returned, void* overlapped) {
    WinCall call{WinFn::DeviceIoControl, {}, {}, device, {control_code, in_size, out_size},
                 {in_buffer, out_buffer, bytes_returned, overlapped}, {}};
    if (in_buffer) {
        const auto* bytes = static_cast<const std::uint8_t*>(in_buffer);
        call.input.assign(bytes, bytes + in_size);
    }
    calls.push_back(std::move(call));
    if (bytes_returned) *bytes_returned = 0;
    return device_io_result;
}

Dword RecordingWinApi::GetSystemDirectoryA(char* buffer, Dword size) {
    calls.push_back({WinFn::GetSystemDirectoryA, {}, {}, nullptr, {size}, {buffer}, {}});
    if (!system_directory) return 0;
    const Dword length = static_cast<Dword>(system_directory->size());
    // Too small a buffer: Windows answers the size needed and writes nothing.
    if (length + 1 > size) return length + 1;
    std::memcpy(buffer, system_directory->c_str(), length + 1);
    return length;
}

int RecordingWinApi::MessageBoxA(Hwnd owner, const char* text, const char* caption, Dword type) {
    calls.push_back({WinFn::MessageBoxA, text ? text : "", caption ? caption : "", owner, {type}, {}, {}});
    return message_box_result;
}

Bool RecordingWinApi::DeleteFileA(const char* file_name) {
    calls.push_back({WinFn::DeleteFileA, file_name ? file_name : "", {}, nullptr, {}, {}, {}});
    return delete_file_result;
}

Bool RecordingWinApi::CloseHandle(Handle object) {
    calls.push_back({WinFn::CloseHandle, {}, {}, object, {}, {}, {}});
    return close_handle_result;
}

std::uint8_t RecordingPortIo::inb(std::uint16_t port) {
    auto level = levels.find(port);
    const std::uint8_t value = level == levels.end() ? 0xFF : level->second;
    accesses.push_back({false, port, value});
    return value;
}

void RecordingPortIo::outb(std::uint16_t port, std::uint8_t value) { accesses.push_back({true, port, value}); }

}  // namespace zeb_io::win
