// Files replaced as a whole (the results log, the summary page): the whole
// text goes into a new file beside the target, synced and closed, and then
// takes the target's name in one step, so that after a crash, a full disk or
// a power loss there is the old file or the new one, never part of one.
//
// Only a regular file is replaced: a link, FIFO, device node or directory at
// the name is refused and left as it is (checked before the write and again
// just before the rename), so that no device, not even for a program run as
// root, ever becomes a regular file. A file the user may not write (made
// read-only to keep it) is kept and the write refused; a replaced file keeps
// the old one's permission bits. The new file is held as unfinished until it
// is renamed or removed, so that a second signal's abrupt exit takes it away.
#pragma once

#include <stdexcept>
#include <string>

namespace file_rules {

// "Cannot WHAT FILE: reason" (the file's name escaped, as shown_path does).
class ReplaceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces `path` by a file of `text`, as it is (binary). When `interrupted`
// is given and answers true once the new file is written, the new file is
// removed instead ("Cannot write FILE: interrupted"). Throws ReplaceError.
void replace_whole(const std::string& path, const std::string& text, bool (*interrupted)() = nullptr);

// Whether replace_whole(path, ...) could replace `path` now: the file may be
// replaced, and a new file can be made beside it (which is removed again).
// Throws ReplaceError as replace_whole would.
void check_replace(const std::string& path);

}  // namespace file_rules
