// The raw file calls that the program's writers share (the trace, the
// waveform and report files, the results log), the same on POSIX and on
// Windows, so that each writer states only its own policy.
#pragma once

#include <cstddef>

namespace file_rules::file_calls {

// One system write of at most `size` bytes: the number written, or -1 with
// errno set. A write that a signal interrupts before any byte went out is
// made again, so that a handled signal never looks like a failed write.
long write_some(int fd, const char* data, std::size_t size);

// Closes `fd`: 0, or -1 with errno set.
int close_fd(int fd);

}  // namespace file_rules::file_calls
