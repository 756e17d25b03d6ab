// Whether a record file can take the next START's record: the file opens
// for append, and its file system has room for a record and a margin. Asked
// before each START that keeps a record, so that a START whose record would
// be lost (a full disk, a file made read-only or replaced by a folder) does
// not run at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pelko_tstr {

// What a record needs at the least: a START's record is 1.5 to 2 KB (the
// transcript, the scans and the findings); 4 KB leaves room for a longer
// transcript typed into the window. A larger record written earlier in the
// same program run raises it.
inline constexpr std::uint64_t kRecordSizeGuess = 4 * 1024;
// Kept free beyond the record: the file system's own blocks for the
// append, the station's counter (FILE.seq) and its lock file, and the
// other programs of the station, which a record should not leave without
// a byte.
inline constexpr std::uint64_t kRecordRoomMargin = 64 * 1024;

// The bytes this program may still write on the file system that holds
// `path` (an existing file or folder): on POSIX systems statvfs's blocks
// available to unprivileged users (all free blocks for root); on Windows
// the free bytes for this user (GetDiskFreeSpaceExA where the system has
// it, else GetDiskFreeSpaceA's clusters).
struct FreeSpace {
    bool known = false;
    std::uint64_t bytes = 0;
    std::string error;  // when !known: why, naming the call and the system's reason
};
FreeSpace free_space_at(const std::string& path);

// For the tests: answers in place of the file system (an empty function:
// the file system again).
void set_free_space_source(std::function<FreeSpace(const std::string& path)> source);

// "" when a record of `record_bytes` (at least kRecordSizeGuess) can be
// appended to the record file at `path`, else the reason:
//   "cannot open FILE: REASON" (as a record's write would fail to open it),
//   "no room for a record on the file system of FILE (N KB free, M KB needed)".
// A file system that does not tell its free space is not held against the
// record: the write itself then says what happened.
std::string record_room_problem(const std::string& path, std::uint64_t record_bytes);

// The two Windows calls' arguments for `path`, worked out as plain text so
// that every build tests them. The folder that holds the file, with its
// trailing backslash ("C:\\data\\", "\\\\server\\share\\dir\\"; "" for a
// name in the current folder): GetDiskFreeSpaceExA accepts any folder.
// The root of its drive or share ("C:\\", "\\\\server\\share\\"; "" for the
// current drive): GetDiskFreeSpaceA takes only a root, and Windows 95 and
// 98 want its trailing backslash.
std::string windows_folder_of(const std::string& path);
std::string windows_root_of(const std::string& path);

}  // namespace pelko_tstr
