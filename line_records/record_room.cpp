#include "record_room.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "output_file.h"
#include "shown_text.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "system_message.h"
#else
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace pelko_tstr {

namespace {

std::function<FreeSpace(const std::string&)>& free_space_source() {
    static std::function<FreeSpace(const std::string&)> source;
    return source;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Whole kilobytes: what is free rounded down, what is needed rounded up, so
// that the message never shows enough free beside a refusal.
std::uint64_t kb_down(std::uint64_t bytes) { return bytes / 1024; }
std::uint64_t kb_up(std::uint64_t bytes) { return (bytes + 1023) / 1024; }

#if defined(_WIN32)

FreeSpace system_free_space(const std::string& path, int /*fd*/) {
    FreeSpace f;
    // GetDiskFreeSpaceExA came with Windows NT 4.0 and Windows 95 OSR2 (the
    // Win32 reference's entry for it; Microsoft Knowledge Base Q231497):
    // looked up here, so that the program still starts on the first
    // Windows 95, which has only GetDiskFreeSpaceA.
    using FreeSpaceEx = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
    static const auto ex = reinterpret_cast<FreeSpaceEx>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetDiskFreeSpaceExA")));
    if (ex) {
        const std::string folder = windows_folder_of(path);
        ULARGE_INTEGER caller{}, total{}, free{};
        if (ex(folder.empty() ? nullptr : folder.c_str(), &caller, &total, &free)) {
            f.known = true;
            f.bytes = caller.QuadPart;  // within the user's quota, where there is one
            return f;
        }
        f.error = "GetDiskFreeSpaceExA: " + file_rules::windows_error_text(::GetLastError());
        return f;
    }
    // Clusters on Windows 95 and 98 never tell more than 2 GB (Q231497): far
    // more than a record needs.
    const std::string root = windows_root_of(path);
    DWORD sectors = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
    if (!::GetDiskFreeSpaceA(root.empty() ? nullptr : root.c_str(), &sectors, &bytes_per_sector, &free_clusters,
                             &clusters)) {
        f.error = "GetDiskFreeSpaceA: " + file_rules::windows_error_text(::GetLastError());
        return f;
    }
    f.known = true;
    f.bytes = static_cast<std::uint64_t>(free_clusters) * sectors * bytes_per_sector;
    return f;
}

#else

FreeSpace from_statvfs(const struct statvfs& st) {
    FreeSpace f;
    f.known = true;
    // The blocks kept for root are root's to write.
    const std::uint64_t blocks = ::geteuid() == 0 ? st.f_bfree : st.f_bavail;
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    f.bytes = blocks * unit;
    return f;
}

FreeSpace system_free_space(const std::string& path, int fd) {
    struct statvfs st {};
    // The open file itself when there is one: the file system it is on,
    // whatever happened to its name meanwhile.
    if (fd >= 0 ? ::fstatvfs(fd, &st) == 0 : ::statvfs(path.c_str(), &st) == 0) return from_statvfs(st);
    FreeSpace f;
    f.error = std::string("statvfs: ") + std::strerror(errno);
    return f;
}

#endif

FreeSpace free_space_of(const std::string& path, int fd) {
    if (const auto& source = free_space_source()) return source(path);
    return system_free_space(path, fd);
}

}  // namespace

FreeSpace free_space_at(const std::string& path) { return free_space_of(path, -1); }

void set_free_space_source(std::function<FreeSpace(const std::string& path)> source) {
    free_space_source() = std::move(source);
}

std::string record_room_problem(const std::string& path, std::uint64_t record_bytes) {
    // Opened as a record's write opens it: a folder, a link, a FIFO, a file
    // or file system made read-only are told now.
    file_rules::OutputFile file;
    if (!file.open(path, file_rules::OutputFile::Mode::records)) return file.error();
    const FreeSpace free = free_space_of(path, file.fd());
    if (!file.close()) return file.error();
    if (!free.known) return {};
    const std::uint64_t needed = std::max(record_bytes, kRecordSizeGuess) + kRecordRoomMargin;
    if (free.bytes >= needed) return {};
    return "no room for a record on the file system of " + file_rules::shown_path(path) + " (" +
           std::to_string(kb_down(free.bytes)) + " KB free, " + std::to_string(kb_up(needed)) + " KB needed)";
}

std::string windows_root_of(const std::string& path) {
    // A drive letter: "C:\\", whatever follows it.
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return path.substr(0, 2) + '\\';
    // A share: "\\\\server\\share\\".
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        std::size_t server_end = 2;
        while (server_end < path.size() && !is_separator(path[server_end])) ++server_end;
        if (server_end == 2 || server_end >= path.size()) return {};
        std::size_t share_end = server_end + 1;
        while (share_end < path.size() && !is_separator(path[share_end])) ++share_end;
        if (share_end == server_end + 1) return {};
        std::string root = path.substr(0, share_end);
        std::replace(root.begin(), root.end(), '/', '\\');
        return root + '\\';
    }
    // "\\dir\\file" or "dir\\file": the current drive.
    return {};
}

std::string windows_folder_of(const std::string& path) {
    std::size_t last = path.find_last_of("\\/");
    // "C:file": the current folder of drive C, which lies on its root's volume.
    if (last == std::string::npos) return path.size() >= 2 && path[1] == ':' ? windows_root_of(path) : std::string();
    std::string folder = path.substr(0, last + 1);
    std::replace(folder.begin(), folder.end(), '/', '\\');
    // The share's name alone is no folder of it: "\\\\server\\share\\".
    if (folder.size() >= 2 && folder[0] == '\\' && folder[1] == '\\') {
        const std::string root = windows_root_of(path);
        if (folder.size() < root.size()) return root;
    }
    return folder;
}

}  // namespace pelko_tstr
