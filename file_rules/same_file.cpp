#include "same_file.h"

#include <filesystem>

namespace file_rules {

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

}  // namespace file_rules
