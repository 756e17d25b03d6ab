// A record file: JSON Lines appended by every program of a station (its
// windows, its headless runs, its history), one record a line, each record
// under the writers' lock with its identity (record_identity.h) and the
// station's next number (record_sequence.h).
#pragma once

#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>

namespace pelko_tstr {

// A record that could not be written or a record file that cannot be used;
// what() names the file and the system's reason.
class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends `line` to the record file at `path`.
//
// The writers' lock (file_rules::OutputFile::lock) that another program
// holds is waited for at most report_lock_wait_ms(); the wait is told once
// on `notices` ("waiting for FILE, locked by another program"; standard
// error without one) and ends early, failing the record, when `interrupted`
// answers true (a signal asks the program to end).
//
// A record (a JSON object with a "station") gets its identity first, under
// the same lock: "id", a new random id, and "seq", the station's next number
// in FILE.seq, taken before the write, so that a record lost to a failed
// write leaves a gap. Other lines go as given. Throws ReportError.
//
// With `to_outbox` (a station that sends its records to the line database),
// the record as written also goes to FILE.outbox (record_outbox.h) under the
// same lock. Answers "" or why the outbox could not take it (the record is
// in FILE all the same, and `--upload FILE` sends it).
std::string append_record_line(const std::string& path, const std::string& line, std::ostream* notices,
                               const std::function<bool()>& interrupted, bool to_outbox = false);

// Opens (creating) the file as append_record_line would, writing nothing, so
// that an unusable file is told before the first START. Throws ReportError.
void check_report_file(const std::string& path);

// How long a record waits for another program's lock: 10 s, or the
// milliseconds in PELKO_TSTR_LOCK_WAIT_MS (1 to 600000; for the tests,
// which need not wait 10 s to see the limit).
int report_lock_wait_ms();

}  // namespace pelko_tstr
