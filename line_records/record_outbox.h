// The records that wait for the line database: FILE.outbox beside a record
// file, one record line each, as written to FILE. A station that sends its
// records (--database) appends each record here in the same locked step that
// appends it to FILE; what the database has stored is taken out again, so
// that what remains is exactly what has not been sent yet. Every change is
// made under FILE's writers' lock (OutputFile::lock), so that two programs
// of a station never lose each other's lines; the sending itself runs
// without the lock (a slow network never holds up a START's record).
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "output_file.h"

namespace pelko_tstr {

// "FILE.outbox".
std::string outbox_path(const std::string& records_path);

struct OutboxLines {
    bool ok = false;
    std::string error;  // when !ok: the file and the system's reason
    std::vector<std::string> lines;  // without their line ends; empty lines left out
};

// Appends `line` (ending in '\n') to FILE.outbox; the caller holds FILE's
// lock. Answers "" or the reason it could not.
std::string outbox_append_locked(const std::string& records_path, const std::string& line);

// The lines waiting (none when there is no FILE.outbox), read under FILE's lock.
OutboxLines outbox_read(const std::string& records_path, const file_rules::LockWait& wait = {});

// Takes the lines in `sent` out of FILE.outbox, under FILE's lock, keeping
// every other line (those appended since they were read too). Answers "" or
// the reason it could not (the lines then stay and are sent again, which
// the database takes as no change).
std::string outbox_remove(const std::string& records_path, const std::unordered_set<std::string>& sent,
                          const file_rules::LockWait& wait = {});

}  // namespace pelko_tstr
