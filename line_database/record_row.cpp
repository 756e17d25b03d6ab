#include "record_row.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "line_summary.h"
#include "records.h"

namespace line_database {

namespace {

// Text columns cannot hold a NUL character; a record's "\u0000" is stored
// as U+FFFD there (the JSON beside keeps it as written).
std::string column_text(std::string text) {
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 3))
        text.replace(at, 1, "\xEF\xBF\xBD");
    return text;
}

std::optional<long long> whole(const nlohmann::json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<unsigned long long>() <= 9223372036854775807ull)
        return static_cast<long long>(it->get<unsigned long long>());
    if (it->is_number_integer()) return it->get<long long>();
    return std::nullopt;
}

std::optional<std::string> text(const nlohmann::json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return column_text(it->get<std::string>());
}

}  // namespace

std::string line_id(std::string_view line) {
    // Two 64-bit FNV-1a hashes with different offsets: an identity for
    // lines written before records had ids, not a protection against forgery.
    std::uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    for (unsigned char c : line) {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b ^ (c + 0x5bu)) * 0x100000001b3ull;
    }
    char hex[40];
    std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return "line:" + std::string(hex);
}

std::optional<RecordRow> record_row(std::string_view line, const std::string& source, std::uint64_t line_no,
                                    std::string& reason) {
    // The JSON reader ends its input at a NUL byte (a power loss pads a
    // file's tail with them): what follows one was never part of the record,
    // for --summary either, and a text column could not hold it.
    line = line.substr(0, line.find('\0'));
    pelko_summary::Records records;
    pelko_summary::Start start;
    std::vector<double> scans;
    std::string id;
    reason = pelko_summary::parse_start(line, records, start, scans, &id);
    RecordRow row;
    row.source = source;
    row.line_no = line_no;
    row.json = std::string(line);
    // Every record that is a JSON object is kept; a START record's columns
    // are the reader's, the others' only what names the record.
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_object()) {
        if (reason.empty() || reason == "other") reason = "not a JSON object";
        return std::nullopt;
    }
    if (reason.empty()) {
        const pelko_summary::Names& names = records.names;
        row.is_start = true;
        row.station = column_text(names.text(start.station));
        if (start.unit != pelko_summary::kNoUnit) row.unit = column_text(names.text(start.unit));
        if (start.operator_name != pelko_summary::kNoUnit) row.operator_name = column_text(names.text(start.operator_name));
        row.step = column_text(names.text(start.step));
        row.utc = start.utc;
        row.day = names.text(start.day);
        row.speed = start.speed;
        row.clean = start.clean;
        row.simulated = start.simulated;
        row.kind = column_text(names.text(start.kind));
        row.cause = column_text(names.text(start.cause));
        if (start.diagnosed) row.diagnosis_kind = row.cause;
        row.station_fault = pelko_summary::station_fault(names.text(start.cause), names.text(start.kind));
        if (start.seq) row.seq = static_cast<long long>(start.seq);
        row.scans = std::move(scans);
        row.local_time = column_text(parsed.value("time", std::string()));
        row.duration_ms = whole(parsed, "duration_ms");
    } else {
        // A record of another kind (a survey's) or one the reader does not
        // take as a START: stored, and counted apart.
        row.station = text(parsed, "station");
        if (!row.station) row.station = text(parsed, "host");
        const std::optional<long long> seq = whole(parsed, "seq");
        if (seq && *seq >= 1) row.seq = seq;
        if (const auto it = parsed.find("id"); it != parsed.end() && it->is_string()) id = it->get<std::string>();
        else id.clear();
    }
    row.id = id.empty() ? line_id(line) : column_text(id);
    return row;
}

}  // namespace line_database
