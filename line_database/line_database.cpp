#include "line_database.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(PELKO_WITH_LIBPQ)
#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#endif

namespace line_database {

std::string short_reason(const std::string& message) {
    std::string first = message.substr(0, message.find('\n'));
    // libpq's "connection to server on socket ... failed: " names the
    // place; the reason after it is what the operator acts on.
    if (const std::size_t at = first.rfind("failed: "); at != std::string::npos) {
        const bool connecting = first.rfind("connection to server", 0) == 0;
        first = first.substr(at + 8);
        if (connecting && first.find("password") == std::string::npos && first.find("FATAL") == std::string::npos)
            first = "cannot connect (" + first + ")";
    }
    if (first.rfind("ERROR:  ", 0) == 0) first = first.substr(8);
    if (first.rfind("FATAL:  ", 0) == 0) first = first.substr(8);
    std::string out;
    for (unsigned char c : first) out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out.empty() ? "no reason given" : out;
}

#if !defined(PELKO_WITH_LIBPQ)

bool available() { return false; }
std::string conninfo_problem(const std::string&) { return kNotBuilt; }
struct Connection::State {};
Connection::Connection() = default;
Connection::~Connection() = default;
bool Connection::connect(const std::string&) {
    problem_ = kNotBuilt;
    return false;
}
SendResult Connection::send(const std::vector<RecordRow>& rows) {
    SendResult r;
    r.unsent = rows.size();
    r.problem = kNotBuilt;
    r.landed.assign(rows.size(), false);
    return r;
}

#else

bool available() { return true; }

std::string conninfo_problem(const std::string& conninfo) {
    if (conninfo.empty()) return "--database needs a connection string or URI (e.g. \"host=db1 dbname=pelko_line\")";
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (!options) {
        // libpq's message may quote the text; it is told by its kind only.
        std::string why = error ? short_reason(error) : "out of memory";
        if (error) PQfreemem(error);
        if (why.find("password") != std::string::npos || why.find('@') != std::string::npos)
            why = "it does not read as a connection string or URI";
        return "--database: " + why;
    }
    std::string problem;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val)
            problem = "--database holds a password, which other users of this machine can read on the command "
                      "line: give it in ~/.pgpass (or the file PGPASSFILE names, or a service file) instead";
    PQconninfoFree(options);
    return problem;
}

struct Connection::State {
    PGconn* conn = nullptr;
    ~State() {
        if (conn) PQfinish(conn);
    }
};

Connection::Connection() : state_(std::make_unique<State>()) {}
Connection::~Connection() = default;

bool Connection::connect(const std::string& conninfo) {
    problem_.clear();
    if (const std::string why = conninfo_problem(conninfo); !why.empty()) {
        problem_ = why;
        return false;
    }
    // The connection string as given, with defaults for what it does not
    // say: a time limit, and the program's name for the server's lists.
    const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"5", "pelko_tstr", conninfo.c_str(), nullptr};
    state_->conn = PQconnectdbParams(keys, values, 1);
    if (!state_->conn) {
        problem_ = "out of memory";
        return false;
    }
    if (PQstatus(state_->conn) != CONNECTION_OK) {
        problem_ = short_reason(PQerrorMessage(state_->conn));
        return false;
    }
    PQsetNoticeProcessor(state_->conn, [](void*, const char*) {}, nullptr);
    // Statements are sent and answered without blocking, within a deadline
    // (exec_within).
    if (PQsetnonblocking(state_->conn, 1) != 0) {
        problem_ = short_reason(PQerrorMessage(state_->conn));
        return false;
    }
    return true;
}

namespace {

// An element of a PostgreSQL array literal: quoted, with '"' and '\' escaped.
void element(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

struct Arrays {
    static constexpr int kColumns = 21;
    std::string column[kColumns];
    std::string scan_ids, scan_iterations, scan_ms;
    bool first = true, first_scan = true;

    void add(const RecordRow& r) {
        const char* sep = first ? "" : ",";
        first = false;
        auto text = [&](int c, const std::optional<std::string>& v) {
            column[c] += sep;
            if (v) element(column[c], *v);
            else column[c] += "NULL";
        };
        auto plain = [&](int c, const std::string& v) {
            column[c] += sep;
            column[c] += v;
        };
        const bool s = r.is_start;
        const std::optional<std::string> none;
        text(0, r.id);
        plain(1, s ? "t" : "f");
        plain(2, r.seq ? std::to_string(*r.seq) : "NULL");
        text(3, r.station);
        text(4, r.unit);
        text(5, r.operator_name);
        text(6, r.step);
        plain(7, s ? std::to_string(r.utc) : "NULL");
        text(8, s ? std::optional<std::string>(r.local_time) : none);
        text(9, s ? std::optional<std::string>(r.day) : none);
        plain(10, s ? std::to_string(r.speed) : "NULL");
        plain(11, s ? (r.clean ? "t" : "f") : "NULL");
        text(12, s ? std::optional<std::string>(r.kind) : none);
        text(13, r.diagnosis_kind);
        text(14, s ? std::optional<std::string>(r.cause) : none);
        plain(15, s ? (r.station_fault ? "t" : "f") : "NULL");
        plain(16, r.duration_ms ? std::to_string(*r.duration_ms) : "NULL");
        text(17, r.source);
        plain(18, std::to_string(r.line_no));
        text(19, r.json);
        plain(20, s ? (r.simulated ? "t" : "f") : "NULL");
        for (std::size_t i = 0; i < r.scans.size(); ++i) {
            const char* ssep = first_scan ? "" : ",";
            first_scan = false;
            scan_ids += ssep;
            element(scan_ids, r.id);
            scan_iterations += ssep + std::to_string(i + 1);
            const double v = r.scans[i];
            char number[40];
            if (std::isnan(v)) std::snprintf(number, sizeof number, "NaN");
            else if (std::isinf(v)) std::snprintf(number, sizeof number, v > 0 ? "Infinity" : "-Infinity");
            else std::snprintf(number, sizeof number, "%.17g", v);
            scan_ms += ssep;
            scan_ms += number;
        }
    }
};

// One statement stores a batch: the records that are new (by id), in the
// order given, and the scan times of those alone; it answers their ids.
const char* const kStore = R"SQL(
with incoming as (
    select * from unnest($1::text[], $2::boolean[], $3::bigint[], $4::text[], $5::text[], $6::text[], $7::text[],
                         $8::bigint[], $9::text[], $10::date[], $11::smallint[], $12::boolean[], $13::text[],
                         $14::text[], $15::text[], $16::boolean[], $17::bigint[], $18::text[], $19::bigint[],
                         $20::text[], $21::boolean[])
        with ordinality as t(id, is_start, seq, station, unit, operator, step, utc, local_time, day, speed, clean,
                             kind, diagnosis_kind, cause, station_fault, duration_ms, source, line, json, simulated,
                             n)
), stored as (
    insert into pelko_records (id, is_start, seq, station, unit, operator, step, utc, local_time, day, speed, clean,
                               kind, diagnosis_kind, cause, station_fault, duration_ms, source, line, json, simulated)
    select id, is_start, seq, station, unit, operator, step, to_timestamp(utc), local_time, day, speed, clean,
           kind, diagnosis_kind, cause, station_fault, duration_ms, source, line, json, simulated
    from incoming order by n
    on conflict (id) do nothing
    returning rid, id, speed, station, day, minute, simulated
), scans as (
    insert into pelko_scans (rid, iteration, ms, speed, station, day, minute, simulated)
    select s.rid, x.iteration, x.ms, s.speed, s.station, s.day, s.minute, s.simulated
    from unnest($22::text[], $23::integer[], $24::double precision[]) as x(id, iteration, ms)
    join stored s using (id)
    where s.speed is not null
)
select id from stored
)SQL";

std::string seconds_text(int ms) {
    char text[32];
    if (ms % 1000 == 0) std::snprintf(text, sizeof text, "%d s", ms / 1000);
    else std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

// How long a statement may wait for the server's answer: a server that
// stops answering (its host hung, the network gone while the station's own
// side still takes the bytes) would otherwise hold the station until TCP
// gives up, many minutes later. The records then wait, and a statement
// the server did carry out is harmless to send again (by id).
// PELKO_TSTR_DATABASE_WAIT_MS shortens it for the tests.
int answer_wait_ms() {
    constexpr int kDefault = 30000, kMost = 600000;
    const char* text = std::getenv("PELKO_TSTR_DATABASE_WAIT_MS");
    if (!text || !*text) return kDefault;
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    return *end == '\0' && ms >= 1 && ms <= kMost ? static_cast<int>(ms) : kDefault;
}

// Sends the statement on a connection set not to block and takes its
// result, waiting at most `limit_ms` in all for the socket; null when the connection failed (PQerrorMessage says
// why) or, with `no_answer`, when the time ran out.
PGresult* exec_within(PGconn* conn, int count, const char* const* values, int limit_ms, bool& no_answer) {
    using Clock = std::chrono::steady_clock;
    no_answer = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    // Waits for the socket to become ready for `events`; false when it failed or the time ran out.
    auto wait = [&](short events) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                no_answer = true;
                return false;
            }
            pollfd p{PQsocket(conn), events, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
    };
    if (!PQsendQueryParams(conn, kStore, count, nullptr, values, nullptr, nullptr, 0)) return nullptr;
    // A large batch may not fit the socket at once: what is read meanwhile
    // is taken, so that the server is never blocked on its own answer.
    for (int left = PQflush(conn); left != 0; left = PQflush(conn)) {
        if (left < 0 || !wait(POLLIN | POLLOUT) || !PQconsumeInput(conn)) return nullptr;
    }
    PGresult* result = nullptr;
    for (;;) {
        while (PQisBusy(conn))
            if (!wait(POLLIN) || !PQconsumeInput(conn)) {
                PQclear(result);
                return nullptr;
            }
        PGresult* next = PQgetResult(conn);
        if (!next) return result;
        // One statement gives one result; an error after it is the one told.
        if (result) PQclear(result);
        result = next;
    }
}

}  // namespace

SendResult Connection::send(const std::vector<RecordRow>& rows) {
    SendResult result;
    result.landed.assign(rows.size(), false);
    PGconn* conn = state_->conn;
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        result.unsent = rows.size();
        result.problem = problem_.empty() ? "not connected" : problem_;
        return result;
    }
    const int wait_ms = answer_wait_ms();
    // Sends rows[from, to) as one statement; answers the server's error, or
    // "" after marking them landed.
    auto store = [&](std::size_t from, std::size_t to, bool& lost) -> std::string {
        Arrays a;
        for (std::size_t i = from; i < to; ++i) a.add(rows[i]);
        constexpr int kParams = Arrays::kColumns + 3;
        std::string wrapped[kParams];
        const char* values[kParams];
        for (int c = 0; c < Arrays::kColumns; ++c) wrapped[c] = "{" + a.column[c] + "}";
        wrapped[Arrays::kColumns] = "{" + a.scan_ids + "}";
        wrapped[Arrays::kColumns + 1] = "{" + a.scan_iterations + "}";
        wrapped[Arrays::kColumns + 2] = "{" + a.scan_ms + "}";
        for (int c = 0; c < kParams; ++c) values[c] = wrapped[c].c_str();
        bool no_answer = false;
        PGresult* res = exec_within(conn, kParams, values, wait_ms, no_answer);
        std::string error;
        if (!res) {
            // No answer, or a connection lost on the way: nothing more goes
            // over it, and the records wait.
            error = no_answer ? "no answer from the line database in " + seconds_text(wait_ms)
                              : short_reason(PQerrorMessage(conn));
            lost = true;
            PQfinish(conn);
            conn = state_->conn = nullptr;
            problem_ = error;
            return error;
        }
        if (PQresultStatus(res) == PGRES_TUPLES_OK) {
            const int n = PQntuples(res);
            result.stored += static_cast<std::size_t>(n);
            result.already += (to - from) - static_cast<std::size_t>(n);
            for (std::size_t i = from; i < to; ++i) result.landed[i] = true;
        } else {
            error = short_reason(PQresultErrorMessage(res));
            const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
            // A refusal of the writer or the table (no permission, no
            // table) or a lost connection holds for every record alike.
            const std::string code = state ? state : "";
            lost = PQstatus(conn) != CONNECTION_OK || code.rfind("42", 0) == 0 || code.rfind("08", 0) == 0 ||
                   code.rfind("57", 0) == 0 || code.rfind("53", 0) == 0 || code.empty();
        }
        PQclear(res);
        return error;
    };
    constexpr std::size_t kBatch = 1000;
    for (std::size_t from = 0; from < rows.size(); from += kBatch) {
        const std::size_t to = std::min(rows.size(), from + kBatch);
        bool lost = false;
        std::string error = store(from, to, lost);
        if (error.empty()) continue;
        if (!lost) {
            // One or more records the server refuses: each alone.
            for (std::size_t i = from; i < to && !lost; ++i) {
                const std::string why = store(i, i + 1, lost);
                if (!why.empty() && !lost) result.refused.emplace_back(i, why);
                if (lost) error = why;
            }
            if (!lost) continue;
        }
        result.problem = error;
        for (std::size_t i = from; i < rows.size(); ++i)
            if (!result.landed[i]) ++result.unsent;
        // Refused ones already told are not counted unsent twice.
        for (const auto& [index, why] : result.refused)
            if (index >= from && !result.landed[index]) --result.unsent;
        break;
    }
    return result;
}

#endif

}  // namespace line_database
