// A station's record counter: the number of the last record each station
// appended to a record file, kept beside it in FILE.seq, so that a reader can
// tell a lost record (a gap in a station's numbers) from one never made.
//
// One line per station, "NAME<TAB>NUMBER\n" with the number in 20 digits, so
// that a step rewrites those 20 bytes in place: the file never grows or
// shrinks for an existing station, and a full disk cannot cut it short.
//
// The number is taken before the record is written: a record whose write then
// fails (a full disk, a crash) leaves its number unused, and the gap tells of
// it. The caller holds the writers' lock of FILE (OutputFile::lock), which
// makes the read, the step and the write one step for every writer.
#pragma once

#include <cstdint>
#include <string>

namespace pelko_tstr {

struct SequenceStep {
    bool ok = false;
    // False when the folder takes no new file and FILE.seq does not exist:
    // the record then goes without a number (ok is true).
    bool numbered = false;
    std::uint64_t value = 0;  // the station's new number, from 1
    std::string error;        // when !ok: "cannot write FILE.seq: reason"
};

// The next number of `station` for the record file `records_path`, stepped
// and kept (written through to the disk) before it is answered. A link, FIFO
// or device at FILE.seq is refused; a line that does not read as a name and
// 20 digits is refused with its line number, and the record then fails
// rather than reuse a number.
SequenceStep next_record_number(const std::string& records_path, const std::string& station);

// The same counter's current value, 0 when the station has none (for tests
// and tools: no lock, no change).
std::uint64_t current_record_number(const std::string& records_path, const std::string& station);

}  // namespace pelko_tstr
