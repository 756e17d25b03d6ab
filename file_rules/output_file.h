// Output files that the program writes beside its work (the trace, the
// waveform, the report, the window's image): opened so that a symbolic link at the name is
// refused rather than followed, and a FIFO or device there is refused rather
// than waited on; only a regular file is written, and it is emptied (when
// asked) only once it is known to be one. Every step answers the system's
// reason when it fails, naming the file by shown_path().
//
// While open, each file's identity (device and inode) is held; a file that
// opens as one already held by another open output of this process is
// refused, whatever name led to it (a directory swapped for a link between
// two opens of the report, say).
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

#include "shown_text.h"

namespace file_rules {

// How a writer waits for the lock of a record file that another program
// holds: never for ever, and never deaf to the operator.
struct LockWait {
    int limit_ms = 10000;  // then the lock fails with the reason
    // Polled while waiting; true ends the wait (a signal asked the program
    // to end). Unset: never.
    std::function<bool()> interrupted;
    // Told once, with the file's name, when the file is found locked.
    std::function<void(const std::string& path)> waiting;
};

class OutputFile {
public:
    enum class Mode {
        emptied,   // written from its start; an existing file is emptied
        appended,  // every write goes to the end
        records,   // appended, and readable, so that ends_in_newline() can tell
        // Written to a new file beside the target, which replaces the target
        // only at commit(); a link, FIFO or device at the name is refused,
        // and an existing file the user may not write is kept. Until then
        // the target stays as it was, and a file never committed is removed.
        // (On Windows, where an open file cannot be renamed: as emptied.)
        replaced,
    };

    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens `path`, creating it when missing. Answers false and sets error()
    // when it cannot.
    bool open(const std::string& path, Mode mode);
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Writes all of `size` bytes, as many system writes as it takes.
    bool write_all(const char* data, std::size_t size);
    // Writes all of `size` bytes, which end on a line end; when the file
    // takes only part of them, it is cut back to its last whole line.
    bool write_lines(const char* data, std::size_t size);
    // One system write that must take all of `size` bytes: on an append-only
    // file a record is then either whole or, at worst, a partial last line.
    bool write_once(const char* data, std::size_t size);
    // True when the file is empty or ends in a newline (Mode::records only);
    // false when its last line is partial or the byte cannot be read.
    bool ends_in_newline();
    // Takes the writers' exclusive lock, which every program appending
    // records takes around its check of the last line and its write;
    // released by close(). Mode::records only.
    //
    // POSIX: the lock is on a file of its own beside the records, FILE.lock,
    // made when missing and readable only by those who may write FILE (a
    // lock on FILE itself could be taken by anyone who may read it, since
    // flock needs no more than an open file, and would stop every writer).
    // A link, FIFO or device at that name is refused. When the folder takes
    // no new file and there is no FILE.lock yet, FILE itself is locked.
    // Windows: a LockFile range on FILE, asked again until it is free.
    //
    // A lock held by another program is waited for as `wait` says: told once,
    // then given up after its limit or when it tells of an interruption.
    bool lock(const LockWait& wait = {});
    // Empties the file and writes from its start again (Mode::emptied;
    // Mode::replaced before commit()). A Mode::replaced file already put in
    // place starts a new file beside it instead, which replaces it at the
    // next commit(): what is in place stays there until the new one is whole.
    bool start_over();
    // Appends `line` (Mode::records) in one write, on a line of its own: when
    // the file ends in a partial line (a full disk cut a record short), a
    // line end goes first. Takes the file's lock first (see lock()): other
    // processes appending to the file wait until close(), so that two
    // writers never both add that line end.
    bool append_record(const std::string& line, const LockWait& wait = {});
    // Mode::replaced: puts the new file in the target's place (the file
    // stays open for more writes). True when done now or before.
    bool commit();
    // Closes the file; a failing close is reported like a failing write. A
    // Mode::replaced file that was never committed is removed.
    bool close();

    // "cannot write FILE: reason" for the last failed step, and its reason
    // alone ("No space left on device").
    const std::string& error() const { return error_; }
    const std::string& reason() const { return reason_; }

private:
    bool fail(const char* what, int error);
    bool fail(const char* what, const std::string& reason);
    bool fail_open(int error);

    bool open_replacement(const std::string& path);
    void remove_replacement();
    bool hold_identity();
    void release_identity();
    bool open_lock_file();
    void release_lock();

    int fd_ = -1;
    int lock_fd_ = -1;     // POSIX: FILE.lock while the lock is held on it
    bool locked_ = false;  // lock() went through
    long long size_ = 0;  // the file's size after the last write that went through
    std::string path_;
    std::string replacement_;  // Mode::replaced: the new file until commit()
    bool replacing_ = false;   // opened as Mode::replaced (where that is not emptied)
    int unfinished_slot_ = -1;  // its hold_unfinished() slot
    std::string error_;
    std::string reason_;
};

}  // namespace file_rules
