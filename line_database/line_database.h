// The line database (PostgreSQL, packaging/sql/pelko_records.sql) as the
// stations and --upload reach it: libpq stays inside this file's .cpp, so
// that the rest of the program never sees it. Builds without libpq (the
// Windows ones) answer every call with kNotBuilt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "record_row.h"

namespace line_database {

// True where the program was built with the PostgreSQL client library.
bool available();
inline constexpr const char* kNotBuilt =
    "this build has no PostgreSQL client: --database and --upload need the Linux program";

// Why `conninfo` (a libpq connection string "host=... dbname=..." or a URI
// "postgresql://...") is refused, or "" when it may be used. One that holds a
// password is refused: other users of the machine see a program's command
// line; the password belongs in ~/.pgpass, PGPASSFILE or a service file.
std::string conninfo_problem(const std::string& conninfo);

struct SendResult {
    std::size_t stored = 0;   // new records
    std::size_t already = 0;  // records the database had (same id): no change
    // Records the server refused one by one (a constraint, a trigger, an
    // encoding), each with its index in the rows sent and the server's reason.
    std::vector<std::pair<std::size_t, std::string>> refused;
    // Rows not sent at all: the connection failed or was lost, the table
    // refused the writer; `problem` says why ("connection refused").
    std::size_t unsent = 0;
    std::string problem;
    // Of the rows, those now in the database (stored or already there).
    std::vector<bool> landed;
};

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects; false with problem() when it cannot. A connection string
    // without a connect_timeout gets 5 s, so that a station whose network
    // is gone waits no longer than that.
    bool connect(const std::string& conninfo);
    const std::string& problem() const { return problem_; }

    // Stores the rows, each once by its id, in batches of one transaction
    // each; a batch the server refuses is sent again record by record, so
    // that one refused record never keeps the others out. A batch whose
    // answer does not come within 30 s ends the connection: the rest are
    // unsent ("no answer from the line database in 30 s").
    SendResult send(const std::vector<RecordRow>& rows);

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string problem_;
};

// The server's message made short and safe to show: its first line, no
// control characters, and never a password.
std::string short_reason(const std::string& message);

}  // namespace line_database
