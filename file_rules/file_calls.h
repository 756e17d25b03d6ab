// The raw file calls that the program's writers share (the trace, the
// waveform and report files, the results log), the same on POSIX and on
// Windows, so that each writer states only its own policy.
#pragma once

#include <cstddef>
#include <string>

namespace file_rules::file_calls {

// One system write of at most `size` bytes: the number written, or -1 with
// errno set. A write that a signal interrupts before any byte went out is
// made again, so that a handled signal never looks like a failed write.
long write_some(int fd, const char* data, std::size_t size);

// Closes `fd`: 0, or -1 with errno set.
int close_fd(int fd);

// A new file beside `path`, for writing, under a name no other file has
// ("PATH.PID.N.new", so that a rename stays on its file system), created
// with O_EXCL (POSIX: never through a link either). Its name goes to
// `name`, and it is held as unfinished in `slot` (unfinished_files.h) from
// before it exists, so that a second signal's abrupt exit removes it; the
// caller forgets it once renamed or removed. Answers the descriptor, or -1
// with errno set (and `slot` -1) when none can be made.
int create_beside(const std::string& path, std::string& name, int& slot);

}  // namespace file_rules::file_calls
