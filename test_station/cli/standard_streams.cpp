#include "standard_streams.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pelko_tstr {

namespace {

std::atomic<bool> output_failure_told{false};

#if !defined(_WIN32)
void write_message(const char* what, int error) {
    // Straight to descriptor 2: stdio's stderr may be the stream that failed.
    const std::string text = std::string("pelko_tstr: cannot write ") + what + ": " + std::strerror(error) + "\n";
    [[maybe_unused]] const auto n = ::write(2, text.data(), text.size());
}

// Registered with atexit: runs after main() returns or exit() is called,
// before the C library flushes its streams.
void check_at_exit() {
    bool failed = false;
    // Flushed, then its descriptor closed: a close can still report a write
    // that failed late. The stream itself stays, for the C++ library flushes
    // it (with nothing left to write) after this.
    errno = 0;
    int error = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) error = errno ? errno : EIO;
    if (!error && ::close(1) != 0 && errno != EBADF) error = errno;
    if (error) {
        failed = true;
        if (!output_failure_told.load()) write_message("to standard output", error);
    }
    if (std::fflush(stderr) != 0 || std::ferror(stderr)) failed = true;
    if (failed) ::_exit(1);
}

void keep_open(int fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return;
    // The wrong direction on purpose: a write to standard output still fails.
    const int opened = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
}
#endif

}  // namespace

void guard_standard_streams() {
#if !defined(_WIN32)
    // In order: a closed 0 is filled first, so that /dev/null for 1 cannot
    // land on it.
    for (int fd = 0; fd <= 2; ++fd) keep_open(fd);
    std::signal(SIGPIPE, SIG_IGN);
    std::atexit(check_at_exit);
#endif
}

void standard_output_failure_told() { output_failure_told.store(true); }

}  // namespace pelko_tstr
