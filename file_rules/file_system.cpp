#include "file_system.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "system_message.h"
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace file_rules::file_system {

#if defined(_WIN32)

namespace {

std::string windows_reason(DWORD error) {
    const std::string reason = system_message(error);
    return reason.empty() ? "error " + std::to_string(error) : reason;
}

ReplaceWay replace_way = ReplaceWay::family;

#if defined(_WIN64)
using StatBuffer = struct _stat64;
int stat_name(const char* path, StatBuffer* st) { return ::_stat64(path, st); }
int stat_fd(int fd, StatBuffer* st) { return ::_fstat64(fd, st); }
#else
// msvcrt.dll's own _stati64 and _fstati64 (32-bit times, 64-bit sizes), in
// the C runtime of every Windows. The headers turn those names into the
// _stat64 forms, which the C runtime of Windows 98 SE does not have, so
// they are reached here by the names the DLL exports.
using StatBuffer = struct _stat32i64;
extern "C" int __cdecl msvcrt_stati64(const char* path, StatBuffer* st) __asm__("__stati64");
extern "C" int __cdecl msvcrt_fstati64(int fd, StatBuffer* st) __asm__("__fstati64");
int stat_name(const char* path, StatBuffer* st) { return msvcrt_stati64(path, st); }
int stat_fd(int fd, StatBuffer* st) { return msvcrt_fstati64(fd, st); }
#endif

}  // namespace

bool windows_9x_family() {
    // The high bit of GetVersion is set on the 9x family only (the NT family's
    // build number sits there instead). GetVersion is in every Win32.
    return (::GetVersion() & 0x80000000u) != 0;
}

void set_replace_way(ReplaceWay way) { replace_way = way; }

Kind kind_of(const std::string& path) {
    StatBuffer st{};
    if (stat_name(path.c_str(), &st) != 0) return errno == ENOENT ? Kind::missing : Kind::unknown;
    if ((st.st_mode & _S_IFMT) == _S_IFDIR) return Kind::directory;
    if ((st.st_mode & _S_IFMT) == _S_IFREG) return Kind::regular;
    return Kind::other;
}

bool size_of(const std::string& path, unsigned long long& size, std::string& reason) {
    StatBuffer st{};
    if (stat_name(path.c_str(), &st) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    size = static_cast<unsigned long long>(st.st_size);
    return true;
}

bool list_folder(const std::string& path, std::vector<std::string>& names, std::string& reason) {
    names.clear();
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA(join(path, "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A drive's root folder has no "." and "..": empty, it matches nothing.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return true;
        reason = windows_reason(error);
        return false;
    }
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
        if (!::FindNextFileA(search, &found)) {
            error = ::GetLastError();
            break;
        }
    }
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        reason = windows_reason(error);
        return false;
    }
    return true;
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    if (last == '\\' || last == '/' || last == ':') return folder + name;
    return folder + "\\" + name;
}

bool replace(const std::string& from, const std::string& to, std::string& reason) {
    if (replace_way == ReplaceWay::family && !windows_9x_family()) {
        if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        reason = windows_reason(::GetLastError());
        return false;
    }
    // The 9x way: MoveFileA never replaces, so the old file goes first; not
    // before the new one is known to be there, which would lose both.
    if (::GetFileAttributesA(from.c_str()) == INVALID_FILE_ATTRIBUTES) {
        reason = windows_reason(::GetLastError());
        return false;
    }
    if (!::DeleteFileA(to.c_str())) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            reason = windows_reason(error);
            return false;
        }
    }
    if (::MoveFileA(from.c_str(), to.c_str())) return true;
    reason = windows_reason(::GetLastError());
    return false;
}

bool cut_to(int fd, long long size) {
    // The C runtime's _chsize takes 32 bits and _chsize_s is not in the older
    // runtimes: the file's end is set through its handle, where it is put back.
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    const long long was = ::_lseeki64(fd, 0, SEEK_CUR);
    if (was < 0 || ::_lseeki64(fd, size, SEEK_SET) != size) return false;
    const bool cut = ::SetEndOfFile(handle) != 0;
    ::_lseeki64(fd, was, SEEK_SET);
    if (!cut) errno = EIO;
    return cut;
}

long long size_of_fd(int fd) {
    StatBuffer st{};
    return stat_fd(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool is_regular_fd(int fd) {
    StatBuffer st{};
    return stat_fd(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

#else

Kind kind_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? Kind::missing : Kind::unknown;
    if (S_ISDIR(st.st_mode)) return Kind::directory;
    if (S_ISREG(st.st_mode)) return Kind::regular;
    return Kind::other;
}

bool size_of(const std::string& path, unsigned long long& size, std::string& reason) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    size = static_cast<unsigned long long>(st.st_size);
    return true;
}

bool list_folder(const std::string& path, std::vector<std::string>& names, std::string& reason) {
    names.clear();
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        reason = std::strerror(errno);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error) {
        reason = std::strerror(error);
        return false;
    }
    return true;
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool replace(const std::string& from, const std::string& to, std::string& reason) {
    // rename replaces the directory entry itself: a link or FIFO named `to`
    // is replaced, never written through or opened.
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    reason = std::strerror(errno);
    return false;
}

bool cut_to(int fd, long long size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

long long size_of_fd(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool is_regular_fd(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

#endif

}  // namespace file_rules::file_system
