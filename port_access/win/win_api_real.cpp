// Forwards each WinApi call to the Windows function of the same name,
// converting between our declarations and the platform's types.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>

#include "win_api.h"

namespace zeb_io::win {
namespace {

class RealWinApi final : public WinApi {
public:
    Bool GetVersionExA(OsVersionInfoA* info) override {
        OSVERSIONINFOA record;
        std::memset(&record, 0, sizeof record);
        record.dwOSVersionInfoSize = info->dwOSVersionInfoSize;
        const BOOL ok = ::GetVersionExA(&record);
        info->dwMajorVersion = record.dwMajorVersion;
        info->dwMinorVersion = record.dwMinorVersion;
        info->dwBuildNumber = record.dwBuildNumber;
        info->dwPlatformId = record.dwPlatformId;
        std::memcpy(info->szCSDVersion, record.szCSDVersion, sizeof info->szCSDVersion);
        return ok;
    }

    Handle CreateFileA(const char* file_name, Dword desired_access, Dword share_mode, void* security_attributes,
                       Dword creation_disposition, Dword flags_and_attributes, Handle template_file) override {
        return ::CreateFileA(file_name, desired_access, share_mode,
                             static_cast<LPSECURITY_ATTRIBUTES>(security_attributes), creation_disposition,
                             flags_and_attributes, template_file);
    }

    Bool DeviceIoControl(Handle device, Dword control_code, void* in_buffer, Dword in_size, void* out_buffer,
                         Dword out_size, Dword* bytes_returned, void* overlapped) override {
        DWORD returned = 0;
        const BOOL ok = ::DeviceIoControl(device, control_code, in_buffer, in_size, out_buffer, out_size,
                                          &returned, static_cast<LPOVERLAPPED>(overlapped));
        if (bytes_returned) *bytes_returned = static_cast<Dword>(returned);
        return ok;
    }

    Dword GetSystemDirectoryA(char* buffer, Dword size) override {
        return static_cast<Dword>(::GetSystemDirectoryA(buffer, size));
    }

    int MessageBoxA(Hwnd owner, const char* text, const char* caption, Dword type) override {
        return ::MessageBoxA(static_cast<HWND>(owner), text, caption, type);
    }

    Bool DeleteFileA(const char* file_name) override { return ::DeleteFileA(file_name); }

    Bool CloseHandle(Handle object) override { return ::CloseHandle(object); }
};

}  // namespace

std::unique_ptr<WinApi> make_real_win_api() { return std::make_unique<RealWinApi>(); }

}  // namespace zeb_io::win
