// Sending a station's records to the line database: what waits in a record
// file's outbox (after each record, at the program's start), and whole files
// (--upload FILE... --database CONNINFO).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace line_database {

struct Waiting {
    std::size_t sent = 0;     // records sent now (new or already there)
    std::size_t waiting = 0;  // records still in the outbox
    std::string reason;       // why they wait ("connection refused")
    bool unknown = false;     // the outbox could not be read: how many wait is not known
    // "3 records wait for the line database: connection refused", or ""
    // when none waits.
    std::string notice() const;
};

// Sends what waits in RECORDS.outbox and takes out what landed. Never
// throws; a database that cannot be reached leaves the outbox as it was.
Waiting send_waiting(const std::string& records_path, const std::string& conninfo);

// --upload: every record line of `files`, read by the program itself (a NUL
// byte, a line "\." or a raw 0x1E never swallows a record), stored once by
// its id. Lines that hold no record are told as FILE:LINE: reason and left
// out; a record the server refuses is told with its file and line, and the
// rest are sent all the same. Lines of a file's outbox that landed are taken
// out of it. Answers the exit status: 0 when every record is in the
// database, 1 otherwise.
int run_upload(const std::vector<std::string>& files, const std::string& conninfo, std::ostream& out,
               std::ostream& err);

}  // namespace line_database
