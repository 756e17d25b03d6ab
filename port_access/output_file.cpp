#include "output_file.h"

#include "file_calls.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zeb_io {

namespace {

using file_calls::close_fd;
using file_calls::write_some;

}  // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0) close_fd(fd_);
}

bool OutputFile::fail(const char* what, int error) {
    error_ = std::string("cannot ") + what + " " + path_ + ": " + std::strerror(error ? error : EIO);
    return false;
}

bool OutputFile::open(const std::string& path, bool append) {
    if (fd_ >= 0) close();
    path_ = path;
    error_.clear();
#if defined(_WIN32)
    const int flags = _O_WRONLY | _O_CREAT | _O_BINARY | (append ? _O_APPEND : _O_TRUNC);
    fd_ = _open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd_ < 0) return fail("open", errno);
#else
    // O_NOFOLLOW: a symbolic link at the name fails with ELOOP. O_NONBLOCK:
    // opening a FIFO without a reader fails at once instead of hanging; the
    // type check below then refuses FIFOs and devices that did open.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) {
        const int error = errno;
        if (error == ELOOP) {
            error_ = "cannot open " + path_ + ": it is a symbolic link (give the file itself)";
            return false;
        }
        return fail("open", error);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int error = errno;
        close_fd(fd_);
        fd_ = -1;
        return fail("open", error);
    }
    if (!S_ISREG(st.st_mode)) {
        close_fd(fd_);
        fd_ = -1;
        error_ = "cannot open " + path_ + ": not a regular file";
        return false;
    }
    // Emptied only now that it is known to be a regular file of our choosing.
    if (!append && ::ftruncate(fd_, 0) != 0) {
        const int error = errno;
        close_fd(fd_);
        fd_ = -1;
        return fail("empty", error);
    }
    const int status = ::fcntl(fd_, F_GETFL);
    if (status >= 0) ::fcntl(fd_, F_SETFL, status & ~O_NONBLOCK);
#endif
    return true;
}

bool OutputFile::write_all(const char* data, std::size_t size) {
    if (fd_ < 0) return fail("write", EBADF);
    while (size > 0) {
        errno = 0;
        const long n = write_some(fd_, data, size);
        if (n <= 0) return fail("write", n == 0 ? ENOSPC : errno);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::write_once(const char* data, std::size_t size) {
    if (fd_ < 0) return fail("write", EBADF);
    errno = 0;
    const long n = write_some(fd_, data, size);
    if (n < 0) return fail("write", errno);
    // A short write on a regular file means the disk, a quota or the file
    // size limit is reached; the system tells no reason for it.
    if (static_cast<std::size_t>(n) != size) {
        error_ = "cannot write " + path_ + ": only " + std::to_string(n) + " of " + std::to_string(size) +
                 " bytes written (disk full or file size limit reached)";
        return false;
    }
    return true;
}

bool OutputFile::close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    errno = 0;
    if (close_fd(fd) != 0) return fail("close", errno);
    return true;
}

}  // namespace zeb_io
