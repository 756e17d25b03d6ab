#include "same_file.h"

#if defined(_WIN32)
#include <windows.h>

#include <vector>

#include "file_system.h"
#else
#include <filesystem>
#endif

namespace file_rules {

#if defined(_WIN32)

namespace {

// The volume and file index of an existing file or folder, as the system
// gives them to an open handle (the same for every name of one file).
struct Identity {
    DWORD volume = 0, high = 0, low = 0;
};

bool identity_of(const std::string& path, Identity& id) {
    // No access asked: only the file's information is read. The folders'
    // flag lets the NT family open a folder; the 9x family opens none, and
    // then the names alone are compared. That family refuses the sharing
    // flag for deletion, which it does not know.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (file_system::windows_9x_family() ? 0 : FILE_SHARE_DELETE);
    const HANDLE handle = ::CreateFileA(path.c_str(), 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!known) return false;
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

bool same_existing(const std::string& a, const std::string& b) {
    Identity ia, ib;
    return identity_of(a, ia) && identity_of(b, ib) && ia.volume == ib.volume && ia.high == ib.high &&
           ia.low == ib.low;
}

// The full name of `path` (GetFullPathNameA: the current folder, "." and
// "..", both kinds of slash), or `path` itself when the system cannot tell.
std::string full_name(const std::string& path) {
    std::vector<char> buffer(MAX_PATH + 1);
    for (int tries = 0; tries < 2; ++tries) {
        char* name_part = nullptr;
        const DWORD n = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), &name_part);
        if (n == 0) return path;
        if (n < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(n + 1);
    }
    return path;
}

std::string folder_of(const std::string& full) {
    const std::size_t slash = full.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
}

std::string name_in_folder(const std::string& full) {
    const std::size_t slash = full.find_last_of("\\/");
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

// Windows compares file names without regard to case.
bool same_name(const std::string& a, const std::string& b) { return ::lstrcmpiA(a.c_str(), b.c_str()) == 0; }

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    if (same_existing(a, b)) return true;
    const std::string fa = full_name(a), fb = full_name(b);
    if (same_name(fa, fb)) return true;
    // A file to come is the same when its folder is: one folder may be
    // reached by two names (a mapped drive, a share of a local folder).
    const std::string na = name_in_folder(fa), nb = name_in_folder(fb);
    if (na.empty() || !same_name(na, nb)) return false;
    return same_existing(folder_of(fa), folder_of(fb));
}

#else

namespace {

namespace fs = std::filesystem;

// The path with its symbolic links followed, also a last link that points
// at a file not created yet; at most 40 links, as the kernel allows.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) return path.lexically_normal();
    for (int links = 0; links < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++links) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    const fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : canonical;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    const fs::path ra = resolved(a), rb = resolved(b);
    if (ra == rb) return true;
    // A file to come is the same when its folder is: one folder may be
    // reached by two names that no link explains (a bind mount).
    if (ra.filename() != rb.filename() || ra.filename().empty()) return false;
    return fs::equivalent(ra.parent_path(), rb.parent_path(), ec) && !ec;
}

#endif

}  // namespace file_rules
