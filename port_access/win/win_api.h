// The handful of Windows functions the driver back-end calls, behind one
// abstract struct so that the back-end's call sequences can be checked on any
// host with a recording fake.
//
// The types and constants are our own small declarations with the values and
// layouts of 32-bit Windows; they carry a k-prefix or a mixed-case name so that
// they never collide with the macros of the platform's own headers, which the
// real forwarder (win_api_real.cpp) includes.
#pragma once

#include <cstdint>
#include <memory>

namespace zeb_io::win {

using Dword = std::uint32_t;
using Bool = std::int32_t;  // nonzero is success
using Handle = void*;
using Hwnd = void*;

// The record GetVersionExA fills: five 32-bit fields and a 128-character
// service-pack text, 148 bytes in all.
struct OsVersionInfoA {
    Dword dwOSVersionInfoSize;
    Dword dwMajorVersion;
    Dword dwMinorVersion;
    Dword dwBuildNumber;
    Dword dwPlatformId;
    char szCSDVersion[128];
};
static_assert(sizeof(OsVersionInfoA) == 148, "OSVERSIONINFOA is 148 bytes on 32-bit Windows");

inline constexpr Dword kOsVersionInfoSize = 148;

// dwPlatformId values.
inline constexpr Dword kPlatformWin32s = 0;
inline constexpr Dword kPlatformWin32Windows = 1;  // the 9x family
inline constexpr Dword kPlatformWin32Nt = 2;       // the NT family

// CreateFileA arguments.
inline constexpr Dword kGenericWrite = 0x40000000;
inline constexpr Dword kFileShareWrite = 0x00000002;
inline constexpr Dword kOpenExisting = 3;
inline constexpr Dword kFileFlagDeleteOnClose = 0x04000000;

// MessageBoxA style: one OK button.
inline constexpr Dword kMbOk = 0x00000000;

// The all-ones handle value CreateFileA answers on failure.
inline Handle invalid_handle_value() {
    return reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1));
}

// I/O control code layout: device type, access, function, transfer method.
constexpr Dword ctl_code(Dword device_type, Dword function, Dword method, Dword access) {
    return (device_type << 16) | (access << 14) | (function << 2) | method;
}
inline constexpr Dword kMethodBuffered = 0;
inline constexpr Dword kFileAnyAccess = 0;

// Buffer length, in characters, of the longest path the classic API returns.
inline constexpr Dword kMaxPath = 260;

// One virtual per Windows function used, with the function's own name and
// argument order. Pointer arguments the back-end always passes as NULL keep
// their place so that a fake can tell NULL from anything else.
struct WinApi {
    virtual ~WinApi() = default;

    virtual Bool GetVersionExA(OsVersionInfoA* info) = 0;
    virtual Handle CreateFileA(const char* file_name, Dword desired_access, Dword share_mode,
                               void* security_attributes, Dword creation_disposition,
                               Dword flags_and_attributes, Handle template_file) = 0;
    virtual Bool DeviceIoControl(Handle device, Dword control_code, void* in_buffer, Dword in_size,
                                 void* out_buffer, Dword out_size, Dword* bytes_returned,
                                 void* overlapped) = 0;
    // Answers the length of the text written, 0 on failure.
    virtual Dword GetSystemDirectoryA(char* buffer, Dword size) = 0;
    virtual int MessageBoxA(Hwnd owner, const char* text, const char* caption, Dword type) = 0;
    virtual Bool DeleteFileA(const char* file_name) = 0;
    virtual Bool CloseHandle(Handle object) = 0;
};

#ifdef _WIN32
// The real functions of the running Windows (win_api_real.cpp).
std::unique_ptr<WinApi> make_real_win_api();
#endif

}  // namespace zeb_io::win
