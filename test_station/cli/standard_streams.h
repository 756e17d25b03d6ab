// The standard streams are outputs like the program's files: a closed
// descriptor 0, 1 or 2 is never handed to a file opened later, a write to a
// pipe whose reader has gone is a failed write (never death by SIGPIPE), and
// standard output is flushed and closed at exit with its result checked.
#pragma once

namespace pelko_tstr {

// The program's first step after the privilege check. On POSIX: descriptors
// 0 to 2 that are closed get /dev/null opened in the wrong direction (input
// for standard output and error, output for standard input), so that the
// program's own files never take their numbers and a write there fails with
// EBADF as it would on the closed descriptor; SIGPIPE is ignored, so that a
// write to a pipe without a reader fails with EPIPE; and at exit a standard
// output that cannot be flushed or closed, or a standard error that failed,
// turns the exit status into 1, with a message where one can still be shown.
// A no-op on Windows.
void guard_standard_streams();

// Tells the exit check that a failure of standard output has been reported
// already (the run's own message), so that it is not reported twice.
void standard_output_failure_told();

}  // namespace pelko_tstr
