#include "file_calls.h"

#include <cerrno>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace file_rules::file_calls {

#if defined(_WIN32)
long write_some(int fd, const char* data, std::size_t size) {
    // _write takes an unsigned count; a gigabyte at a time is plenty.
    return ::_write(fd, data, static_cast<unsigned>(size > 0x40000000u ? 0x40000000u : size));
}
int close_fd(int fd) {
    return ::_close(fd);
}
#else
long write_some(int fd, const char* data, std::size_t size) {
    long n;
    do {
        n = static_cast<long>(::write(fd, data, size));
    } while (n < 0 && errno == EINTR);
    return n;
}
int close_fd(int fd) {
    return ::close(fd);
}
#endif

}  // namespace file_rules::file_calls
