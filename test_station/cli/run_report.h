// The machine-readable report: one JSON object per START, appended to a file
// as one line (JSON Lines), so that a day of tests accumulates in one file
// and a partial last line, the only damage an interrupted write can leave, is
// easy to detect.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "loopback.h"
#include "record_file.h"
#include "start_outcome.h"
#include "window_services.h"

namespace pelko_tstr {


// What stays the same for every START of one program run.
struct ReportSource {
    std::string version;
    std::string host;
    std::string backend;   // the port back-end's name ("sim", "ppdev", ...)
    bool simulated = false;
    std::string scenario;  // with simulated
    std::string unit;      // the unit tested; empty: none given
    std::string station;   // the station; empty: the host
    std::string operator_name;  // empty: none given
    std::string step;           // --step; empty: step_of() chooses
    bool repeated = false;      // --repeat or --until-fail: the same unit again and again
};

// The test step a START's record names: --step when given, else "burn-in"
// for a repeated run of a unit, "test" for a unit, "self-check" without one
// (the station checking itself on its own loopback).
std::string step_of(const ReportSource& source);

// The fields every report object opens with: the time, the program and its
// version, the host, the unit (null when none was given), the station (the
// host when none was given), the operator (or null), the back-end and,
// simulated, the scenario.
void put_report_source(nlohmann::ordered_json& j, const ReportSource& source, std::time_t time);

// The failure analysis's finding, when it has one.
struct ReportDiagnosis {
    std::string kind;
    std::vector<std::string> lines;
};

// One START as the window showed it and the run record holds it.
struct StartFacts {
    std::time_t time = 0;  // when the START ended
    int start = 1;         // its number in this program run, from 1
    int planned = 1;       // STARTs asked for (0: as many as the operator presses)
    std::string pass, fail;  // the count fields' texts
    bool boxes[5] = {};      // indexed by pelko_tstr_m::Box
    std::vector<std::string> transcript;
    long long duration_ms = -1;  // how long the START ran; below 0: not known, not written
};

// The report line (JSON text and '\n'). Bytes that are not UTF-8 in a text
// (the transcript is editable, file names are anything) are written as U+FFFD
// instead of failing the report.
std::string report_line(const ReportSource& source, const StartFacts& facts, const pelko_tstr_m::RunRecord& record,
                        const StartOutcome& outcome, const std::optional<ReportDiagnosis>& diagnosis);

// append_record_line (record_file.h) with Ctrl-C (SIGINT, SIGTERM, SIGHUP)
// and the operator's stop ending a wait for another program's lock. With a
// line database (set_line_database), the record then goes to the file's
// outbox too, and what waits there is sent; records that still wait are
// told on `notices` (standard error without) as
// "pelko_tstr: 3 records wait for the line database: connection refused".
// Whether they could be sent never changes the record's or the run's outcome.
void append_report_line(const std::string& path, const std::string& line, std::ostream* notices = nullptr);

// The line database's connection (--database; empty: none) for the records
// appended from now on.
void set_line_database(const std::string& conninfo);
// Sends what waits in the outbox of `path` (at the program's start) and
// tells what still waits on `err`. Nothing without a line database.
void send_waiting_records(const std::string& path, std::ostream& err);
// What the last record's sending left waiting ("" when nothing waits, or no
// line database): the window shows it in its transcript.
std::string line_database_notice();

// The window's way of sending, which must not hold its thread while a server
// does not answer: the record appended as append_report_line does, and put
// into the outbox with a line database, but nothing sent. Answers why the
// record is not in the outbox ("" when it is, or without a line database);
// send_outbox then takes that answer. Throws ReportError as
// append_report_line does.
std::string append_report_line_unsent(const std::string& path, const std::string& line);
// The line database's connection set by set_line_database ("" for none).
std::string line_database_conninfo();
// Sends what waits in the outbox of `path` to `conninfo` and answers what
// still waits, as the transcript shows it ("" when nothing does), with the
// note on a record that is not in the outbox (`outbox_problem`). Reads and
// writes no settings of this program run: any thread may call it.
std::string send_outbox(const std::string& path, const std::string& conninfo, const std::string& outbox_problem);

// What sends an outbox: answers line_database::Waiting's notice ("" when
// nothing waits). Tests replace the line database by a sender of their own
// (a slow one, say); empty restores it. Set while no send runs.
using OutboxSender = std::function<std::string(const std::string& path, const std::string& conninfo)>;
void set_outbox_sender(OutboxSender sender);

// The steps the surveying and playing commands share: the report file
// checked before any register access, that it opens and has room for a
// record (false after telling why on `err`; `refused` names what is not
// done for want of room), and their one record appended at the end (false
// after telling why).
bool report_file_usable(const std::string& path, std::ostream& err, const char* refused);
bool append_report_or_tell(const std::string& path, const std::string& line, std::ostream& err);

// A record's JSON object (its keys in the order written) as one line of the
// file: dump() without indent escapes control characters and never writes a
// raw newline inside it.
std::string json_line(const nlohmann::ordered_json& record);

// ISO 8601 local time with its offset from UTC: "2026-12-15T09:42:00+01:00".
std::string iso8601_local(std::time_t time);
// The machine's name, or "unknown".
std::string host_name();

}  // namespace pelko_tstr
