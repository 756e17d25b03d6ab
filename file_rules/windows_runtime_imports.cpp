// Five calls that the compiler's own runtime libraries (libstdc++'s file
// streams, libgcc's locks, std::random_device) import from Windows, put in
// their place for the 32-bit build, whose oldest Windows are 98 SE and
// NT 4.0:
//   - msvcrt's _fstat64 came with the C runtime of 2000 and Me: looked up,
//     else msvcrt's _fstati64, which every msvcrt.dll has;
//   - msvcrt's _wfopen (a wide-character name): the program's names are
//     8-bit text; on the NT family the call itself, looked up, on the 9x
//     family the name in the ANSI code page and fopen;
//   - kernel32's CreateSemaphoreW, which the 9x family has only as a stub
//     that fails: CreateSemaphoreA (libgcc passes no name);
//   - kernel32's GetModuleHandleW (a stub that fails on the 9x family),
//     which the C runtime's code page lookup asks for msvcrt.dll:
//     GetModuleHandleA with the name in the ANSI code page;
//   - msvcrt's rand_s (XP's C runtime): looked up, else RtlGenRandom looked
//     up in advapi32, else EINVAL; the program itself never asks for it.
// A library's call of one of these goes through its import pointer,
// __imp_NAME; defined here, it is used instead of the import library's, so
// the DLL's function is not imported at all. The linker is made to take this
// file first (file_rules/CMakeLists.txt), before it reads those libraries.
#if defined(_WIN32) && !defined(_WIN64)

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

void* msvcrt_call(const char* name) {
    const HMODULE msvcrt = ::GetModuleHandleA("msvcrt.dll");
    return msvcrt ? reinterpret_cast<void*>(::GetProcAddress(msvcrt, name)) : nullptr;
}

bool nine_x() { return (::GetVersion() & 0x80000000u) != 0; }

extern "C" int __cdecl msvcrt_fstati64_for_streams(int fd, struct _stat32i64* st) __asm__("__fstati64");

extern "C" int __cdecl fstat64_or_fallback(int fd, struct _stat64* st) {
    using Fn = int(__cdecl*)(int, struct _stat64*);
    static const Fn own = reinterpret_cast<Fn>(msvcrt_call("_fstat64"));
    if (own) return own(fd, st);
    struct _stat32i64 old {};
    const int result = msvcrt_fstati64_for_streams(fd, &old);
    std::memset(st, 0, sizeof *st);
    if (result != 0) return result;
    st->st_dev = old.st_dev;
    st->st_ino = old.st_ino;
    st->st_mode = old.st_mode;
    st->st_nlink = old.st_nlink;
    st->st_uid = old.st_uid;
    st->st_gid = old.st_gid;
    st->st_rdev = old.st_rdev;
    st->st_size = old.st_size;
    st->st_atime = old.st_atime;
    st->st_mtime = old.st_mtime;
    st->st_ctime = old.st_ctime;
    return 0;
}

std::string ansi_of(const wchar_t* text) {
    if (!text) return {};
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

extern "C" FILE* __cdecl wfopen_or_ansi(const wchar_t* name, const wchar_t* mode) {
    using Fn = FILE*(__cdecl*)(const wchar_t*, const wchar_t*);
    static const Fn own = nine_x() ? nullptr : reinterpret_cast<Fn>(msvcrt_call("_wfopen"));
    if (own) return own(name, mode);
    if (!name || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(ansi_of(name).c_str(), ansi_of(mode).c_str());
}

extern "C" HANDLE WINAPI semaphore_by_ansi(LPSECURITY_ATTRIBUTES security, LONG initial, LONG most,
                                           LPCWSTR name) {
    const std::string ansi = ansi_of(name);
    return ::CreateSemaphoreA(security, initial, most, name ? ansi.c_str() : nullptr);
}

extern "C" HMODULE WINAPI module_by_ansi(LPCWSTR name) {
    if (!name) return ::GetModuleHandleA(nullptr);
    return ::GetModuleHandleA(ansi_of(name).c_str());
}

extern "C" int __cdecl rand_s_or_fallback(unsigned int* value) {
    using Fn = int(__cdecl*)(unsigned int*);
    using GenRandomFn = BOOLEAN(WINAPI*)(PVOID, ULONG);
    static const Fn own = reinterpret_cast<Fn>(msvcrt_call("rand_s"));
    if (own) return own(value);
    if (!value) return EINVAL;
    static const HMODULE advapi32 = ::LoadLibraryA("advapi32.dll");
    static const GenRandomFn gen_random =
        advapi32 ? reinterpret_cast<GenRandomFn>(reinterpret_cast<void*>(::GetProcAddress(advapi32, "SystemFunction036")))
                 : nullptr;
    if (gen_random && gen_random(value, sizeof *value)) return 0;
    *value = 0;
    return EINVAL;
}

}  // namespace

// The import pointers, under the names the libraries call through. The first
// symbol is what the build asks the linker for, so that it takes this file.
extern "C" {
int pelko_runtime_imports = 1;
void* pelko_imp_fstat64 __asm__("__imp___fstat64") = reinterpret_cast<void*>(&fstat64_or_fallback);
void* pelko_imp_wfopen __asm__("__imp___wfopen") = reinterpret_cast<void*>(&wfopen_or_ansi);
void* pelko_imp_create_semaphore_w __asm__("__imp__CreateSemaphoreW@16") = reinterpret_cast<void*>(&semaphore_by_ansi);
void* pelko_imp_module_handle_w __asm__("__imp__GetModuleHandleW@4") = reinterpret_cast<void*>(&module_by_ansi);
void* pelko_imp_rand_s __asm__("__imp__rand_s") = reinterpret_cast<void*>(&rand_s_or_fallback);
}

#endif
