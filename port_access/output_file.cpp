#include "output_file.h"

#include "file_calls.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zeb_io {

namespace {

using file_calls::close_fd;
using file_calls::write_some;

#if defined(_WIN32)
bool cut_to(int fd, long long size) { return ::_chsize_s(fd, size) == 0; }
bool seek_to(int fd, long long offset) { return ::_lseeki64(fd, offset, SEEK_SET) == offset; }
long long file_size(int fd) {
    struct _stat64 st;
    return ::_fstat64(fd, &st) == 0 ? st.st_size : -1;
}
bool read_byte_at(int fd, long long offset, char* byte) {
    return seek_to(fd, offset) && ::_read(fd, byte, 1) == 1;
}
#else
bool cut_to(int fd, long long size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }
bool seek_to(int fd, long long offset) { return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset; }
long long file_size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
bool read_byte_at(int fd, long long offset, char* byte) {
    return ::pread(fd, byte, 1, static_cast<off_t>(offset)) == 1;
}
#endif

}  // namespace

std::string shown_path(const std::string& path) {
    constexpr std::size_t kShown = 60;
    if (path.size() <= kShown) return path;
    return path.substr(0, kShown / 2) + "..." + path.substr(path.size() - kShown / 2);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close_fd(fd_);
}

bool OutputFile::fail(const char* what, int error) {
    return fail(what, std::strerror(error ? error : EIO));
}

bool OutputFile::fail(const char* what, const std::string& reason) {
    reason_ = reason;
    error_ = std::string("cannot ") + what + " " + shown_path(path_) + ": " + reason;
    return false;
}

bool OutputFile::fail_open(int error) {
    if (fd_ >= 0) close_fd(fd_);
    fd_ = -1;
    return fail("open", error);
}

bool OutputFile::open(const std::string& path, Mode mode) {
    if (fd_ >= 0) close();
    path_ = path;
    error_.clear();
    reason_.clear();
    const bool append = mode != Mode::emptied;
#if defined(_WIN32)
    const int flags = (mode == Mode::records ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_BINARY |
                      (append ? _O_APPEND : _O_TRUNC);
    fd_ = _open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd_ < 0) return fail_open(errno);
#else
    // O_NOFOLLOW: a symbolic link at the name fails with ELOOP. O_NONBLOCK:
    // opening a FIFO without a reader fails at once instead of hanging; the
    // type check below then refuses FIFOs and devices that did open.
    const int flags = (mode == Mode::records ? O_RDWR : O_WRONLY) | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                      O_NOCTTY | (append ? O_APPEND : 0);
    do {
        fd_ = ::open(path.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        const int error = errno;
        if (error == ELOOP) return fail("open", "it is a symbolic link (give the file itself)");
        // A FIFO without a reader answers ENXIO to a non-blocking open.
        if (error == ENXIO) return fail("open", "not a regular file");
        return fail_open(error);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail_open(errno);
    if (!S_ISREG(st.st_mode)) {
        close_fd(fd_);
        fd_ = -1;
        return fail("open", "not a regular file");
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
    size_ = append ? file_size(fd_) : 0;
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
        if (size_ >= 0) size_ += n;
    }
    return true;
}

bool OutputFile::write_lines(const char* data, std::size_t size) {
    const long long before = size_;
    if (write_all(data, size)) return true;
    // What reached the file beyond its last whole line goes again.
    if (before >= 0 && size_ > before) {
        std::size_t whole = static_cast<std::size_t>(size_ - before);
        while (whole > 0 && data[whole - 1] != '\n') --whole;
        if (cut_to(fd_, before + static_cast<long long>(whole))) size_ = before + static_cast<long long>(whole);
    }
    return false;
}

bool OutputFile::write_once(const char* data, std::size_t size) {
    if (fd_ < 0) return fail("write", EBADF);
    errno = 0;
    const long n = write_some(fd_, data, size);
    if (n < 0) return fail("write", errno);
    // A short write on a regular file means the disk, a quota or the file
    // size limit is reached; the system tells no reason for it.
    if (static_cast<std::size_t>(n) != size) {
        return fail("write", "only " + std::to_string(n) + " of " + std::to_string(size) +
                                 " bytes written (disk full or file size limit reached)");
    }
    return true;
}

bool OutputFile::ends_in_newline() {
    if (fd_ < 0) return false;
    const long long size = file_size(fd_);
    if (size == 0) return true;
    char last = 0;
    return size > 0 && read_byte_at(fd_, size - 1, &last) && last == '\n';
}

bool OutputFile::lock() {
    if (fd_ < 0) return fail("lock", EBADF);
#if defined(_WIN32)
    // LockFile, which every Windows version has, does not wait: it is asked
    // again until the other writer's record is in. The whole range, also
    // beyond the end, where that record goes.
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
    for (int attempt = 0; !::LockFile(handle, 0, 0, 0xFFFFFFFF, 0); ++attempt) {
        if (::GetLastError() != ERROR_LOCK_VIOLATION || attempt == 10000)
            return fail("lock", "error " + std::to_string(::GetLastError()));
        ::Sleep(1);
    }
#else
    int result;
    do {
        result = ::flock(fd_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return fail("lock", errno);
#endif
    return true;
}

bool OutputFile::start_over() {
    if (fd_ < 0) return fail("empty", EBADF);
    if (!cut_to(fd_, 0) || !seek_to(fd_, 0)) return fail("empty", errno);
    size_ = 0;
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
