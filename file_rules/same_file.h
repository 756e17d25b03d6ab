// Whether two path names lead to the same file: the same name once links and
// "." / ".." are resolved, or the same existing file (device and inode), also
// through hard links. Files that do not exist yet compare by resolved name.
#pragma once

#include <string>

namespace file_rules {

bool same_file(const std::string& a, const std::string& b);

}  // namespace file_rules
