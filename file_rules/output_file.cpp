#include "output_file.h"

#include "file_calls.h"
#include "file_system.h"
#include "shown_text.h"
#include "system_message.h"
#include "unfinished_files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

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

namespace file_rules {

namespace {

using file_calls::close_fd;
using file_calls::write_some;

using file_system::cut_to;
long long file_size(int fd) { return file_system::size_of_fd(fd); }

#if defined(_WIN32)
bool seek_to(int fd, long long offset) { return ::_lseeki64(fd, offset, SEEK_SET) == offset; }
bool read_byte_at(int fd, long long offset, char* byte) {
    return seek_to(fd, offset) && ::_read(fd, byte, 1) == 1;
}
#else
bool seek_to(int fd, long long offset) { return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset; }
bool read_byte_at(int fd, long long offset, char* byte) {
    return ::pread(fd, byte, 1, static_cast<off_t>(offset)) == 1;
}
#endif

#if !defined(_WIN32)
// The identities of the output files open in this process.
struct HeldFile {
    const void* owner;
    dev_t device;
    ino_t inode;
};
std::mutex held_mutex;
std::vector<HeldFile> held_files;

bool held_by_another(const void* owner, const struct stat& st) {
    for (const HeldFile& h : held_files)
        if (h.owner != owner && h.device == st.st_dev && h.inode == st.st_ino) return true;
    return false;
}
#endif

constexpr const char* kSameFile = "it is the same file as another output of this run";

}  // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0) close_fd(fd_);
    release_lock();
    release_identity();
    remove_replacement();
}

bool OutputFile::hold_identity() {
#if !defined(_WIN32)
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail_open(errno);
    std::lock_guard<std::mutex> lock(held_mutex);
    if (held_by_another(this, st)) {
        close_fd(fd_);
        fd_ = -1;
        return fail("open", kSameFile);
    }
    held_files.push_back({this, st.st_dev, st.st_ino});
#endif
    return true;
}

void OutputFile::release_identity() {
#if !defined(_WIN32)
    std::lock_guard<std::mutex> lock(held_mutex);
    std::erase_if(held_files, [this](const HeldFile& h) { return h.owner == this; });
#endif
}

void OutputFile::remove_replacement() {
    forget_unfinished(unfinished_slot_);
    unfinished_slot_ = -1;
    if (replacement_.empty()) return;
#if defined(_WIN32)
    ::_unlink(replacement_.c_str());
#else
    ::unlink(replacement_.c_str());
#endif
    replacement_.clear();
}

bool OutputFile::open_replacement(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return false;
#else
    int old_mode = -1;
    struct stat old {};
    if (::lstat(path.c_str(), &old) == 0) {
        if (S_ISLNK(old.st_mode)) return fail("open", "it is a symbolic link (give the file itself)");
        if (!S_ISREG(old.st_mode)) return fail("open", "not a regular file");
        // A file made read-only to keep it is kept, as writing it in place would.
        if (::access(path.c_str(), W_OK) != 0) return fail("open", errno);
        {
            std::lock_guard<std::mutex> lock(held_mutex);
            if (held_by_another(this, old)) return fail("open", kSameFile);
        }
        old_mode = static_cast<int>(old.st_mode & 07777);
    } else if (errno != ENOENT) {
        return fail("open", errno);
    }
    // A new file beside the target, held as unfinished from before it
    // exists: a second signal's abrupt exit removes it.
    std::string name;
    fd_ = file_calls::create_beside(path, name, unfinished_slot_);
    if (fd_ >= 0) replacement_ = name;
    if (fd_ < 0) return fail("open", errno);
    if (old_mode >= 0) (void)::fchmod(fd_, static_cast<mode_t>(old_mode));
    if (!hold_identity()) {
        remove_replacement();
        return false;
    }
    size_ = 0;
    return true;
#endif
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
    replacing_ = false;
    error_.clear();
    reason_.clear();
#if defined(_WIN32)
    if (mode == Mode::replaced) mode = Mode::emptied;
#else
    replacing_ = mode == Mode::replaced;
    if (replacing_) return open_replacement(path);
#endif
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
    if (!hold_identity()) return false;
    // Emptied only now that it is known to be a regular file of our choosing.
    if (!append && ::ftruncate(fd_, 0) != 0) {
        const int error = errno;
        close_fd(fd_);
        fd_ = -1;
        release_identity();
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

namespace {

// "10 s", "0.3 s": the limit of a lock's wait, as a message tells it.
std::string seconds_text(int ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

}  // namespace

void OutputFile::release_lock() {
    if (lock_fd_ >= 0) close_fd(lock_fd_);  // closing it lets the lock go
    lock_fd_ = -1;
    locked_ = false;
}

bool OutputFile::open_lock_file() {
#if defined(_WIN32)
    return true;
#else
    struct stat records {};
    if (::fstat(fd_, &records) != 0) return fail("lock", errno);
    // Readable (flock needs no more) by exactly the classes that may write
    // the records; a reader of the records cannot open it.
    const mode_t writers = records.st_mode & 0222;
    const mode_t mode = writers ? (writers | writers << 1) : 0600;
    const std::string name = path_ + ".lock";
    int fd = -1;
    bool created = false;
    int error = 0;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::open(name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            created = true;
            break;
        }
        error = errno;
        if (error == EINTR) continue;
        if (error != EEXIST) {
            // A folder that takes no new file (no write permission, a
            // read-only mount): FILE itself is locked, as before there was a
            // lock file.
            if (error == EACCES || error == EPERM || error == EROFS) return true;
            break;
        }
        // O_NONBLOCK: a FIFO at the name opens at once, to be refused below.
        fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        error = errno;
        if (fd < 0 && error != ENOENT && error != EINTR) break;  // ENOENT: removed meanwhile, made again
    }
    if (fd < 0) {
        if (error == ELOOP) return fail("lock", "its lock file " + shown_path(name) + " is a symbolic link");
        return fail("lock", "cannot open its lock file " + shown_path(name) + ": " + std::strerror(error));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close_fd(fd);
        return fail("lock", "its lock file " + shown_path(name) + " is not a regular file");
    }
    if (created) {
        // Best effort: the umask may have taken the group's bits, and the
        // group that writes the records should open it too.
        (void)::fchmod(fd, mode);
        if (st.st_gid != records.st_gid) (void)::fchown(fd, static_cast<uid_t>(-1), records.st_gid);
    }
    lock_fd_ = fd;
    return true;
#endif
}

bool OutputFile::lock(const LockWait& wait) {
    if (fd_ < 0) return fail("lock", EBADF);
    if (locked_) return true;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait.limit_ms);
    bool told = false;
    // Asked without waiting, again and again: a blocking wait could neither
    // end at the limit nor hear the interrupt.
    auto wait_a_while = [&]() -> bool {
        if (!told) {
            told = true;
            if (wait.waiting) wait.waiting(path_);
        }
        if (wait.interrupted && wait.interrupted())
            return fail("lock", "interrupted while another program held its lock");
        if (Clock::now() >= deadline)
            return fail("lock", "another program held its lock for " + seconds_text(wait.limit_ms));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
    };
#if defined(_WIN32)
    // LockFile, which every Windows version has, does not wait: it is asked
    // again until the other writer's record is in. The whole range, also
    // beyond the end, where that record goes.
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
    while (!::LockFile(handle, 0, 0, 0xFFFFFFFF, 0)) {
        if (const DWORD error = ::GetLastError(); error != ERROR_LOCK_VIOLATION)
            return fail("lock", windows_error_text(error));
        if (!wait_a_while()) return false;
    }
#else
    if (!open_lock_file()) return false;
    const int target = lock_fd_ >= 0 ? lock_fd_ : fd_;
    while (::flock(target, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            const int error = errno;
            release_lock();
            return fail("lock", error);
        }
        if (!wait_a_while()) {
            release_lock();
            return false;
        }
    }
#endif
    locked_ = true;
    return true;
}

bool OutputFile::start_over() {
    if (fd_ < 0) return fail("empty", EBADF);
    if (replacing_ && replacement_.empty()) {
        // The committed file stays; the new one goes beside it.
        const int fd = fd_;
        fd_ = -1;
        release_identity();
        close_fd(fd);
        return open_replacement(path_);
    }
    if (!cut_to(fd_, 0) || !seek_to(fd_, 0)) return fail("empty", errno);
    size_ = 0;
    return true;
}

bool OutputFile::append_record(const std::string& line, const LockWait& wait) {
    // The lock is held from the check of the last line to close(): other
    // writers see the record whole, and never both add the missing line end.
    if (!lock(wait)) return false;
    const std::string record = ends_in_newline() ? line : "\n" + line;
    return write_once(record.data(), record.size());
}

bool OutputFile::commit() {
    if (replacement_.empty()) return true;
#if !defined(_WIN32)
    // The data is on the disk before the name points at it.
    if (fd_ >= 0 && ::fsync(fd_) != 0 && errno != EINVAL) return fail("write", errno);
    if (::rename(replacement_.c_str(), path_.c_str()) != 0) return fail("replace", errno);
#endif
    replacement_.clear();
    forget_unfinished(unfinished_slot_);
    unfinished_slot_ = -1;
    return true;
}

bool OutputFile::close() {
    if (fd_ < 0) {
        remove_replacement();
        return true;
    }
    const int fd = fd_;
    fd_ = -1;
    release_identity();
    errno = 0;
    const bool closed = close_fd(fd) == 0;
    const int error = errno;
    release_lock();  // once the records are closed
    remove_replacement();
    if (!closed) return fail("close", error);
    return true;
}

}  // namespace file_rules
