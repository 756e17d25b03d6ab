// --summary: which lines of hostile files are read and how they are told,
// the yields, the percentiles, the page's escaping and its replacement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "line_summary.h"
#include "records.h"
#include "results_log.h"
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
        {"passes_then_fails", {record("A", "s", t1, true), record("A", "s", t2, false, "port error")},
         {2, 0, 1, 1, 0, 1}, 0},
        {"retest_listed_first_in_the_file", {record("A", "s", t2, true), record("A", "s", t1, false, "wrong bytes")},
         {2, 0, 1, 0, 1, 1}, 0},
        {"times_compared_with_their_offsets", {record("A", "s", t3, false, "x"), record("A", "s", t2, true)},
         {2, 0, 1, 1, 0, 1}, 0},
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

TEST(SummaryGroups, AUnitAtTwoStationsCountsAtEachAndKindsRankByCount) {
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
    EXPECT_EQ(s.stations[1].name, "west");
    EXPECT_EQ(s.stations[1].yield.units, 3u);
    EXPECT_EQ(s.stations[1].yield.first_pass, 1u);  // A passed first time at west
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
        pelko_tstr_m::replace_file(page.string(), "<html>new</html>", [] { return true; });
        ADD_FAILURE() << "replaced";
    } catch (const pelko_tstr_m::LogError& e) {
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
