#include "error_outlet.h"

#include <iostream>
#include <utility>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#endif

namespace pelko_tstr {

namespace {

ErrorOutlet& outlet() {
    static ErrorOutlet current;
    return current;
}

}  // namespace

ErrorOutlet set_error_outlet(ErrorOutlet replacement) { return std::exchange(outlet(), std::move(replacement)); }

void tell_error(const std::string& text) {
    const ErrorOutlet& now = outlet();
    if (now.box && now.standard_error && !now.standard_error()) {
        now.box(text);
        return;
    }
    std::cerr << text << '\n' << std::flush;
}

bool output_goes_to_box() {
    const ErrorOutlet& now = outlet();
    return now.output_box && now.standard_output && !now.standard_output();
}

void show_output_box(const std::string& text, bool failed) {
    if (const ErrorOutlet& now = outlet(); now.output_box) now.output_box(text, failed);
}

int tell_usage_error(const UsageError& error) {
    tell_error(std::string("pelko_tstr: ") + error.what() + "\nTry 'pelko_tstr --help' for more information.");
    return kExitUsage;
}

int tell_startup_failure(const std::string& what) {
    tell_error("pelko_tstr: " + what);
    return kExitFail;
}

#if defined(_WIN32)
namespace {

bool has_stream(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// AttachConsole(ATTACH_PARENT_PROCESS), looked up when needed: kernel32 has
// it from Windows XP on, and a direct import would stop the program from
// starting on anything older.
bool attach_parent_console() {
    using AttachConsoleFn = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    const auto attach =
        kernel ? reinterpret_cast<AttachConsoleFn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "AttachConsole")))
               : nullptr;
    return attach && attach(static_cast<DWORD>(-1)) != 0;  // ATTACH_PARENT_PROCESS
}

bool g_attached = false;

}  // namespace

void use_parent_console() {
    const bool out = has_stream(STD_OUTPUT_HANDLE), err = has_stream(STD_ERROR_HANDLE);
    if ((out && err) || g_attached) return;
    if (!attach_parent_console()) return;
    g_attached = true;
    if (!out && std::freopen("CONOUT$", "w", stdout)) std::cout.clear();
    if (!err && std::freopen("CONOUT$", "w", stderr)) std::cerr.clear();
}

bool windows_standard_error() {
    if (has_stream(STD_ERROR_HANDLE)) return true;
    use_parent_console();
    return g_attached;
}

bool windows_standard_output() {
    if (has_stream(STD_OUTPUT_HANDLE)) return true;
    use_parent_console();
    return g_attached;
}
#endif

}  // namespace pelko_tstr
