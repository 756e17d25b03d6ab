// --summary: which lines of hostile files are read and how they are told,
// the yields, the percentiles, the page's escaping and its replacement.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "line_summary.h"
#include "records.h"
#include "whole_file.h"
#include "summary_command.h"
#include "shown_text.h"
#include "summary_html.h"
#include "temp_dir.h"

namespace {

using namespace pelko_summary;

std::string record(const std::string& unit, const std::string& station, const std::string& time, bool clean,
                   const std::string& kind = "", int speed = 0, const std::string& scans = "[]") {
    return "{\"time\":\"" + time + "\",\"host\":\"h\",\"station\":\"" + station + "\"," +
           (unit.empty() ? std::string("\"unit\":null,") : "\"unit\":\"" + unit + "\",") +
           "\"speed\":" + std::to_string(speed) + ",\"clean\":" + (clean ? "true" : "false") + ",\"kind\":\"" +
           (clean ? "clean" : kind) + "\",\"iterations\":" + scans + ",\"transcript\":[\"Loopback test\"]}";
}

const std::string kGood = record("U1", "st1", "2026-12-15T09:00:00+01:00", true) + "\n";

struct HostileCase {
    const char* name;
    std::string text;
    std::size_t starts, bad, other;
    const char* told;  // part of the message on the error stream ("" : nothing told)
};

std::string binary_line() {
    std::string s = "{\"time\":";
    for (int c = 0; c < 256; ++c)
        if (c != '\n') s += static_cast<char>(c);
    return s + "\n";
}

std::vector<HostileCase> hostile_cases() {
    const std::string big_garbage(1000000, 'x');
    const std::string big_valid = "{\"pad\":\"" + std::string(kMaxLineBytes, 'a') + "\"}";
    return {
        {"empty_file", "", 0, 0, 0, ""},
        {"blank_lines", "\n\n  \n", 0, 0, 0, ""},
        {"good_lines_with_crlf", kGood + record("U2", "st1", "2026-12-15T09:01:00+01:00", false, "wrong bytes") + "\r\n",
         2, 0, 0, ""},
        {"truncated_last_line", kGood + kGood.substr(0, 60), 1, 1, 0, ":2: cut short"},
        {"truncated_middle_line", kGood.substr(0, 60) + "\n" + kGood, 1, 1, 0, ":1: cut short"},
        {"clean_is_a_string", R"({"time":"2026-12-15T09:00:00+01:00","host":"h","speed":0,"clean":"yes","kind":"clean"})" "\n" + kGood,
         1, 1, 0, ":1: \"clean\" is a string, not true or false"},
        {"speed_out_of_range", R"({"time":"2026-12-15T09:00:00+01:00","host":"h","speed":8,"clean":true,"kind":"clean"})" "\n",
         0, 1, 0, "\"speed\" is not an integer 0 to 7"},
        {"speed_a_fraction", R"({"time":"2026-12-15T09:00:00+01:00","host":"h","speed":2.5,"clean":true,"kind":"clean"})" "\n",
         0, 1, 0, "\"speed\" is not an integer 0 to 7"},
        {"unit_a_number", R"({"time":"2026-12-15T09:00:00+01:00","host":"h","unit":7,"speed":0,"clean":true,"kind":"clean"})" "\n",
         0, 1, 0, "\"unit\" is a number, not a string or null"},
        {"unit_empty", R"({"time":"2026-12-15T09:00:00+01:00","host":"h","unit":"","speed":0,"clean":true,"kind":"clean"})" "\n",
         0, 1, 0, "\"unit\" is empty"},
        {"no_day_31_in_february", R"({"time":"2026-02-30T09:00:00+01:00","host":"h","speed":0,"clean":true,"kind":"clean"})" "\n",
         0, 1, 0, "\"time\" is not a date and time"},
        {"iterations_an_object", R"({"time":"2026-12-15T09:00:00+01:00","host":"h","speed":0,"clean":true,"kind":"clean","iterations":{}})" "\n",
         0, 1, 0, "\"iterations\" is an object, not an array"},
        {"scan_ms_a_string", R"({"time":"2026-12-15T09:00:00+01:00","host":"h","speed":0,"clean":true,"kind":"clean","iterations":[{"scan_ms":"3"}]})" "\n",
         0, 1, 0, "\"scan_ms\" is a string, not a number"},
        {"no_station_nor_host", R"({"time":"2026-12-15T09:00:00+01:00","speed":0,"clean":true,"kind":"clean"})" "\n",
         0, 1, 0, "no \"station\" nor \"host\""},
        {"array_not_object", "[1,2]\n" + kGood, 1, 1, 0, ":1: not a JSON object but an array"},
        {"number_not_object", "42\n", 0, 1, 0, "not a JSON object but a number"},
        {"chain_survey_record", R"({"time":"2026-12-15T09:00:00+01:00","survey":"chain","speed":0,"passed":true,"kind":"chain"})" "\n" + kGood,
         1, 0, 1, ""},
        {"one_megabyte_of_garbage", big_garbage + "\n" + kGood, 1, 1, 0, ":1: not JSON (syntax error at byte 1)"},
        {"line_over_the_limit", big_valid + "\n" + kGood, 1, 1, 0, ":1: longer than 1048576 bytes"},
        {"binary_bytes", binary_line() + kGood, 1, 1, 0, ":1: not JSON"},
        {"invalid_utf8_in_a_string", "{\"time\":\"2026-12-15T09:00:00+01:00\",\"host\":\"\xff\xfe\",\"speed\":0,\"clean\":true,\"kind\":\"clean\"}\n",
         0, 1, 0, ":1: not JSON"},
        {"nul_bytes_only", std::string(100, '\0') + "\n" + kGood, 1, 1, 0, ":1: not JSON"},
        {"seq_a_fraction", R"({"time":"2026-12-15T09:00:00+01:00","host":"h","speed":0,"clean":true,"kind":"clean","seq":1.5})" "\n",
         0, 1, 0, "\"seq\" is not a whole number from 1"},
        {"seq_zero", R"({"time":"2026-12-15T09:00:00+01:00","host":"h","speed":0,"clean":true,"kind":"clean","seq":0})" "\n",
         0, 1, 0, "\"seq\" is not a whole number from 1"},
        {"step_empty", R"({"time":"2026-12-15T09:00:00+01:00","host":"h","speed":0,"clean":true,"kind":"clean","step":""})" "\n",
         0, 1, 0, "\"step\" is empty"},
        {"operator_a_number", R"({"time":"2026-12-15T09:00:00+01:00","host":"h","speed":0,"clean":true,"kind":"clean","operator":3})" "\n",
         0, 1, 0, "\"operator\" is a number, not a string or null"},
        {"id_an_object", R"({"time":"2026-12-15T09:00:00+01:00","host":"h","speed":0,"clean":true,"kind":"clean","id":{}})" "\n",
         0, 1, 0, "\"id\" is an object, not a string"},
        {"duplicate_key_last_wins", R"({"time":"2026-12-15T09:00:00+01:00","host":"h","speed":0,"clean":false,"clean":true,"kind":"clean"})" "\n",
         1, 0, 0, ""},
    };
}

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, CountsWhatWasReadAndTellsTheRestPrintably) {
    const HostileCase& c = GetParam();
    std::istringstream in(c.text);
    std::ostringstream err;
    Records records;
    EXPECT_TRUE(read_records(in, "f.jsonl", records, Complaints{&err, 20}));
    EXPECT_EQ(records.starts.size(), c.starts);
    EXPECT_EQ(records.bad_lines, c.bad);
    EXPECT_EQ(records.other_records, c.other);
    const std::string told = err.str();
    if (*c.told) EXPECT_NE(told.find(c.told), std::string::npos) << told;
    else EXPECT_EQ(told, "");
    for (char ch : told) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << "unprintable byte told";
    EXPECT_LT(told.size(), 500u) << "a message quotes the line";
}

INSTANTIATE_TEST_SUITE_P(Lines, HostileInput, ::testing::ValuesIn(hostile_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines as the program writes them are read by a scanner of plain JSON, all
// others by the JSON parser: either way a START's values are the ones the
// parser gives the line as a whole (numbers of every form, bit for bit; the
// last of a key given twice; texts with escapes and other scripts).
TEST(ReadingStarts, EveryFormOfARecordGivesTheParsersValues) {
    const std::string head = R"({"time":"2026-12-15T09:00:00+01:00","host":"h","speed":3,"clean":false,"kind":"wrong bytes",)";
    const std::vector<std::string> lines = {
        head + R"("unit":"PK-1","station":"ST1","seq":7,"step":"burn-in","operator":"op1","simulated":true,"id":"0123456789abcdef0123456789abcdef","iterations":[{"scan_ms":5},{"scan_ms":5.25},{"scan_ms":-0},{"scan_ms":-0.0},{"scan_ms":0.1e1},{"scan_ms":1E-2},{"scan_ms":-12.5e+1},{"scan_ms":123456789012345678},{"scan_ms":1.7976931348623157e308},{"scan_ms":4.9e-324}]})",
        " \t{ \"time\" : \"2026-12-15T09:00:00-05:30\" , \"host\" : \"h\" ,\r\"speed\" :\n0 , \"clean\" : true , \"kind\" : \"clean\" , \"unit\" : null , \"iterations\" : [ { \"scan_ms\" : 3 } , { } ] } \t",
        head + R"("unit":"A","unit":"B","station":"ST1","station":"ST2","iterations":[{"scan_ms":1}],"iterations":[{"scan_ms":2},{"scan_ms":3}],"diagnosis":{"kind":"stuck-1","lines":["x"]},"diagnosis":{"lines":[]},"seq":4,"seq":5})",
        head + R"("unit":"PK-\"7\"","station":"ST\u00e9","step":"b\u0000c","diagnosis":{"kind":"stuck-0"},"iterations":[{"scan_ms":12345678901234567890},{"scan_ms":-1234567890123456789}],"seq":18446744073709551615})",
        head + "\"unit\":\"PK-\xc3\xa9\",\"station\":\"ST1\",\"operator\":\"\xe6\x97\xa5\",\"x\":[[[[{\"scan_ms\":\"no\"}]]]],\"iterations\":[]}",
        "\xef\xbb\xbf" + head + R"("unit":"PK-1","station":"ST1","iterations":[{"scan_ms":1e2}]})",
        head + R"("unit":"PK-1","iterations":[{"scan_ms":1,"scan_ms":2},{"scan_ms":3,"n":1,"scan_ms":-0.0},{},{"scan_ms":4}]})",
        head + R"("unit":"PK-1","iterations":[{"scan_ms":1,"scan_ms":2.5e0}],"iterations":[{"scan_ms":7,"scan_ms":8}]})",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        Records records;
        Start start;
        std::vector<double> scans;
        std::string id;
        ASSERT_EQ(parse_start(line, records, start, scans, &id), "");
        const nlohmann::json j = nlohmann::json::parse(line);
        EXPECT_EQ(start.unit == kNoUnit ? std::string("(none)") : records.names.text(start.unit),
                  j["unit"].is_null() ? std::string("(none)") : j["unit"].get<std::string>());
        EXPECT_EQ(records.names.text(start.station), j.value("station", j["host"].get<std::string>()));
        EXPECT_EQ(records.names.text(start.step),
                  j.value("step", std::string(j["unit"].is_null() ? "self-check" : "test")));
        EXPECT_EQ(start.operator_name == kNoUnit ? std::string() : records.names.text(start.operator_name),
                  j.contains("operator") && !j["operator"].is_null() ? j["operator"].get<std::string>() : "");
        const bool diagnosed = j.contains("diagnosis") && j["diagnosis"].contains("kind");
        EXPECT_EQ(start.diagnosed, diagnosed);
        EXPECT_EQ(records.names.text(start.cause),
                  diagnosed ? j["diagnosis"]["kind"].get<std::string>() : j["kind"].get<std::string>());
        EXPECT_EQ(start.speed, j["speed"].get<int>());
        EXPECT_EQ(start.clean, j["clean"].get<bool>());
        EXPECT_EQ(start.simulated, j.value("simulated", false));
        EXPECT_EQ(start.seq, j.value("seq", std::uint64_t{0}));
        EXPECT_EQ(id, j.value("id", std::string()));
        std::vector<double> expected;
        for (const auto& it : j["iterations"])
            if (it.contains("scan_ms")) expected.push_back(it["scan_ms"].get<double>());
        ASSERT_EQ(scans.size(), expected.size());
        for (std::size_t i = 0; i < scans.size(); ++i) {
            EXPECT_EQ(scans[i], expected[i]) << "scan " << i;
            EXPECT_EQ(std::signbit(scans[i]), std::signbit(expected[i])) << "scan " << i;
        }
    }
}

// A line the scanner gives up on is read again from its start: a syntax
// error after fields it had taken, or a number it leaves to the parser, is
// told as the parser tells it.
TEST(ReadingStarts, ALineTheScannerGivesUpOnIsJudgedByTheParser) {
    const std::string head = R"({"time":"2026-12-15T09:00:00+01:00","host":"h","speed":3,"clean":true,"kind":"clean")";
    const struct {
        std::string line;
        const char* reason;
    } cases[] = {
        {head + R"(,"seq":01})", "\"seq\" is not a whole number from 1"},  // the 0 is met first
        {head + R"(,"pad":01})", "not JSON (syntax error at byte 93)"},
        {head + R"(,"iterations":[{"scan_ms":1e999}]})", "not JSON (syntax error at byte 115)"},
        {head + R"(,"speed":1E0})", "\"speed\" is not an integer 0 to 7"},
        {head + R"(,"seq":-3})", "\"seq\" is not a whole number from 1"},
        {head + "}x", "not JSON (syntax error at byte 86)"},
        {head, "cut short: the JSON object does not end"},
        {head + ",\"unit\":\"a\tb\"}", "not JSON (syntax error at byte 95)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Records records;
        Start start;
        std::vector<double> scans;
        EXPECT_EQ(parse_start(c.line, records, start, scans), c.reason);
    }
}

TEST(SummaryFiles, MissingFilesAndDirectoriesAreToldAndTheOthersStillRead) {
    const auto dir = testing_support::make_temp_dir("pelko_summary_");
    const auto good = dir / "good.jsonl";
    std::ofstream(good) << kGood << kGood;
    std::ostringstream err;
    Records records;
    const Complaints complaints{&err, 20};
    EXPECT_FALSE(read_records((dir / "missing.jsonl").string(), records, complaints));
    EXPECT_FALSE(read_records(dir.string(), records, complaints));
    EXPECT_TRUE(read_records(good.string(), records, complaints));
    EXPECT_EQ(records.files, 3u);
    EXPECT_EQ(records.unreadable_files, 2u);
    EXPECT_EQ(records.starts.size(), 2u);
    EXPECT_NE(err.str().find("missing.jsonl: cannot open: No such file or directory"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("cannot read: Is a directory"), std::string::npos) << err.str();
    // A name that would retitle the terminal is shown escaped.
    std::ostringstream hostile;
    EXPECT_FALSE(read_records("/nonexist/\x1B]0;x\x07", records, Complaints{&hostile, 20}));
    // (The reason is the system's: Windows refuses such a name outright.)
    EXPECT_EQ(hostile.str().rfind("/nonexist/\\x1B]0;x\\x07: cannot open: ", 0), 0u) << hostile.str();
    EXPECT_EQ(hostile.str().find('\x1B'), std::string::npos);
    std::filesystem::remove_all(dir);
}

#if !defined(_WIN32)
// Only regular files are read: a device that never ends (/dev/zero), a FIFO
// without a writer and a folder are told by their kind, at once, and the
// other files still read. Read in a child with an alarm, so that a read that
// would go on for ever fails the case instead of hanging it.
TEST(SummaryFiles, DevicesAndFifosAreRefusedByTheirKind) {
    const auto dir = testing_support::make_temp_dir("pelko_summary_");
    const auto good = dir / "good.jsonl", fifo = dir / "fifo";
    std::ofstream(good) << kGood;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        std::ostringstream err;
        Records records;
        const Complaints complaints{&err, 20};
        int unread = 0;
        for (const std::string path : {"/dev/zero", "/dev/urandom", fifo.c_str(), dir.c_str(), good.c_str()})
            unread += read_records(path, records, complaints) ? 0 : 1;
        err << "starts " << records.starts.size() << " unreadable " << records.unreadable_files << "\n";
        const std::string text = err.str();
        [[maybe_unused]] const auto n = ::write(fds[1], text.data(), text.size());
        ::_exit(unread);
    }
    ::close(fds[1]);
    std::string told;
    char buffer[4096];
    for (long n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) told.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ASSERT_TRUE(WIFEXITED(raw)) << "the reading did not end";
    EXPECT_EQ(WEXITSTATUS(raw), 4);
    EXPECT_EQ(told, "/dev/zero: cannot read: not a regular file but a character device\n"
                    "/dev/urandom: cannot read: not a regular file but a character device\n" +
                        fifo.string() + ": cannot read: not a regular file but a FIFO\n" + dir.string() +
                        ": cannot read: Is a directory\n"
                        "starts 1 unreadable 4\n");
    std::filesystem::remove_all(dir);
}

#endif

TEST(SummaryFiles, ManyBadLinesAreCountedWhenOnlyTheFirstAreTold) {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "nonsense\n";
    std::istringstream in(text + kGood);
    std::ostringstream err;
    Records records;
    read_records(in, "f", records, Complaints{&err, 5});
    EXPECT_EQ(records.bad_lines, 50u);
    EXPECT_EQ(records.starts.size(), 1u);
    EXPECT_NE(err.str().find("f: 45 more bad lines skipped (50 in all)"), std::string::npos) << err.str();
}

// The figures of a few STARTs, given in file order.
struct YieldCase {
    const char* name;
    std::vector<std::string> lines;
    Yield expected;
    std::size_t never_passed;
};

std::vector<YieldCase> yield_cases() {
    const char* t1 = "2026-12-15T09:00:00+01:00";
    const char* t2 = "2026-12-15T09:05:00+01:00";
    const char* t2_utc = "2026-12-15T08:05:00+00:00";  // the same moment as t2
    const char* t3 = "2026-12-15T08:30:00+00:00";      // after t2, though it reads earlier as text
    return {
        {"fails_then_passes", {record("A", "s", t1, false, "wrong bytes"), record("A", "s", t2, true)},
         {2, 0, 1, 0, 1, 1}, 0},
        // A START after a clean one is no retest (a burn-in's repeat, an audit).
        {"passes_then_fails", {record("A", "s", t1, true), record("A", "s", t2, false, "port error")},
         {2, 0, 1, 1, 0, 0}, 0},
        {"only_starts_after_a_failure_are_retests",
         {record("A", "s", t1, true), record("A", "s", t2, true), record("A", "s", t3, false, "x"),
          record("A", "s", "2026-12-15T10:00:00+01:00", true), record("A", "s", "2026-12-15T11:00:00+01:00", true)},
         {5, 0, 1, 1, 1, 2}, 0},
        {"retest_listed_first_in_the_file", {record("A", "s", t2, true), record("A", "s", t1, false, "wrong bytes")},
         {2, 0, 1, 0, 1, 1}, 0},
        {"times_compared_with_their_offsets", {record("A", "s", t3, false, "x"), record("A", "s", t2, true)},
         {2, 0, 1, 1, 0, 0}, 0},
        {"equal_times_keep_the_file_order", {record("A", "s", t2, false, "x"), record("A", "s", t2_utc, true)},
         {2, 0, 1, 0, 1, 1}, 0},
        {"never_passes", {record("A", "s", t1, false, "x"), record("A", "s", t2, false, "y"), record("B", "s", t1, true)},
         {3, 0, 2, 1, 1, 1}, 1},
        {"starts_without_a_unit_stay_out_of_yields",
         {record("", "s", t1, false, "x"), record("", "s", t2, true), record("B", "s", t1, true)},
         {3, 2, 1, 1, 1, 0}, 0},
    };
}

class Yields : public ::testing::TestWithParam<YieldCase> {};

TEST_P(Yields, FirstAndLastStartOfEachUnit) {
    const YieldCase& c = GetParam();
    std::string text;
    for (const std::string& line : c.lines) text += line + "\n";
    std::istringstream in(text);
    Records records;
    ASSERT_TRUE(read_records(in, "f", records, Complaints{}));
    const Summary s = summarize(records);
    EXPECT_EQ(s.all.starts, c.expected.starts);
    EXPECT_EQ(s.all.no_unit, c.expected.no_unit);
    EXPECT_EQ(s.all.units, c.expected.units);
    EXPECT_EQ(s.all.first_pass, c.expected.first_pass);
    EXPECT_EQ(s.all.final_pass, c.expected.final_pass);
    EXPECT_EQ(s.all.retests, c.expected.retests);
    EXPECT_EQ(s.never_passed.size(), c.never_passed);
}

INSTANTIATE_TEST_SUITE_P(Units, Yields, ::testing::ValuesIn(yield_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SummaryGroups, AUnitCountsAtTheStationOfItsFirstStartAndKindsRankByCount) {
    std::string text;
    text += record("A", "east", "2026-12-15T09:00:00+01:00", false, "wrong bytes", 3) + "\n";
    text += record("A", "west", "2026-12-16T09:00:00+01:00", true, "", 3) + "\n";
    text += record("B", "west", "2026-12-16T10:00:00+01:00", false, "port error", 0) + "\n";
    text += record("C", "west", "2026-12-16T11:00:00+01:00", false, "wrong bytes", 0) + "\n";
    text += record("D", "east", "2026-12-16T11:00:00+01:00", false, "controller time-out", 0) + "\n";
    std::istringstream in(text);
    Records records;
    read_records(in, "f", records, Complaints{});
    const Summary s = summarize(records);
    ASSERT_EQ(s.stations.size(), 2u);
    EXPECT_EQ(s.stations[0].name, "east");
    EXPECT_EQ(s.stations[0].yield.units, 2u);
    EXPECT_EQ(s.stations[0].yield.first_pass, 0u);
    EXPECT_EQ(s.stations[0].yield.retests, 0u);
    EXPECT_EQ(s.stations[1].name, "west");
    // A failed first at east: its pass at west is a retest there, not a
    // first pass.
    EXPECT_EQ(s.stations[1].yield.units, 2u);
    EXPECT_EQ(s.stations[1].yield.first_pass, 0u);
    EXPECT_EQ(s.stations[1].yield.retests, 1u);
    EXPECT_EQ(s.stations[0].yield.units + s.stations[1].yield.units, s.all.units);
    ASSERT_EQ(s.days.size(), 2u);
    EXPECT_EQ(s.days[1].name, "2026-12-16");
    EXPECT_EQ(s.days[1].yield.starts, 4u);
    ASSERT_EQ(s.speeds.size(), 2u);
    EXPECT_EQ(s.speeds[1].name, "3");
    EXPECT_EQ(s.speeds[1].yield.final_pass, 1u);
    ASSERT_EQ(s.pareto.size(), 3u);
    EXPECT_EQ(s.pareto[0].kind, "wrong bytes");
    EXPECT_EQ(s.pareto[0].starts, 2u);
    EXPECT_EQ(s.pareto[1].kind, "controller time-out");  // equal counts: by name
    EXPECT_EQ(s.failed_starts, 4u);
    EXPECT_EQ(s.all.final_pass, 1u);
    EXPECT_EQ(s.never_passed.size(), 3u);
}

struct PercentileCase {
    std::size_t n;     // the values 1..n
    unsigned percent;  // 90: the 90th percentile
    double expected;
};

class Percentiles : public ::testing::TestWithParam<PercentileCase> {};

TEST_P(Percentiles, NearestRank) {
    std::vector<double> v;
    for (std::size_t i = 1; i <= GetParam().n; ++i) v.push_back(static_cast<double>(i));
    EXPECT_EQ(percentile(v, GetParam().percent), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, Percentiles,
                         ::testing::Values(PercentileCase{1, 50, 1}, PercentileCase{1, 99, 1},
                                           PercentileCase{10, 50, 5}, PercentileCase{10, 90, 9},
                                           PercentileCase{10, 99, 10}, PercentileCase{100, 90, 90},
                                           PercentileCase{101, 50, 51}, PercentileCase{1000, 99, 990},
                                           // ranks at the edges: 1 of 3 at 1 %, 100 of 100 at 100 %
                                           PercentileCase{3, 1, 1}, PercentileCase{100, 100, 100},
                                           PercentileCase{7, 99, 7}, PercentileCase{200, 1, 2}));

TEST(SummaryScanTimes, PerSpeedFromEveryIteration) {
    std::string text = record("A", "s", "2026-12-15T09:00:00+01:00", true, "", 2,
                              R"([{"scan_ms":4},{"scan_ms":1},{"iteration":3},{"scan_ms":2.5}])") +
                       "\n";
    std::istringstream in(text);
    Records records;
    read_records(in, "f", records, Complaints{});
    const Summary s = summarize(records);
    ASSERT_EQ(s.scan_times.size(), 1u);
    EXPECT_EQ(s.scan_times[0].speed, 2);
    EXPECT_EQ(s.scan_times[0].scans, 3u);
    EXPECT_EQ(s.scan_times[0].min, 1);
    EXPECT_EQ(s.scan_times[0].p50, 2.5);
    EXPECT_EQ(s.scan_times[0].max, 4);
}

TEST(SummaryPage, RecordTextsAreEscapedEverywhere) {
    const std::string hostile = "<script>alert(\\\"x\\\")</script>&'";
    std::string text = record(hostile, hostile, "2026-12-15T09:00:00+01:00", false, hostile) + "\n";
    std::istringstream in(text);
    Records records;
    read_records(in, "f", records, Complaints{});
    ASSERT_EQ(records.starts.size(), 1u);
    const std::string page = summary_html(summarize(records), "t");
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;&#39;"), std::string::npos);
    EXPECT_NE(page.find("id=chart-yield"), std::string::npos);
    EXPECT_NE(page.find("id=chart-pareto"), std::string::npos);
    EXPECT_EQ(page.find("http://"), page.find("http://www.w3.org/2000/svg"));  // only the SVG namespace
    // Controls and reordering marks as every shown text has them.
    EXPECT_EQ(html_escape(std::string("a\x01\x1b[31m")), "a\\x01\\x1B[31m");
    EXPECT_EQ(html_escape("cpu\xC2\x9B\xE2\x80\xAE" "fdp.exe"), "cpu\\xC2\\x9B\\xE2\\x80\\xAEfdp.exe");
}

// The text the terminal shows takes record fields through the same escaping
// as every other outside text: C0 and C1 controls, raw or as UTF-8, and the
// marks that reorder text are seen, not acted on.
TEST(SummaryText, RecordTextsReachTheTerminalEscaped) {
    // JSON escapes carry the control bytes into the fields.
    std::string text = record("U\\u001b]0;x\\u0007", "st\xC2\x9B" "2J", "2026-12-15T09:00:00+01:00", false,
                              "wrong\xE2\x80\xAE" "setyb") +
                       "\n";
    std::istringstream in(text);
    Records records;
    read_records(in, "f", records, Complaints{});
    ASSERT_EQ(records.starts.size(), 1u);
    const std::string shown = summary_text(summarize(records));
    for (const char* raw : {"\x1B", "\x07", "\xC2\x9B", "\xE2\x80\xAE"})
        EXPECT_EQ(shown.find(raw), std::string::npos) << file_rules::shown_text(raw);
    EXPECT_NE(shown.find("U\\x1B]0;x\\x07"), std::string::npos) << shown;
    EXPECT_NE(shown.find("st\\xC2\\x9B2J"), std::string::npos) << shown;
    EXPECT_NE(shown.find("wrong\\xE2\\x80\\xAEsetyb"), std::string::npos) << shown;
}


// Lines longer than any fixed buffer come out whole: the headline's
// explanation, and a station's, a unit's and a kind's name of 400
// characters in the text and on the page.
TEST(SummaryText, LongLinesAndLongNamesAreNeverCut) {
    const std::string long_name(400, 'n');
    std::istringstream in(record("U" + long_name, "st" + long_name, "2026-12-15T09:00:00+01:00", false,
                                 "kind" + long_name) +
                          "\n");
    Records records;
    read_records(in, "f", records, Complaints{});
    ASSERT_EQ(records.starts.size(), 1u);
    const Summary summary = summarize(records);
    const std::string text = summary_text(summary);
    EXPECT_NE(text.find("retests where they ran)\n\n"), std::string::npos) << text;
    const std::string page = summary_html(summary, "t");
    for (const std::string& name : {"U" + long_name, "st" + long_name, "kind" + long_name}) {
        EXPECT_NE(text.find(name), std::string::npos) << name.substr(0, 4);
        EXPECT_NE(page.find(name), std::string::npos) << name.substr(0, 4);
    }
}


// The Pareto chart's labels fit in their column however long a failure
// kind is: the column grows with the longest label (at 11 px a character
// takes about 6 px, so a label's right end at x needs x >= 6 per character),
// and a kind too long for any column is cut with an ellipsis, the whole kind
// in the label's title.
TEST(SummaryPage, ParetoLabelsAreNeverCutAtTheLeftEdge) {
    const std::string long_kind = "controller fault left pending after scan";  // 40 characters
    const std::string huge_kind = std::string(190, 'k') + " and more";
    std::string text;
    for (const std::string& kind : {std::string("time-out"), long_kind, huge_kind})
        text += record("", "st1", "2026-12-15T09:00:00+01:00", false, kind) + "\n";
    std::istringstream in(text);
    Records records;
    read_records(in, "f", records, Complaints{});
    const std::string page = summary_html(summarize(records), "t");
    const std::size_t from = page.find("<svg id=chart-pareto"), to = page.find("</svg>", from);
    ASSERT_NE(from, std::string::npos);
    const std::string chart = page.substr(from, to - from);

    const std::regex width_attribute(R"re(^<svg[^>]* width="(\d+)")re");
    std::smatch width;
    ASSERT_TRUE(std::regex_search(chart, width, width_attribute));
    EXPECT_LE(std::stoi(width[1]), 1000) << "a huge kind does not stretch the chart without bound";

    const std::regex label(
        R"re(<text x="(\d+)" y="\d+" font-size="11" text-anchor="end">(<title>([^<]*)</title>)?([^<]*)</text>)re");
    std::map<std::string, std::string> titles;
    int labels = 0;
    for (auto it = std::sregex_iterator(chart.begin(), chart.end(), label); it != std::sregex_iterator(); ++it) {
        const std::string shown = (*it)[4];
        std::size_t characters = 0;
        for (char c : shown) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        SCOPED_TRACE(shown);
        EXPECT_GE(std::stoi((*it)[1]), static_cast<int>(6 * characters)) << "the label runs off the left edge";
        titles[shown] = (*it)[3];
        ++labels;
    }
    EXPECT_EQ(labels, 3);
    EXPECT_EQ(titles.count("time-out"), 1u);
    EXPECT_EQ(titles.count(long_kind), 1u) << "a 40-character kind is shown whole";
    const std::string cut = huge_kind.substr(0, 47) + "\xE2\x80\xA6";
    ASSERT_EQ(titles.count(cut), 1u);
    EXPECT_EQ(titles[cut], huge_kind);
}

TEST(SummaryCommand, PageRefusesALinkAndAFailedPageFailsTheRun) {
    const auto dir = testing_support::make_temp_dir("pelko_summary_");
    const auto report = dir / "r.jsonl", target = dir / "target", page = dir / "page.html";
    std::ofstream(report) << kGood;
    std::ofstream(target) << "keep";
    std::ostringstream out, err;
    EXPECT_EQ(run_summary({report.string()}, page.string(), "pelko_tstr t", out, err), 0) << err.str();
    EXPECT_TRUE(std::filesystem::is_regular_file(page));
    EXPECT_NE(out.str().find("Units 1   first-pass yield 100.0% (1)"), std::string::npos) << out.str();
#if !defined(_WIN32)  // symbolic links: POSIX only here
    // A link at the page's name is refused, neither followed nor replaced.
    std::filesystem::remove(page);
    std::filesystem::create_symlink(target, page);
    std::ostringstream out1, err1;
    EXPECT_EQ(run_summary({report.string()}, page.string(), "pelko_tstr t", out1, err1), 1);
    EXPECT_NE(err1.str().find("it is a symbolic link"), std::string::npos) << err1.str();
    EXPECT_TRUE(std::filesystem::is_symlink(page));
    {   // closed before the folder goes: Windows cannot remove an open file
        std::ifstream kept(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    }
#endif

    std::ostringstream out2, err2;
    EXPECT_EQ(run_summary({report.string()}, (dir / "no" / "page.html").string(), "t", out2, err2), 1);
    EXPECT_NE(err2.str().find("summary page not written"), std::string::npos) << err2.str();
    std::filesystem::remove_all(dir);
}

// A page interrupted while it was written never takes its target's place:
// the new file beside it goes, the old page stays.
TEST(SummaryCommand, AnInterruptedPageLeavesTheOldOneAndNoNewFile) {
    const auto dir = testing_support::make_temp_dir("pelko_summary_");
    const auto report = dir / "r.jsonl", page = dir / "page.html";
    std::ofstream(report) << kGood;
    std::ofstream(page) << "old page";
    try {
        file_rules::replace_whole(page.string(), "<html>new</html>", [] { return true; });
        ADD_FAILURE() << "replaced";
    } catch (const file_rules::ReplaceError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write " + page.string() + ": interrupted");
    }
    std::ostringstream out, err;
    EXPECT_EQ(run_summary({report.string()}, page.string(), "t", out, err, [] { return true; }), 1);
    EXPECT_EQ(out.str(), "") << "an interrupted summary prints nothing more";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++files;
        EXPECT_NE(entry.path().extension(), ".new");
    }
    EXPECT_EQ(files, 2u);
    {
        std::ifstream kept(page);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old page");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

// --- A line's week in miniature: steps, stations, operators, causes ----------------

namespace week {

struct Rec {
    int n;                 // the record's number in the comments below
    const char* station;
    int seq;               // 0: none (a record from before record numbers)
    const char* step;      // nullptr: none (an older record)
    const char* unit;      // nullptr: none
    const char* op;        // nullptr: none
    const char* time;      // on 2026-12-14, +01:00
    const char* kind;      // "clean" for a clean START
    const char* diagnosis; // nullptr: none
};

std::string line(const Rec& r, const std::string& id) {
    std::string t = std::string("{\"time\":\"2026-12-14T") + r.time + "+01:00\",\"host\":\"h\",\"station\":\"" +
                    r.station + "\",\"unit\":" + (r.unit ? "\"" + std::string(r.unit) + "\"" : "null") +
                    ",\"operator\":" + (r.op ? "\"" + std::string(r.op) + "\"" : "null");
    if (r.step) t += ",\"step\":\"" + std::string(r.step) + "\"";
    t += ",\"speed\":0,\"clean\":" + std::string(std::string(r.kind) == "clean" ? "true" : "false") +
         ",\"kind\":\"" + r.kind + "\"";
    if (r.diagnosis) t += ",\"diagnosis\":{\"kind\":\"" + std::string(r.diagnosis) + "\",\"lines\":[\"x\"]}";
    if (!id.empty()) t += ",\"id\":\"" + id + "\"";
    if (r.seq) t += ",\"seq\":" + std::to_string(r.seq);
    return t + "}\n";
}

// Two stations, two operators, four steps. By time:
//  1 ST1 #1 self-check  -   kim  clean
//  2 ST1 #2 test        U1  kim  clean
//  3 ST1 #3 test        U2  kim  wrong bytes, stuck-1
//  4 ST2 #1 test        U2  lee  clean             retest (3 failed), at another station
//  5 ST1 #4 test        U3  kim  nothing found     a station fault
//  6 ST2 #2 test        U3  lee  wrong bytes, scattered   retest
//  7 ST2 #3 test        U3  lee  clean             retest
//  8 ST1 #5 burn-in     U1  kim  clean
//  9 ST1 #6 burn-in     U1  kim  clean             no retest: the one before was clean
// 10 ST1 #7 burn-in     U1  kim  wrong bytes, scattered
// 11 ST1 #8 burn-in     U1  kim  clean             retest (10 failed)
// 12 ST2 #4 burn-in     U2  lee  clean
//    ST2 #5, #6, #7 never read (lost)
// 13 ST2 #8 audit       U1  lee  clean
// 14 ST2 #9 audit       U2  lee  Fennock cable     a station fault
// 15 = record 2 again (the same id): counted once
// 16 ST1 -  (no step)   U4  -    clean             an older record: step test
// 17 ST1 -  (no step)   -   -    port error        an older record: step self-check; a station fault
// 18 ST1 #9 self-check  -   kim  wrong bytes, no-epp      a station fault (no EPP mode)
// 19 ST2 #10 test       U3  lee  wrong bytes, scattered   retest (6 failed); U3's last test fails
const Rec kRecords[] = {
    {1, "ST1", 1, "self-check", nullptr, "kim", "08:00:00", "clean", nullptr},
    {2, "ST1", 2, "test", "U1", "kim", "08:01:00", "clean", nullptr},
    {3, "ST1", 3, "test", "U2", "kim", "08:02:00", "wrong bytes", "stuck-1"},
    {4, "ST2", 1, "test", "U2", "lee", "08:03:00", "clean", nullptr},
    {5, "ST1", 4, "test", "U3", "kim", "08:04:00", "nothing found", nullptr},
    {6, "ST2", 2, "test", "U3", "lee", "08:05:00", "wrong bytes", "scattered"},
    {7, "ST2", 3, "test", "U3", "lee", "08:06:00", "clean", nullptr},
    {8, "ST1", 5, "burn-in", "U1", "kim", "08:07:00", "clean", nullptr},
    {9, "ST1", 6, "burn-in", "U1", "kim", "08:08:00", "clean", nullptr},
    {10, "ST1", 7, "burn-in", "U1", "kim", "08:09:00", "wrong bytes", "scattered"},
    {11, "ST1", 8, "burn-in", "U1", "kim", "08:10:00", "clean", nullptr},
    {12, "ST2", 4, "burn-in", "U2", "lee", "08:11:00", "clean", nullptr},
    {13, "ST2", 8, "audit", "U1", "lee", "08:12:00", "clean", nullptr},
    {14, "ST2", 9, "audit", "U2", "lee", "08:13:00", "Fennock cable", nullptr},
    {16, "ST1", 0, nullptr, "U4", nullptr, "10:00:00", "clean", nullptr},
    {17, "ST1", 0, nullptr, nullptr, nullptr, "10:01:00", "port error", nullptr},
    {18, "ST1", 9, "self-check", nullptr, "kim", "09:30:00", "wrong bytes", "no-epp"},
    {19, "ST2", 10, "test", "U3", "lee", "10:05:00", "wrong bytes", "scattered"},
};

// The records in a shuffled order (the summary orders by time), record 2
// given twice; older records without an id.
std::string text() {
    std::string all;
    auto id_of = [](const Rec& r) {
        if (!r.seq) return std::string();
        char id[33];
        std::snprintf(id, sizeof id, "%032x", r.n);
        return std::string(id);
    };
    for (int i : {17, 0, 3, 1, 2, 5, 4, 6, 8, 7, 10, 9, 11, 13, 12, 14, 15, 16}) all += line(kRecords[i], id_of(kRecords[i]));
    all += line(kRecords[1], id_of(kRecords[1]));  // record 15
    return all;
}

Summary summary(const SummaryOptions& options = {}) {
    std::istringstream in(text());
    Records records;
    read_records(in, "week", records, Complaints{});
    return summarize(records, options);
}

}  // namespace week

TEST(LineWeek, StepsCountEachUnitsFirstAttemptOnceOnTheLine) {
    const Summary s = week::summary();
    EXPECT_EQ(s.all.starts, 18u) << "19 lines, one of them a record read again";
    EXPECT_EQ(s.duplicates, 1u);
    // Steps in the order of their first START: the 08:00 self-check first.
    ASSERT_EQ(s.steps.size(), 4u);
    struct Expected {
        const char* name;
        std::size_t starts, clean, no_unit, units, first, final_pass, retests;
    };
    const Expected steps[] = {
        // 1, 17, 18: no unit; only 1 clean.
        {"self-check", 3, 1, 3, 0, 0, 0, 0},
        // 2, 3, 4, 5, 6, 7, 16, 19. First: U1 and U4 clean, U2 and U3 not;
        // last: U1, U2 (4), U4 clean, U3 (19) not. Retests 4, 6, 7, 19.
        {"test", 8, 4, 0, 4, 2, 3, 4},
        // 8 to 12: U1 and U2 both clean first and last; 11 follows 10's failure.
        {"burn-in", 5, 4, 0, 2, 2, 2, 1},
        // 13, 14.
        {"audit", 2, 1, 0, 2, 1, 1, 0},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(steps[i].name);
        const StepYield& y = s.steps[i].yield;
        EXPECT_EQ(s.steps[i].name, steps[i].name);
        EXPECT_EQ(y.starts, steps[i].starts);
        EXPECT_EQ(y.clean_starts, steps[i].clean);
        EXPECT_EQ(y.no_unit, steps[i].no_unit);
        EXPECT_EQ(y.units, steps[i].units);
        EXPECT_EQ(y.first_pass, steps[i].first);
        EXPECT_EQ(y.final_pass, steps[i].final_pass);
        EXPECT_EQ(y.retests, steps[i].retests);
    }
    // At the test step every unit began at ST1, so ST1 holds all four units
    // (U3's last START, at ST2, still decides its final result there) and
    // ST2 only the retests that ran there.
    const Step& test = s.steps[1];
    ASSERT_EQ(test.stations.size(), 2u);
    EXPECT_EQ(test.stations[0].station, "ST1");
    const StepYield& st1 = test.stations[0].yield;
    EXPECT_EQ(std::vector<std::size_t>({st1.starts, st1.clean_starts, st1.units, st1.first_pass, st1.final_pass,
                                        st1.retests}),
              std::vector<std::size_t>({4, 2, 4, 2, 3, 0}));
    const StepYield& st2 = test.stations[1].yield;
    EXPECT_EQ(std::vector<std::size_t>({st2.starts, st2.clean_starts, st2.units, st2.first_pass, st2.final_pass,
                                        st2.retests}),
              std::vector<std::size_t>({4, 2, 0, 0, 0, 4}));
    const std::size_t unit_total = test.stations[0].yield.units + test.stations[1].yield.units;
    EXPECT_EQ(unit_total, test.yield.units) << "the stations' units add up to the step's";

    // Rolled throughput yield over the steps that test units, as they came:
    // test 2/4 x burn-in 2/2 x audit 1/2.
    EXPECT_EQ(s.rty_steps, std::vector<std::string>({"test", "burn-in", "audit"}));
    EXPECT_DOUBLE_EQ(s.rty, 0.25);
    // In the order asked for, and only those: burn-in 2/2 x test 2/4.
    const Summary two = week::summary(SummaryOptions{{"burn-in", "test", "packing"}});
    EXPECT_EQ(two.rty_steps, std::vector<std::string>({"burn-in", "test"}));
    EXPECT_DOUBLE_EQ(two.rty, 0.5);

    // kim: 1, 2, 3, 5, 8, 9, 10, 11, 18; units U1 to U3; retest 11.
    // lee: 4, 6, 7, 12, 13, 14, 19; units U1 to U3; retests 4, 6, 7, 19.
    // No operator: 16, 17; unit U4.
    ASSERT_EQ(s.operators.size(), 3u);
    const std::size_t ops[3][3] = {{9, 3, 1}, {7, 3, 4}, {2, 1, 0}};
    const char* names[] = {"kim", "lee", ""};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.operators[i].name, names[i]);
        EXPECT_EQ(s.operators[i].starts, ops[i][0]) << names[i];
        EXPECT_EQ(s.operators[i].units, ops[i][1]) << names[i];
        EXPECT_EQ(s.operators[i].retests, ops[i][2]) << names[i];
    }
}

TEST(LineWeek, CausesByTheAnalysisWithStationFaultsApartAndGapsTold) {
    const Summary s = week::summary();
    // At the unit: scattered 6 (U3), 10 (U1), 19 (U3); stuck-1 3 (U2).
    ASSERT_EQ(s.unit_causes.size(), 2u);
    EXPECT_EQ(s.unit_cause_starts, 4u);
    EXPECT_EQ(s.unit_causes[0].cause, "scattered");
    EXPECT_EQ(s.unit_causes[0].kind, "wrong bytes");
    EXPECT_EQ(s.unit_causes[0].starts, 3u);
    EXPECT_EQ(s.unit_causes[0].units, 2u) << "U3's two STARTs are one unit";
    EXPECT_EQ(s.unit_causes[1].cause, "stuck-1");
    // The station's: one each, by name: 14, 18 (no EPP, without a unit), 5, 17.
    std::vector<std::string> station;
    for (const Cause& c : s.station_causes) station.push_back(c.cause + "/" + std::to_string(c.units));
    EXPECT_EQ(station, std::vector<std::string>({"Fennock cable/1", "no-epp/0", "nothing found/1", "port error/0"}));
    EXPECT_EQ(s.station_cause_starts, 4u);

    // ST1 numbers 1 to 9 all read; ST2 1 to 4 and 8 to 10.
    ASSERT_EQ(s.gaps.size(), 1u);
    EXPECT_EQ(s.gaps[0].station, "ST2");
    EXPECT_EQ(s.gaps[0].after, 4u);
    EXPECT_EQ(s.gaps[0].before, 8u);
    EXPECT_EQ(s.repeated_seqs, 0u) << "the record read twice is left out before its number is counted";

    const std::string text = summary_text(s);
    for (const char* expected : {"1 duplicate record (an id read before) counted once\n",
                                 "ST2: 3 records missing between 4 and 8\n",
                                 "Rolled throughput yield over test, burn-in, audit: 25.0%\n",
                                 "        7       3        4    57.1%  lee\n", "  3   75.0%   75.0%       2  scattered (wrong bytes)\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

TEST(LineWeek, NumbersGivenTwiceAndFilesReadTwice) {
    // The same file twice: every record with an id is a duplicate of the
    // first reading; the two older records without one cannot be known as
    // the same and count again.
    std::istringstream first(week::text()), second(week::text());
    Records records;
    read_records(first, "a", records, Complaints{});
    read_records(second, "a", records, Complaints{});
    const Summary s = summarize(records);
    EXPECT_EQ(s.all.starts, 18u + 2u);
    EXPECT_EQ(s.duplicates, 1u + 17u) << "record 2 again in the first reading, every line with an id in the second";
    // A counter started again: the same station's number on two records.
    std::istringstream again(week::line(week::kRecords[0], std::string(32, 'f')));
    read_records(again, "b", records, Complaints{});
    EXPECT_EQ(summarize(records).repeated_seqs, 1u);
}

TEST(LineWeek, ThePageHoldsTheSameFiguresAndEscapesStepsAndOperators) {
    std::string text = week::text();
    const week::Rec hostile{20, "ST3", 1, "<b>step&'", "U9", "<i>op", "11:00:00", "clean", nullptr};
    text += week::line(hostile, std::string(32, 'e'));
    std::istringstream in(text);
    Records records;
    read_records(in, "week", records, Complaints{});
    const std::string page = summary_html(summarize(records), "t");
    for (const char* expected :
         {"id=steps", "id=operators", "id=unit-causes", "id=station-faults",
          "<li>ST2: 3 records missing between 4 and 8</li>", "<li>1 duplicate record (an id read before) counted once</li>",
          // U9's clean first START at its own step joins the product: 25.0% x 1.
          "Rolled throughput yield over test, burn-in, audit, &lt;b&gt;step&amp;&#39;: 25.0%",
          "<td>&lt;i&gt;op</td>", "<tr><td>scattered</td><td>wrong bytes</td><td class=n>3</td><td class=n>75.0%</td>"})
        EXPECT_NE(page.find(expected), std::string::npos) << expected;
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
}

TEST(LineWeek, TheHeadlineAndGroupsCountEachUnitWhereItsFirstStartAtAStepRan) {
    const Summary s = week::summary();
    // U1 and U4 passed every step first and last; U2 failed its first test
    // (ST1) and its audit; U3 failed its first and last test.
    EXPECT_EQ(s.all.units, 4u);
    EXPECT_EQ(s.all.first_pass, 2u);
    EXPECT_EQ(s.all.final_pass, 2u);
    EXPECT_EQ(s.all.retests, 5u) << "4 test retests and 1 burn-in retest; clean repeats are none";
    ASSERT_EQ(s.stations.size(), 2u);
    const Yield& st1 = s.stations[0].yield;
    const Yield& st2 = s.stations[1].yield;
    // ST1: the first tests of all four and U1's burn-in; U2's last test (at
    // ST2) was clean, so it is a final pass here.
    EXPECT_EQ(st1.units, 4u);
    EXPECT_EQ(st1.first_pass, 2u);
    EXPECT_EQ(st1.final_pass, 3u);
    EXPECT_EQ(st1.retests, 1u);
    // ST2: U1's audit, U2's burn-in and audit; the test retests ran here.
    EXPECT_EQ(st2.units, 2u);
    EXPECT_EQ(st2.first_pass, 1u);
    EXPECT_EQ(st2.final_pass, 1u);
    EXPECT_EQ(st2.retests, 4u);
    EXPECT_EQ(st1.starts + st2.starts, s.all.starts);
}

namespace {

Summary selected(const std::string& text, const Selection& selection) {
    std::istringstream in(text);
    Records records;
    records.selection = selection;
    read_records(in, "f", records, Complaints{});
    return summarize(records);
}

// A record with more fields: `extra` goes before the closing brace.
std::string with(const std::string& record_line, const std::string& extra) {
    return record_line.substr(0, record_line.size() - 1) + "," + extra + "}\n";
}

}  // namespace

TEST(SummarySelection, StationStepDatesAndTheDaysStart) {
    struct Case {
        const char* name;
        Selection selection;
        std::size_t starts, left_out, days;
    };
    auto sel = [](auto change) {
        Selection s;
        change(s);
        return s;
    };
    long long day, local;
    ASSERT_TRUE(parse_bound("2026-12-14", day, local));
    const long long dec14 = day;
    ASSERT_TRUE(parse_bound("2026-12-14T09:00", day, local));
    const long long nine = local;
    const Case cases[] = {
        {"all", Selection{}, 18, 0, 1},
        {"station", sel([](Selection& s) { s.stations = {"ST2"}; }), 7, 11, 1},
        {"step", sel([](Selection& s) { s.steps = {"burn-in"}; }), 5, 13, 1},
        {"older_records_are_at_test", sel([](Selection& s) { s.steps = {"test"}; }), 8, 10, 1},
        {"from_a_time", sel([nine](Selection& s) { s.from = nine; }), 4, 14, 1},
        // 08:13, the time of record 14, which is taken.
        {"to_a_time_is_taken", sel([nine](Selection& s) { s.to = nine - 60 * 47; }), 14, 4, 1},
        {"a_date_is_its_whole_day", sel([dec14](Selection& s) { s.from_day = s.to_day = dec14; }), 18, 0, 1},
        {"the_day_after", sel([dec14](Selection& s) { s.from_day = dec14 + 1; }), 0, 18, 0},
        // With the day starting at 09:00, what ran before counts for the 13th.
        {"day_starts", sel([](Selection& s) { s.day_starts = 9 * 60; }), 18, 0, 2},
        {"day_starts_and_a_date", sel([dec14](Selection& s) {
             s.day_starts = 9 * 60;
             s.from_day = dec14;
         }),
         4, 14, 1},
    };
    for (const Case& c : cases) {
        const Summary s = selected(week::text(), c.selection);
        EXPECT_EQ(s.all.starts, c.starts) << c.name;
        EXPECT_EQ(s.left_out, c.left_out) << c.name;
        EXPECT_EQ(s.days.size(), c.days) << c.name;
        EXPECT_EQ(s.duplicates, 1u) << c.name << ": a record read twice is told whatever is selected";
        // Gaps are records lost, not records left out by a date or a step.
        if (c.selection.stations.empty()) EXPECT_EQ(s.gaps.size(), 1u) << c.name;
    }
    const Summary shifted = selected(week::text(), sel([](Selection& s) { s.day_starts = 9 * 60; }));
    ASSERT_EQ(shifted.days.size(), 2u);
    EXPECT_EQ(shifted.days[0].name, "2026-12-13");
    EXPECT_EQ(shifted.days[0].yield.starts, 14u);
    EXPECT_EQ(shifted.days[1].name, "2026-12-14");
}

TEST(SummarySelection, SimulatedRecordsAreCountedApartOrLeftOut) {
    const char* t = "2026-12-15T09:00:00+01:00";
    const std::string text = with(record("A", "s", t, true), "\"simulated\":true") +
                             with(record("B", "s", t, false, "x"), "\"simulated\":false") +
                             with(record("C", "s", t, true), "\"simulated\":\"yes\"") + record("D", "s", t, true) + "\n" +
                             with(record("", "s", t, true), "\"simulated\":true");
    const Summary all = selected(text, Selection{});
    EXPECT_EQ(all.all.starts, 5u);
    EXPECT_EQ(all.all.simulated, 2u) << "only true marks a simulated record";
    ASSERT_EQ(all.steps.size(), 2u);
    EXPECT_EQ(all.steps[0].yield.simulated + all.steps[1].yield.simulated, 2u);
    Selection real;
    real.no_simulated = true;
    const Summary s = selected(text, real);
    EXPECT_EQ(s.all.starts, 3u);
    EXPECT_EQ(s.all.units, 3u);
    EXPECT_EQ(s.all.simulated, 0u);
    EXPECT_EQ(s.left_out, 2u);
    EXPECT_EQ(s.simulated_left_out, 2u);
    EXPECT_NE(summary_text(s).find("2 STARTs outside the selection left out (2 of them simulated)"), std::string::npos);
}

TEST(SummaryDrift, ADayIsJudgedFromFiveEarlierDaysOnAndFlaggedOutsideThreeSigma) {
    // ST1: day medians 5 6 5 6 5, then 6 (inside 5.4 +/- 3 * 0.548) and 12.
    // ST2: three days, never judged.
    const int st1[] = {5, 6, 5, 6, 5, 6, 12};
    std::string text;
    auto scans = [](int median) {
        return "[{\"scan_ms\":4},{\"scan_ms\":" + std::to_string(median) + "},{\"scan_ms\":" + std::to_string(median) +
               "},{\"scan_ms\":" + std::to_string(median) + "},{\"scan_ms\":" + std::to_string(median + 4) + "}]";
    };
    for (int d = 0; d < 7; ++d) {
        const std::string time = "2027-01-0" + std::to_string(d + 1) + "T10:00:00+02:00";
        text += record("U" + std::to_string(d), "ST1", time, true, "", d % 2, scans(st1[d])) + "\n";
        if (d < 3) text += record("V" + std::to_string(d), "ST2", time, true, "", 0, scans(20)) + "\n";
    }
    text += record("W", "ST2", "2027-01-08T10:00:00+02:00", true) + "\n";  // no scans: no day
    const Summary s = selected(text, Selection{});
    ASSERT_EQ(s.drift.size(), 10u);
    for (int d = 0; d < 7; ++d) {
        const DriftDay& day = s.drift[d];
        EXPECT_EQ(day.station, "ST1");
        EXPECT_EQ(day.scans, 5u);
        EXPECT_EQ(day.p50, st1[d]) << d;
        EXPECT_EQ(day.p90, st1[d] + 4) << d;
        EXPECT_EQ(day.judged, d >= 5) << d;
        EXPECT_EQ(day.flagged, d == 6) << d;
    }
    EXPECT_NEAR(s.drift[5].mean, 5.4, 1e-9);
    EXPECT_NEAR(s.drift[5].sigma, std::sqrt(0.3), 1e-9);
    EXPECT_NEAR(s.drift[6].mean, 5.5, 1e-9);
    for (int d = 7; d < 10; ++d) EXPECT_FALSE(s.drift[d].judged);
    EXPECT_NE(summary_text(s).find("ST1 2027-01-07  DRIFT"), std::string::npos);
    EXPECT_EQ(summary_text(s).find("ST1 2027-01-06  DRIFT"), std::string::npos);
}

// The page a line lead reads: a dip from 92 to 85 % takes a good part of the
// chart's height, every bar carries its value, the date labels never touch,
// counts have thousands separators, the range and the making time are told.
TEST(SummaryPage, ALeadsPageShowsTheDipTheDatesAndTheTables) {
    std::string text;
    // 30 days; 1,000 units on the first, 100 on each other; a yield of 92 %
    // falling to 85 % on day 20.
    for (int d = 0; d < 30; ++d) {
        char day[32];
        std::snprintf(day, sizeof day, "2027-%02d-%02dT10:00:00+02:00", d < 31 ? 1 : 2, d + 1);
        const int units = d == 0 ? 1000 : 100, failing = d == 19 ? 15 * units / 100 : 8 * units / 100;
        for (int u = 0; u < units; ++u)
            text += record("D" + std::to_string(d) + "-" + std::to_string(u), d % 2 ? "ST1" : "ST2", day, u >= failing,
                           "wrong bytes", 0, "[{\"scan_ms\":5}]") +
                    "\n";
    }
    std::istringstream in(text);
    Records records;
    read_records(in, "f", records, Complaints{});
    const std::string page = summary_html(summarize(records), "t", "2027-02-01 08:00 +0200");
    for (const char* expected : {"STARTs from 2027-01-01 10:00 to 2027-01-30 10:00", "made 2027-02-01 08:00 +0200",
                                 "<td class=n>3,900</td>", "id=station-trend", "id=drift", "id=chart-drift",
                                 "the axis starts at 80 %, not 0", ">85.0</text>", ">92.0</text>", ">01-03</text>"})
        EXPECT_NE(page.find(expected), std::string::npos) << expected;
    // Date labels: their centres at least 44 px apart (a label "01-04" at
    // 11 px is about 32 px wide).
    const std::size_t from = page.find("<svg id=chart-yield"), to = page.find("</svg>", from);
    const std::string chart = page.substr(from, to - from);
    const std::regex date_label(R"re(<text x="(\d+)" y="\d+" font-size="11" text-anchor="middle">\d\d-\d\d</text>)re");
    std::vector<int> xs;
    for (auto it = std::sregex_iterator(chart.begin(), chart.end(), date_label); it != std::sregex_iterator(); ++it)
        xs.push_back(std::stoi((*it)[1]));
    ASSERT_GE(xs.size(), 10u);
    for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_GE(xs[i] - xs[i - 1], 44);
    EXPECT_EQ(std::count(chart.begin(), chart.end(), '\n') > 0, true);
    const std::regex value_label(R"re(<text class=value )re");
    EXPECT_EQ(std::distance(std::sregex_iterator(chart.begin(), chart.end(), value_label), std::sregex_iterator()), 60);
}

TEST(SummarySelection, BoundsAreDatesOrLocalTimesAndNothingElse) {
    struct Case {
        const char* text;
        bool ok;
        const char* day;   // date_text of the day, "" when a time
        const char* time;  // date_time_text of the time, "" when a day
    };
    const Case cases[] = {
        {"2027-01-04", true, "2027-01-04", ""},
        {"2028-02-29", true, "2028-02-29", ""},
        {"2027-02-29", false, "", ""},
        {"2027-01-04T06:30", true, "", "2027-01-04 06:30"},
        {"2027-01-04 23:59:59", true, "", "2027-01-04 23:59"},
        {"2027-01-04T24:00", false, "", ""},
        {"2027-01-04T06:60", false, "", ""},
        {"2027-01-04T06:30:60", false, "", ""},
        {"2027-01-04T06:30+01:00", false, "", ""},  // the record's own offset is the clock compared
        {"2027-1-4", false, "", ""},
        {"04.01.2027", false, "", ""},
        {"", false, "", ""},
        {"1969-12-31", true, "1969-12-31", ""},
    };
    for (const Case& c : cases) {
        long long day = 0, local = 0;
        EXPECT_EQ(parse_bound(c.text, day, local), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(day == kNoBound ? std::string() : date_text(day), c.day) << c.text;
        EXPECT_EQ(local == kNoBound ? std::string() : date_time_text(local), c.time) << c.text;
    }
}
