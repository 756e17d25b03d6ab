// Ending a run on SIGINT, SIGTERM or SIGHUP (Windows: Ctrl+C, Ctrl+Break).
//
// The handlers only record the signal in zeb_io::interrupt_signal (and, for
// the window program, write one byte to a notification pipe). The port seam
// then ends the run at its next register access, the procedure reports it in
// the transcript, the modules shut down in order and the program exits with
// 128 + the signal's number. A second signal ends the program at once.
#pragma once

namespace pelko_tstr {

// Installs the handlers. `notify_fd`, when not -1, receives one byte per
// first signal (a self-pipe for an event loop). On Windows, where the C
// runtime runs the handler on a thread of its own, `notify` is called there
// instead (it may post a message to a window).
void install_interrupt_handlers(int notify_fd = -1, void (*notify)() = nullptr);

// Ignores SIGXFSZ, which a write past the file-size limit (ulimit -f) would
// otherwise kill the program with, mid-line: the write fails with EFBIG
// instead and is reported like any other failed write. The program's first
// step; a no-op where the signal does not exist.
void ignore_file_size_signal();

// 128 + the signal that interrupted the program, or 0 when none did (the
// operator's stop included).
int interrupt_exit_status();

}  // namespace pelko_tstr
