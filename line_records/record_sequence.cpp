#include "record_sequence.h"

#include "file_calls.h"
#include "file_system.h"
#include "shown_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pelko_tstr {

namespace {

constexpr std::size_t kDigits = 20;
constexpr std::size_t kMostBytes = 1 << 20;  // more is no counter file of ours

#if defined(_WIN32)
int open_counter(const std::string& name, bool create) {
    return ::_open(name.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT | (create ? _O_CREAT : 0), _S_IREAD | _S_IWRITE);
}
long read_at(int fd, char* data, std::size_t size, long long at) {
    if (::_lseeki64(fd, at, SEEK_SET) < 0) return -1;
    return ::_read(fd, data, static_cast<unsigned>(size));
}
bool write_at(int fd, const char* data, std::size_t size, long long at) {
    if (::_lseeki64(fd, at, SEEK_SET) < 0) return false;
    return ::_write(fd, data, static_cast<unsigned>(size)) == static_cast<int>(size);
}
bool sync(int fd) { return ::_commit(fd) == 0; }
#else
int open_counter(const std::string& name, bool create) {
    // Writable by the classes that may write the records (a station's group).
    struct stat records {};
    const std::string records_name = name.substr(0, name.size() - 4);
    const mode_t mode = ::stat(records_name.c_str(), &records) == 0 ? (records.st_mode & 0666) | 0600 : 0644;
    int fd;
    do {
        // O_NONBLOCK: a FIFO at the name opens at once, to be refused below.
        fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0),
                    mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
long read_at(int fd, char* data, std::size_t size, long long at) {
    long n;
    do {
        n = static_cast<long>(::pread(fd, data, size, static_cast<off_t>(at)));
    } while (n < 0 && errno == EINTR);
    return n;
}
bool write_at(int fd, const char* data, std::size_t size, long long at) {
    long n;
    do {
        n = static_cast<long>(::pwrite(fd, data, size, static_cast<off_t>(at)));
    } while (n < 0 && errno == EINTR);
    return n == static_cast<long>(size);
}
bool sync(int fd) { return ::fdatasync(fd) == 0 || errno == EINVAL; }
#endif

struct Found {
    bool ok = true;
    std::string problem;
    long long number_at = -1;  // where the station's digits are; -1: no line yet
    std::uint64_t value = 0;
    long long size = 0;
};

// Reads the counter file and finds the station's line.
Found find_station(int fd, const std::string& name, const std::string& station) {
    Found f;
    std::string text;
    char buffer[8192];
    for (;;) {
        const long n = read_at(fd, buffer, sizeof buffer, static_cast<long long>(text.size()));
        if (n < 0) return {false, std::string("cannot read ") + file_rules::shown_path(name) + ": " + std::strerror(errno)};
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMostBytes) return {false, file_rules::shown_path(name) + " is too large for a record counter"};
    }
    f.size = static_cast<long long>(text.size());
    std::size_t at = 0, line = 0;
    while (at < text.size()) {
        ++line;
        const std::size_t end = text.find('\n', at);
        const std::size_t tab = text.find('\t', at);
        if (end == std::string::npos || tab == std::string::npos || tab > end || end - tab - 1 != kDigits)
            return {false, file_rules::shown_path(name) + " line " + std::to_string(line) + " is not a station and its number"};
        std::uint64_t value = 0;
        for (std::size_t i = tab + 1; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return {false, file_rules::shown_path(name) + " line " + std::to_string(line) + " is not a station and its number"};
            value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        }
        if (text.compare(at, tab - at, station) == 0 && tab - at == station.size()) {
            f.number_at = static_cast<long long>(tab + 1);
            f.value = value;
        }
        at = end + 1;
    }
    return f;
}

std::string digits_of(std::uint64_t value) {
    char text[kDigits + 1];
    std::snprintf(text, sizeof text, "%020llu", static_cast<unsigned long long>(value));
    return std::string(text, kDigits);
}

bool regular(int fd) { return file_rules::file_system::is_regular_fd(fd); }

}  // namespace

SequenceStep next_record_number(const std::string& records_path, const std::string& station) {
    SequenceStep step;
    const std::string name = records_path + ".seq";
    const std::string cannot = "cannot write " + file_rules::shown_path(name) + ": ";
    const int fd = open_counter(name, true);
    if (fd < 0) {
        const int error = errno;
        // A folder that takes no new file: the records go unnumbered, as the
        // lock then falls back to the records file itself.
        if (error == EACCES || error == EPERM || error == EROFS) {
            const int existing = open_counter(name, false);
            if (existing >= 0) file_rules::file_calls::close_fd(existing);
            else if (errno == ENOENT) {
                step.ok = true;
                return step;
            }
        }
#if !defined(_WIN32)
        if (error == ELOOP) {
            step.error = cannot + "it is a symbolic link";
            return step;
        }
#endif
        step.error = cannot + std::strerror(error);
        return step;
    }
    struct Closer {
        int fd;
        ~Closer() { file_rules::file_calls::close_fd(fd); }
    } closer{fd};
    if (!regular(fd)) {
        step.error = cannot + "not a regular file";
        return step;
    }
    const Found found = find_station(fd, name, station);
    if (!found.ok) {
        step.error = found.problem;
        return step;
    }
    const std::uint64_t value = found.value + 1;
    errno = 0;
    bool written;
    if (found.number_at >= 0) {
        const std::string digits = digits_of(value);
        written = write_at(fd, digits.data(), digits.size(), found.number_at);
    } else {
        const std::string line = station + '\t' + digits_of(value) + '\n';
        written = write_at(fd, line.data(), line.size(), found.size);
        const int error = errno;
        // A line cut short would make the counter unreadable: it goes again.
        if (!written) (void)file_rules::file_system::cut_to(fd, static_cast<long long>(found.size));
        errno = error;
    }
    if (!written || !sync(fd)) {
        step.error = cannot + std::strerror(errno ? errno : EIO);
        return step;
    }
    step.ok = step.numbered = true;
    step.value = value;
    return step;
}

std::uint64_t current_record_number(const std::string& records_path, const std::string& station) {
    const std::string name = records_path + ".seq";
    const int fd = open_counter(name, false);
    if (fd < 0) return 0;
    const Found found = find_station(fd, name, station);
    file_rules::file_calls::close_fd(fd);
    return found.ok ? found.value : 0;
}

}  // namespace pelko_tstr
