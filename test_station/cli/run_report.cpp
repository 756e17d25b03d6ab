#include "run_report.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "record_room.h"
#include "sending.h"
#include "shown_text.h"
#include "zeb_io.h"
#include "zuzadize.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace pelko_tstr {

using pelko_tstr_m::Box;
using pelko_tstr_m::PassRecord;
using pelko_tstr_m::RunRecord;
using json = nlohmann::ordered_json;

namespace {

json pass_json(const PassRecord& pass) {
    json j;
    j["scanned"] = pass.scanned;
    if (pass.scanned) {
        j["status"] = pass.status_after & 0x7F;
        j["mismatches"] = pass.mismatches;
    }
    return j;
}

std::string hex_base(std::uint16_t base) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%03X", static_cast<unsigned>(base));
    return text;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long days_from_civil(long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

long seconds_of(const std::tm& t) {
    return days_from_civil(t.tm_year + 1900L, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday)) *
               86400L +
           t.tm_hour * 3600L + t.tm_min * 60L + t.tm_sec;
}

}  // namespace

std::string iso8601_local(std::time_t time) {
    std::tm local{}, utc{};
#if defined(_WIN32)
    // msvcrt's localtime and gmtime keep their result per thread; the _s
    // forms are not in the C runtime of the older Windows.
    if (const std::tm* t = std::localtime(&time)) local = *t;
    if (const std::tm* t = std::gmtime(&time)) utc = *t;
#else
    localtime_r(&time, &local);
    gmtime_r(&time, &utc);
#endif
    // The offset from the two broken-down times: strftime's %z is not an
    // offset everywhere (some C libraries give the zone's name).
    const long offset = seconds_of(local) - seconds_of(utc);
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                  minutes / 60, minutes % 60);
    return text;
}

std::string host_name() {
    char name[256] = {};
#if defined(_WIN32)
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) return "unknown";
#else
    if (gethostname(name, sizeof name - 1) != 0) return "unknown";
#endif
    return name[0] ? name : "unknown";
}

std::string step_of(const ReportSource& source) {
    if (!source.step.empty()) return source.step;
    if (source.unit.empty()) return "self-check";
    return source.repeated ? "burn-in" : "test";
}

void put_report_source(json& j, const ReportSource& source, std::time_t time) {
    j["time"] = iso8601_local(time);
    j["program"] = "pelko_tstr";
    j["version"] = source.version;
    j["host"] = source.host;
    j["unit"] = source.unit.empty() ? json(nullptr) : json(source.unit);
    j["station"] = source.station.empty() ? source.host : source.station;
    j["operator"] = source.operator_name.empty() ? json(nullptr) : json(source.operator_name);
    j["backend"] = source.backend;
    j["simulated"] = source.simulated;
    if (source.simulated) j["scenario"] = source.scenario;
}

std::string report_line(const ReportSource& source, const StartFacts& facts, const RunRecord& record,
                        const StartOutcome& outcome, const std::optional<ReportDiagnosis>& diagnosis) {
    json j;
    put_report_source(j, source, facts.time);
    j["step"] = step_of(source);
    if (facts.duration_ms >= 0) j["duration_ms"] = facts.duration_ms;
    j["start"] = facts.start;
    if (facts.planned > 0) j["of"] = facts.planned;
    j["lpt"] = record.lpt_item + 1;
    j["port_number"] = record.port_number;
    j["base"] = hex_base(zuzadize::port_base(record.port_number));
    j["speed"] = record.speed_item;
    j["clean"] = outcome.clean;
    j["kind"] = outcome.kind;
    j["completed"] = outcome.completed;
    if (!outcome.error.empty()) j["error"] = outcome.error;
    j["stage"] = stage_name(record.stage);
    j["status_code"] = outcome.status_code;
    j["stopped_by_report"] = record.stopped_by_report;
    j["pending_status"] = outcome.pending_status;
    j["pass"] = facts.pass;
    j["fail"] = facts.fail;
    j["boxes"] = {{"epp_enabled", facts.boxes[static_cast<int>(Box::epp)]},
                  {"epp_bios", facts.boxes[static_cast<int>(Box::bios)]},
                  {"pelko_detected", facts.boxes[static_cast<int>(Box::connected)]},
                  {"fennock_detected", facts.boxes[static_cast<int>(Box::fennock)]},
                  {"smc_modified", facts.boxes[static_cast<int>(Box::smc)]}};
    json iterations = json::array();
    for (int i = 0; i < record.iterations && i < pelko_tstr_m::kIterations; ++i) {
        const pelko_tstr_m::IterationRecord& it = record.iteration[i];
        json k;
        k["iteration"] = i + 1;
        if (it.timed.scanned) k["scan_ms"] = it.scan_ms;
        k["timed"] = pass_json(it.timed);
        k["untimed"] = pass_json(it.untimed);
        iterations.push_back(std::move(k));
    }
    j["iterations"] = std::move(iterations);
    j["transcript"] = facts.transcript;
    if (diagnosis) j["diagnosis"] = {{"kind", diagnosis->kind}, {"lines", diagnosis->lines}};

    return json_line(j);
}

std::string json_line(const json& record) {
    std::string line = record.dump(-1, ' ', false, json::error_handler_t::replace);
    line += '\n';
    return line;
}

bool report_file_usable(const std::string& path, std::ostream& err, const char* refused) {
    try {
        check_report_file(path);
    } catch (const ReportError& e) {
        err << "pelko_tstr: " << e.what() << '\n' << std::flush;
        return false;
    }
    // Room for the record as well, as before a START: the work is not done
    // when what it found could not be kept.
    if (const std::string problem = record_room_problem(path, 0); !problem.empty()) {
        err << "pelko_tstr: " << refused << ": its record cannot be kept: " << problem << '\n' << std::flush;
        return false;
    }
    return true;
}

bool append_report_or_tell(const std::string& path, const std::string& line, std::ostream& err) {
    try {
        append_report_line(path, line);
        return true;
    } catch (const ReportError& e) {
        err << "pelko_tstr: " << e.what() << '\n';
        return false;
    }
}

namespace {

struct LineDatabase {
    std::string conninfo;
    std::string notice;
};

LineDatabase& line_database_settings() {
    static LineDatabase instance;
    return instance;
}

OutboxSender& outbox_sender() {
    static OutboxSender instance;
    return instance;
}

void tell_waiting(const std::string& path, std::ostream* notices, const std::string& outbox_problem) {
    LineDatabase& db = line_database_settings();
    db.notice = send_outbox(path, db.conninfo, outbox_problem);
    if (!db.notice.empty()) (notices ? *notices : std::cerr) << "pelko_tstr: " << db.notice << '\n' << std::flush;
}

}  // namespace

void set_line_database(const std::string& conninfo) {
    line_database_settings().conninfo = conninfo;
    line_database_settings().notice.clear();
}

std::string line_database_notice() { return line_database_settings().notice; }

std::string line_database_conninfo() { return line_database_settings().conninfo; }

void set_outbox_sender(OutboxSender sender) { outbox_sender() = std::move(sender); }

std::string send_outbox(const std::string& path, const std::string& conninfo, const std::string& outbox_problem) {
    const OutboxSender& sender = outbox_sender();
    std::string notice = sender ? sender(path, conninfo) : line_database::send_waiting(path, conninfo).notice();
    if (!outbox_problem.empty()) {
        const std::string note = "the record is not in the outbox (" + outbox_problem +
                                 "): pelko_tstr --upload " + file_rules::shown_path(path) + " sends it";
        notice = notice.empty() ? note : notice + "; " + note;
    }
    return notice;
}

std::string append_report_line_unsent(const std::string& path, const std::string& line) {
    return append_record_line(path, line, nullptr,
                              [] { return zeb_io::interrupt_signal.load(std::memory_order_relaxed) != 0; },
                              !line_database_settings().conninfo.empty());
}

void send_waiting_records(const std::string& path, std::ostream& err) {
    if (line_database_settings().conninfo.empty() || path.empty()) return;
    tell_waiting(path, &err, {});
}

void append_report_line(const std::string& path, const std::string& line, std::ostream* notices) {
    const bool sending = !line_database_settings().conninfo.empty();
    const std::string outbox_problem =
        append_record_line(path, line, notices,
                           [] { return zeb_io::interrupt_signal.load(std::memory_order_relaxed) != 0; }, sending);
    if (sending) tell_waiting(path, notices, outbox_problem);
}

}  // namespace pelko_tstr
