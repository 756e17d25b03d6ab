#include "trace.h"

#include "file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zeb_io {

namespace {

using file_calls::close_fd;
using file_calls::write_some;

// The few file calls of the tracer, on both platforms.
#if defined(_WIN32)
int open_append(const char* path) {
    return ::_open(path, _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long long regular_file_size(int fd) {
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return st.st_size;
}
bool cut_to(int fd, long long size) {
    return ::_chsize_s(fd, size) == 0;
}
#else
int open_append(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
long long regular_file_size(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}
bool cut_to(int fd, long long size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}
#endif

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

TracingBackend::TracingBackend(std::unique_ptr<PortBackend> inner, const std::string& path)
    : ForwardingBackend(std::move(inner)), path_(path), fd_(open_append(path.c_str())) {
    if (fd_ < 0) throw PortError("cannot open trace file " + path + ": " + std::strerror(errno));
    file_size_ = regular_file_size(fd_);
}

TracingBackend::~TracingBackend() {
    flush_lines();
    close_file();
}

void TracingBackend::record(char kind, std::uint16_t port, std::uint8_t value) {
    if (!tracing_) return;
    if (used_ + kLineBytes > sizeof buffer_ && !write_out()) {
        failure_reported_ = true;  // by the exception, to whoever ends the run
        throw PortError(failure_);
    }
    char* p = buffer_ + used_;
    p[0] = kind;
    p[1] = ' ';
    p[2] = kHex[(port >> 12) & 0xF];
    p[3] = kHex[(port >> 8) & 0xF];
    p[4] = kHex[(port >> 4) & 0xF];
    p[5] = kHex[port & 0xF];
    p[6] = ' ';
    p[7] = kHex[value >> 4];
    p[8] = kHex[value & 0xF];
    p[9] = '\n';
    used_ += kLineBytes;
}

std::uint8_t TracingBackend::read(std::uint16_t port) {
    const std::uint8_t value = inner_->read(port);
    record('R', port, value);
    return value;
}

void TracingBackend::write(std::uint16_t port, std::uint8_t value) {
    // Recorded before the access, so that a write the back-end refuses still
    // shows as the last line of the trace; a trace that cannot be written
    // stops the run before the access.
    record('W', port, value);
    inner_->write(port, value);
}

bool TracingBackend::write_out() {
    std::size_t done = 0;
    while (done < used_) {
        const long n = write_some(fd_, buffer_ + done, used_ - done);
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // Whatever reached the file beyond its last whole line goes again.
            if (file_size_ >= 0) {
                std::size_t whole = done - done % kLineBytes;
                cut_to(fd_, file_size_ + static_cast<long long>(whole));
            }
            used_ = 0;
            fail("write", error);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (file_size_ >= 0) file_size_ += static_cast<long long>(used_);
    used_ = 0;
    return true;
}

bool TracingBackend::flush_lines() {
    if (!tracing_) return failure_.empty();
    return used_ == 0 || write_out();
}

void TracingBackend::flush() {
    inner_->flush();
    if (flush_lines()) return;
    failure_reported_ = true;
    throw PortError(failure_);
}

void TracingBackend::fail(const char* what, int error) {
    tracing_ = false;
    if (failure_.empty())
        failure_ = std::string("Cannot ") + what + " the trace file " + path_ + ": " +
                   std::strerror(error) + "; tracing has stopped";
}

void TracingBackend::close_file() {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    tracing_ = false;
    if (close_fd(fd) != 0) fail("close", errno);
}

void TracingBackend::close() {
    inner_->close();
    flush_lines();
    close_file();
}

}  // namespace zeb_io
