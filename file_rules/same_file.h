// Whether two path names lead to the same file: the same existing file
// (device and inode: also through hard links, symbolic links and other
// mounts of one folder), or, for a file not created yet, the same name in
// the same folder once links and "." / ".." are resolved, however the folder
// is reached (a link, a bind mount of it).
#pragma once

#include <string>

namespace file_rules {

bool same_file(const std::string& a, const std::string& b);

}  // namespace file_rules
