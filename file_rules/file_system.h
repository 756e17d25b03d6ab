// The file-system calls the program makes beyond opening and writing a file:
// what a name is, a file's size, a folder's entries, one file put in the
// place of another, a file cut to a size. On Windows they go through the
// ANSI calls and the C runtime's _stati64 family, which every family of
// Windows carries out (the 9x family exports the wide-character file calls
// only as stubs that fail, and its C runtime has no _stat64); on POSIX
// through the ordinary calls. The program's names are 8-bit text, so
// nothing is lost.
#pragma once

#include <string>
#include <vector>

namespace file_rules::file_system {

enum class Kind {
    missing,    // no such file or folder
    regular,
    directory,
    other,      // a device, FIFO, socket
    unknown,    // it could not be told (no permission, a bad name)
};

// What `path` names, its symbolic links followed.
Kind kind_of(const std::string& path);

// The size of the file `path` (links followed); false with the reason.
bool size_of(const std::string& path, unsigned long long& size, std::string& reason);

// The names in the folder `path`, "." and ".." left out, in the order the
// system gives them; false with the reason when it cannot be read.
bool list_folder(const std::string& path, std::vector<std::string>& names, std::string& reason);

// `name` in `folder`, with the system's separator unless `folder` ends in one.
std::string join(const std::string& folder, const std::string& name);

// Puts the file `from` in the place of `to`, whose old file, if any, goes.
// POSIX: rename, one step. The NT family: MoveFileExA, replacing and written
// through. The 9x family exports MoveFileExA but does not carry it out: there
// the old file is removed first and `from` then renamed (MoveFileA), two
// steps, so a crash between them leaves `to` missing and `from` whole.
// False with the reason when it did not happen.
bool replace(const std::string& from, const std::string& to, std::string& reason);

// The open file `fd` cut to (or extended to) `size` bytes; false with errno set.
bool cut_to(int fd, long long size);

// The size of the open file `fd`, or -1.
long long size_of_fd(int fd);

// Whether the open file `fd` is a regular file.
bool is_regular_fd(int fd);

#if defined(_WIN32)
// Whether this Windows is of the 9x family (95, 98, Me): GetVersion's high bit.
bool windows_9x_family();

// How replace() works: the family's own way (the default), or the 9x way
// whatever the family, for the tests of that way on any Windows.
enum class ReplaceWay { family, nine_x };
void set_replace_way(ReplaceWay way);
#endif

}  // namespace file_rules::file_system
