#include "file_calls.h"

#include <cerrno>

#include "unfinished_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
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

namespace {

#if defined(_WIN32)
unsigned long process_id() { return static_cast<unsigned long>(::_getpid()); }
int create_new(const std::string& name) {
    return ::_open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
#else
unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }
int create_new(const std::string& name) {
    int fd;
    do {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
#endif

}  // namespace

int create_beside(const std::string& path, std::string& name, int& slot) {
    const std::string stem = path + "." + std::to_string(process_id()) + ".";
    int fd = -1;
    slot = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        name = stem + std::to_string(attempt) + ".new";
        slot = hold_unfinished(name);
        fd = create_new(name);
        if (fd >= 0) break;
        const int error = errno;
        forget_unfinished(slot);
        slot = -1;
        errno = error;
        if (error != EEXIST) break;
    }
    return fd;
}

}  // namespace file_rules::file_calls
