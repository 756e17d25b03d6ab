// One record line as the line database stores it: the typed columns, decided
// by the same reader as --summary (records.h), so that the database and the
// summary agree on which lines are START records and what they hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace line_database {

struct RecordRow {
    std::string id;        // the record's "id"; a line without one: "line:" and 32 hex digits of its hash
    bool is_start = false;
    std::optional<long long> seq;
    std::optional<std::string> station, unit, operator_name, step;
    long long utc = 0;     // seconds since 1970 (START records)
    std::string local_time, day;  // "time" as written, its date
    int speed = 0;
    bool clean = false;
    bool simulated = false;     // a START of the simulator, as --summary counts it apart
    std::string kind, cause;
    std::optional<std::string> diagnosis_kind;
    bool station_fault = false;
    std::optional<long long> duration_ms;
    std::vector<double> scans;  // the iterations' scan_ms, in order
    std::string source;         // the file, as shown in messages
    std::uint64_t line_no = 0;
    std::string json;           // the line as written
};

// The row of one line (without its line end), or std::nullopt with `reason`
// when the line holds no record the database can keep (not JSON, not an
// object): the reason --summary gives for it.
std::optional<RecordRow> record_row(std::string_view line, const std::string& source, std::uint64_t line_no,
                                    std::string& reason);

// The id given to a record that has none: "line:" and 128 bits of a hash of
// its text, so that the same line sent again is the same record.
std::string line_id(std::string_view line);

}  // namespace line_database
