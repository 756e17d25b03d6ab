#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "file_calls.h"
#include "file_system.h"
#include "shown_text.h"
#include "unfinished_files.h"

namespace file_rules {

namespace {

using file_calls::close_fd;
using file_calls::write_some;

[[noreturn]] void fail(const char* what, const std::string& path, const std::string& reason) {
    throw ReplaceError(std::string("Cannot ") + what + " " + shown_path(path) + ": " + reason);
}
[[noreturn]] void fail(const char* what, const std::string& path, int error) {
    fail(what, path, std::string(std::strerror(error)));
}

#if defined(_WIN32)

int sync_fd(int fd) {
    return ::_commit(fd);
}
void remove_file(const std::string& name) {
    ::_unlink(name.c_str());
}
void sync_directory_of(const std::string&) {}  // MoveFileExA's write-through has done it (the 9x family: nothing to do)

// A read-only PTEST.LOG is kept: the operator or an administrator made it so.
// Its attributes are those of a new file either way.
int check_replaceable(const std::string& path) {
    const file_system::Kind kind = file_system::kind_of(path);
    if (kind == file_system::Kind::missing || kind == file_system::Kind::unknown) return -1;
    if (kind == file_system::Kind::directory) fail("replace", path, EISDIR);
    if (kind != file_system::Kind::regular) fail("replace", path, "not a regular file");
    if (::_access(path.c_str(), 2) != 0) fail("replace", path, errno);
    return -1;
}
void keep_mode(int, int) {}

#else

int sync_fd(int fd) {
    return ::fsync(fd);
}
void remove_file(const std::string& name) {
    ::unlink(name.c_str());
}
// Makes the rename itself durable. A file system that cannot sync a directory
// has nothing more to do, so this is best effort.
void sync_directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0 ? "/"
                                         : path.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The log is replaced by a new file, which the directory's write permission
// alone allows; a PTEST.LOG that the user may not write (made read-only to
// keep it) is refused all the same, as writing it in place would be. Only a
// regular file is replaced: a link, FIFO, device or directory at the name is
// refused, so that no device node (/dev/null, say, for a program run as
// root) ever becomes a regular file. Answers the old file's permission bits,
// for the new file to keep; -1 when there is no file yet.
int check_replaceable(const std::string& path) {
    struct stat old {};
    // None yet, or none to be seen: the new file's creation tells why.
    if (::lstat(path.c_str(), &old) != 0) return -1;
    if (S_ISLNK(old.st_mode)) fail("replace", path, "it is a symbolic link (give the file itself)");
    if (S_ISDIR(old.st_mode)) fail("replace", path, EISDIR);
    if (!S_ISREG(old.st_mode)) fail("replace", path, "not a regular file");
    if (::access(path.c_str(), W_OK) != 0) fail("replace", path, errno);
    return static_cast<int>(old.st_mode & 07777);
}
void keep_mode(int fd, int mode) {
    // Best effort: the file is complete either way, and a failure here would
    // only leave it with the mode of a new file.
    if (mode >= 0) (void)::fchmod(fd, static_cast<mode_t>(mode));
}

#endif

// The new file `from` in the place of `to` (file_system::replace: one step,
// but for the 9x family of Windows); `from` goes when that fails.
void replace(const std::string& from, const std::string& to) {
    std::string reason;
    if (!file_system::replace(from, to, reason)) {
        remove_file(from);
        fail("replace", to, reason);
    }
}

// A new file beside `path` (file_calls::create_beside), held as unfinished
// in `slot`; fails with the reason when none can be made.
int create_temporary(const std::string& path, std::string& name, int& slot) {
    const int fd = file_calls::create_beside(path, name, slot);
    if (fd < 0) fail("create", path, errno);
    return fd;
}

// Forgets the unfinished file when the step that made it ends, however it
// ends (renamed, or removed on the way out).
struct HeldTemporary {
    int slot = -1;
    ~HeldTemporary() { forget_unfinished(slot); }
};

}  // namespace

void replace_whole(const std::string& path, const std::string& text, bool (*interrupted)()) {
    // The whole text goes into a new file beside `path`, which then replaces
    // `path` in one step: after a crash or a power loss there is the old file
    // or the new one, never part of one. Binary: the text's line ends are
    // written as they are on every platform.
    const int old_mode = check_replaceable(path);

    std::string name;
    HeldTemporary held;
    const int fd = create_temporary(path, name, held.slot);
    keep_mode(fd, old_mode);

    std::size_t done = 0;
    while (done < text.size()) {
        errno = 0;
        const long n = write_some(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            const int error = n < 0 && errno ? errno : ENOSPC;
            close_fd(fd);  // its own failure adds nothing to the report
            remove_file(name);
            fail("write", path, error);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must be on the disk before the name points at it.
    if (sync_fd(fd) != 0) {
        const int error = errno;
        close_fd(fd);
        remove_file(name);
        fail("write", path, error);
    }
    if (close_fd(fd) != 0) {
        const int error = errno;
        remove_file(name);
        fail("close", path, error);
    }
    // A signal that came while the file was written ends the program: the
    // new file goes, and the old one stays.
    if (interrupted && interrupted()) {
        remove_file(name);
        fail("write", path, std::string("interrupted"));
    }
    // Once more, just before the rename: a device or link put at the name
    // while the file was written is refused too.
    try {
        check_replaceable(path);
    } catch (const ReplaceError&) {
        remove_file(name);
        throw;
    }
    replace(name, path);
    sync_directory_of(path);
}

void check_replace(const std::string& path) {
    check_replaceable(path);
    std::string name;
    HeldTemporary held;
    const int fd = create_temporary(path, name, held.slot);
    close_fd(fd);
    remove_file(name);
}

}  // namespace file_rules
