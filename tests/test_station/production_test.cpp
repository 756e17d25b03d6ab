// Production use: repeated STARTs (state carried over, progress, summary,
// exit status), the JSON Lines report (fields of a clean, a failed and a
// simulated run; safe appending) and the waveform flush.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <future>
#include <thread>

#include "child_process.h"
#include "history_file.h"
#include "interrupt.h"
#include "options.h"
#include "output_file.h"
#include "production.h"
#include "record_identity.h"
#include "record_room.h"
#include "record_sequence.h"
#include "run_report.h"
#include "scenarios.h"
#include "start_outcome.h"
#include "station_fixture.h"
#include "file_text.h"

namespace station_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using testing_support::read_file;

class ProductionTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        dir = fs::temp_directory_path() / ("pelko_prod_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        pelko_tstr::configure_production(pelko_tstr::Options{});
        fs::remove_all(dir);
        StationTest::TearDown();
    }

    // The program's steps for a headless run with these arguments.
    int run(const std::vector<std::string>& args) {
        const pelko_tstr::Options options = pelko_tstr::parse_command_line(args);
        use_scenario(options.scenario);
        pelko_tstr::configure_production(options);
        out.str("");
        err.str("");
        return pelko_tstr::run_production(options, out, err);
    }
    std::vector<std::string> progress() const {
        std::vector<std::string> lines;
        for (const std::string& line : split_lines(err.str()))
            if (line.rfind("START ", 0) == 0) lines.push_back(line);
        return lines;
    }
    std::vector<json> report(const fs::path& path) const {
        std::vector<json> records;
        for (const std::string& line : split_lines(read_file(path))) records.push_back(json::parse(line));
        return records;
    }
    static std::vector<std::string> clean_transcript(std::uint32_t ms) {
        return join({head_lines(), scan_lines(5, ms), {"Loopback test complete"}});
    }

    fs::path dir;
    std::ostringstream out, err;
};

// --- Repeat -------------------------------------------------------------------

TEST_F(ProductionTest, StateCarriesOverBetweenStartsAsBetweenTwoClicks) {
    // The time-out of the last untimed scan is pending after START 1, stops
    // START 2 at its first report, and START 3 is clean again. The one
    // time-out is counted once: START 2 only shows it.
    EXPECT_EQ(run({"--simulate=timeout-untimed:5", "--run", "--repeat", "3"}), pelko_tstr::kExitFail);
    EXPECT_THAT(progress(),
                ElementsAre("START 1/3: FAILED, time-out after the last iteration (scans 7 ms)",
                            "START 2/3: FAILED, previous time-out in start-up",
                            "START 3/3: clean (scans 7 ms)"));
    EXPECT_THAT(
        err.str(),
        HasSubstr("Summary: 3 STARTs, 1 clean, 2 failed (previous time-out: 1, time-out: 1)\n"
                  "Scan times: min 7 ms, median 7 ms, max 7 ms (10 timed scans)\n"));
    EXPECT_EQ(split_lines(out.str()),
              join({clean_transcript(7), {"Loopback test", "Pelko TIME OUT"}, clean_transcript(7)}));

    // Nothing on the port: the shortened waits of a failed detection stay.
    EXPECT_EQ(run({"--simulate=empty", "--run", "--repeat", "2"}), pelko_tstr::kExitFail);
    EXPECT_THAT(progress(), ElementsAre("START 1/2: FAILED, nothing found in start-up",
                                        "START 2/2: FAILED, nothing found in start-up"));
    EXPECT_EQ(zuzadize::state.poll_count, 5);
}

TEST_F(ProductionTest, CleanRepeatsExitZeroWithExactlyTheTranscriptsOnStandardOutput) {
    EXPECT_EQ(run({"--simulate", "--run", "--repeat", "3", "--until-fail"}), pelko_tstr::kExitPass) << err.str();
    EXPECT_EQ(split_lines(out.str()), join({clean_transcript(7), clean_transcript(7), clean_transcript(7)}));
    EXPECT_EQ(progress().size(), 3u);
    EXPECT_THAT(err.str(), HasSubstr("Summary: 3 STARTs, 3 clean, 0 failed\n"));
}

TEST_F(ProductionTest, UntilFailStopsAtTheFirstStartThatIsNotClean) {
    EXPECT_EQ(run({"--simulate=wrong-bytes:2:4096", "--run", "--until-fail"}), pelko_tstr::kExitFail);
    EXPECT_THAT(progress(), ElementsAre("START 1: FAILED, wrong bytes after the last iteration (scans 7 ms)"));
    EXPECT_THAT(err.str(), HasSubstr("Summary: 1 START, 0 clean, 1 failed (wrong bytes: 1)\n"));
}

// The help says which scenarios fault the first START only and which every
// START; a repeat shows it.
TEST_F(ProductionTest, ScenariosFaultTheStartsTheHelpSays) {
    const std::string help = sim::scenario_help();
    const std::size_t from = help.find("The faults of "), to = help.find(" hit the first START only");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << help;
    const std::string once = help.substr(from, to - from);
    const char* const cases[] = {"timeout-timed:2", "timeout-untimed:2", "wrong-bytes:2:5", "scattered",
                                 "stuck:0",         "data-line:3:1",     "status-line:4:1", "lost-clocks:3",
                                 "inverted",        "slow:1300",         "no-epp",          "fennock"};
    for (const char* scenario : cases) {
        SCOPED_TRACE(scenario);
        const std::string kind = std::string(scenario).substr(0, std::string(scenario).find(':'));
        const bool first_only = once.find(kind) != std::string::npos;
        run({std::string("--simulate=") + scenario, "--run", "--repeat", "3"});
        const std::vector<std::string> lines = progress();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_THAT(lines[0], HasSubstr("FAILED"));
        for (int n : {1, 2}) EXPECT_EQ(lines[n].find("clean") != std::string::npos, first_only) << lines[n];
    }
}

// Standard output that presses Ctrl-C at its first character, i.e. during
// the first START.
class InterruptingBuffer : public std::stringbuf {
protected:
    int_type overflow(int_type c) override {
        if (!raised_) {
            raised_ = true;
            std::raise(SIGINT);
        }
        return std::stringbuf::overflow(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (!raised_) {
            raised_ = true;
            std::raise(SIGINT);
        }
        return std::stringbuf::xsputn(s, n);
    }

private:
    bool raised_ = false;
};

TEST_F(ProductionTest, CtrlCEndsTheCurrentStartAtItsNextAccessAndTheRepeatWithTheSummary) {
    const pelko_tstr::Options options = pelko_tstr::parse_command_line({"--simulate", "--run", "--repeat", "50"});
    use_scenario(options.scenario);
    pelko_tstr::install_interrupt_handlers();
    InterruptingBuffer buffer;
    std::ostream interrupting(&buffer);
    const int status = pelko_tstr::run_production(options, interrupting, err);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
    EXPECT_EQ(status, 128 + SIGINT);
    EXPECT_THAT(progress(), ElementsAre("START 1/50: FAILED, interrupted in start-up"));
    EXPECT_THAT(err.str(), HasSubstr("Summary: 1 START, 0 clean, 1 failed (interrupted: 1)\n"));
    EXPECT_THAT(err.str(), HasSubstr("Interrupted after 1 START.\n"));
    EXPECT_EQ(split_lines(buffer.str()), (std::vector<std::string>{"Loopback test", "Run interrupted by SIGINT"}));
    EXPECT_EQ(pelko_tstr_m::last_run.interrupted_by, SIGINT);
}

TEST(ScanStatisticsTest, MinMedianMax) {
    struct Case {
        std::vector<std::uint32_t> ms;
        double min, median, max;
    };
    const std::vector<Case> cases = {{{5}, 5, 5, 5}, {{3, 1, 2}, 1, 2, 3}, {{4, 1, 3, 2}, 1, 2.5, 4}, {{9, 9}, 9, 9, 9}};
    for (const Case& c : cases) {
        double min = -1, median = -1, max = -1;
        ASSERT_TRUE(pelko_tstr::scan_statistics(c.ms, min, median, max));
        EXPECT_EQ(min, c.min);
        EXPECT_EQ(median, c.median);
        EXPECT_EQ(max, c.max);
    }
    double a, b, c;
    EXPECT_FALSE(pelko_tstr::scan_statistics({}, a, b, c));
}

// --- Report -------------------------------------------------------------------

TEST_F(ProductionTest, ReportOfACleanSimulatedRun) {
    const fs::path file = dir / "report.jsonl";
    EXPECT_EQ(run({"--simulate", "--run", "--speed", "3", "--report", file.string()}), pelko_tstr::kExitPass)
        << err.str();
    const std::vector<json> records = report(file);
    ASSERT_EQ(records.size(), 1u);
    const json& r = records[0];
    EXPECT_TRUE(std::regex_match(r["time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << r["time"];
    EXPECT_EQ(r["program"], "pelko_tstr");
    EXPECT_FALSE(r["version"].get<std::string>().empty());
    EXPECT_FALSE(r["host"].get<std::string>().empty());
    EXPECT_EQ(r["backend"], "sim");
    EXPECT_EQ(r["simulated"], true);
    EXPECT_EQ(r["scenario"], "healthy");
    EXPECT_EQ(r["lpt"], 1);
    EXPECT_EQ(r["base"], "0x378");
    EXPECT_EQ(r["speed"], 3);
    EXPECT_EQ(r["clean"], true);
    EXPECT_EQ(r["kind"], "clean");
    EXPECT_EQ(r["stage"], "complete");
    EXPECT_EQ(r["status_code"], 0);
    EXPECT_EQ(r["pass"], "5");
    EXPECT_EQ(r["fail"], "0");
    EXPECT_EQ(r["boxes"], json({{"epp_enabled", true}, {"epp_bios", false}, {"pelko_detected", true},
                                {"fennock_detected", false}, {"smc_modified", false}}));
    EXPECT_EQ(r["transcript"].get<std::vector<std::string>>(), clean_transcript(7));
    ASSERT_EQ(r["iterations"].size(), 5u);
    for (const json& it : r["iterations"]) {
        EXPECT_EQ(it["scan_ms"], 7);
        EXPECT_EQ(it["timed"], json({{"scanned", true}, {"status", 0}, {"mismatches", 0}}));
        EXPECT_EQ(it["untimed"], json({{"scanned", true}, {"status", 0}, {"mismatches", 0}}));
    }
    EXPECT_FALSE(r.contains("diagnosis"));
    EXPECT_FALSE(r.contains("error"));
}

// Each record names its unit, station and operator right after the host;
// a burn-in (--repeat with --unit) names the same unit in every record.
TEST_F(ProductionTest, RecordsNameTheUnitStationAndOperatorAfterTheHost) {
    const struct {
        std::vector<std::string> extra;
        json unit, station, op;  // station null: the host name
    } cases[] = {
        {{}, nullptr, nullptr, nullptr},
        {{"--unit", "PK-0042"}, "PK-0042", nullptr, nullptr},
        {{"--unit=PK 7", "--station", "line 2/bench 3", "--operator", "j.doe"}, "PK 7", "line 2/bench 3", "j.doe"},
        {{"--operator", "kim", "--repeat", "3"}, nullptr, nullptr, "kim"},
        {{"--unit", "BURN-1", "--repeat", "3"}, "BURN-1", nullptr, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path file = dir / ("r" + std::to_string(++n) + ".jsonl");
        std::vector<std::string> args = {"--simulate", "--run", "--report", file.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(n);
        EXPECT_EQ(run(args), pelko_tstr::kExitPass) << err.str();
        const std::vector<std::string> lines = split_lines(read_file(file));
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            const nlohmann::ordered_json r = nlohmann::ordered_json::parse(line);
            std::vector<std::string> keys;
            for (const auto& item : r.items()) keys.push_back(item.key());
            ASSERT_GE(keys.size(), 7u);
            EXPECT_THAT(std::vector<std::string>(keys.begin() + 3, keys.begin() + 7),
                        ElementsAre("host", "unit", "station", "operator"));
            EXPECT_EQ(json(r["unit"]), c.unit);
            EXPECT_EQ(json(r["station"]), c.station.is_null() ? json(r["host"]) : c.station);
            EXPECT_EQ(json(r["operator"]), c.op);
        }
        EXPECT_EQ(lines.size(), c.extra.size() > 1 && c.extra[c.extra.size() - 2] == "--repeat" ? 3u : 1u);
    }
}

TEST_F(ProductionTest, ReportOfFailedRunsTellsWhereAndWhy) {
    const fs::path file = dir / "report.jsonl";
    // Each scenario's fault hits the first START of a program run.
    run({"--simulate=timeout-timed:2", "--run", "--report", file.string()});
    run({"--simulate=wrong-bytes:2:4096:both", "--run", "--report", file.string()});
    run({"--simulate=fennock:1", "--run", "--report", file.string()});
    const std::vector<json> r = report(file);
    ASSERT_EQ(r.size(), 3u) << "appended, one line each";

    EXPECT_EQ(r[0]["kind"], "time-out");
    EXPECT_EQ(r[0]["stage"], "timed scan");
    EXPECT_EQ(r[0]["status_code"], 5);
    EXPECT_EQ(r[0]["stopped_by_report"], true);
    EXPECT_EQ(r[0]["pass"], "1");
    ASSERT_EQ(r[0]["iterations"].size(), 2u);
    EXPECT_EQ(r[0]["iterations"][1]["timed"]["status"], 5);
    EXPECT_EQ(r[0]["iterations"][1]["untimed"], json({{"scanned", false}}));

    EXPECT_EQ(r[1]["kind"], "wrong bytes");
    EXPECT_EQ(r[1]["clean"], false);
    EXPECT_EQ(r[1]["status_code"], 0);
    EXPECT_EQ(r[1]["pass"], "4");
    EXPECT_EQ(r[1]["iterations"][1]["timed"]["mismatches"], 1);
    EXPECT_EQ(r[1]["iterations"][1]["untimed"]["mismatches"], 1);
    EXPECT_EQ(r[1]["iterations"][2]["timed"]["mismatches"], 0);

    EXPECT_EQ(r[2]["kind"], "Fennock cable");
    EXPECT_EQ(r[2]["stage"], "start-up");
    EXPECT_EQ(r[2]["status_code"], 3);
    EXPECT_EQ(r[2]["boxes"]["fennock_detected"], true);
    EXPECT_EQ(r[2]["pass"], "--");
    EXPECT_EQ(r[2]["iterations"].size(), 0u);
}

TEST(ReportLineTest, HardwareAndSimulatedSourcesCannotBeConfusedAndTextsStayValid) {
    pelko_tstr_m::RunRecord record;
    pelko_tstr::StartOutcome outcome;
    outcome.kind = "port error";
    outcome.error = "port 0x378: refused";
    pelko_tstr::StartFacts facts;
    facts.transcript = {"Loopback test", std::string("bad \xFF byte")};

    pelko_tstr::ReportSource hardware{"1.0", "bench7", "ppdev", false, "healthy", "", "", "", "", false};
    const json h = json::parse(pelko_tstr::report_line(hardware, facts, record, outcome, std::nullopt));
    EXPECT_EQ(h["simulated"], false);
    EXPECT_EQ(h["backend"], "ppdev");
    EXPECT_FALSE(h.contains("scenario"));
    EXPECT_EQ(h["error"], "port 0x378: refused");
    EXPECT_EQ(h["transcript"][1], "bad \xEF\xBF\xBD byte") << "a byte that is not UTF-8 becomes U+FFFD";

    pelko_tstr::ReportSource simulated{"1.0", "bench7", "sim", true, "stuck:1", "", "", "", "", false};
    const std::string line = pelko_tstr::report_line(simulated, facts, record, outcome,
                                                     pelko_tstr::ReportDiagnosis{"stuck line", {"TDO stuck at 1"}});
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, ending in a newline";
    const json s = json::parse(line);
    EXPECT_EQ(s["simulated"], true);
    EXPECT_EQ(s["scenario"], "stuck:1");
    EXPECT_EQ(s["diagnosis"], json({{"kind", "stuck line"}, {"lines", {"TDO stuck at 1"}}}));
}

TEST(ReportTimeTest, LocalTimeCarriesItsOffset) {
    const char* saved = std::getenv("TZ");
    const std::string saved_tz = saved ? saved : "";
    const std::time_t t = 1'800'000'000;  // 2027-01-15T08:00:00Z
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"UTC0", "2027-01-15T08:00:00+00:00"},
        {"XST-05:30", "2027-01-15T13:30:00+05:30"},
        {"EST5", "2027-01-15T03:00:00-05:00"},
    };
    for (const auto& [tz, expected] : cases) {
        ::setenv("TZ", tz.c_str(), 1);
        ::tzset();
        EXPECT_EQ(pelko_tstr::iso8601_local(t), expected) << tz;
    }
    if (saved) ::setenv("TZ", saved_tz.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

// --- The report file --------------------------------------------------------------

TEST_F(ProductionTest, ReportFileRefusesLinksFifosAndDirectories) {
    const fs::path target = dir / "target.txt";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, dir / "link.jsonl");
    EXPECT_THROW(pelko_tstr::append_report_line((dir / "link.jsonl").string(), "{}\n"), pelko_tstr::ReportError);
    EXPECT_EQ(read_file(target), "keep");

    ASSERT_EQ(::mkfifo((dir / "fifo.jsonl").c_str(), 0600), 0);
    EXPECT_THROW(pelko_tstr::append_report_line((dir / "fifo.jsonl").string(), "{}\n"), pelko_tstr::ReportError);

    // Told before the first START, and the run fails.
    EXPECT_EQ(run({"--simulate", "--run", "--report", dir.string()}), pelko_tstr::kExitFail);
    EXPECT_THAT(err.str(), HasSubstr("report not written: cannot open " + file_rules::shown_path(dir.string())));
    EXPECT_TRUE(out.str().empty()) << "no START ran";
}

TEST_F(ProductionTest, AFailedReportWriteStopsTheRunAndLeavesAtMostAPartialLastLine) {
    const fs::path file = dir / "report.jsonl";
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4000;  // room for two records and part of a third
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int status = run({"--simulate", "--run", "--repeat", "10", "--report", file.string()});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(status, pelko_tstr::kExitFail);
    // The cut write is told as such; a write with no room at all by errno.
    const std::string shown = file_rules::shown_path(file.string());
    EXPECT_THAT(err.str(), ::testing::AnyOf(HasSubstr("report not written: cannot write " + shown + ": only "),
                                            HasSubstr("report not written: cannot write " + shown +
                                                      ": File too large")));
    EXPECT_LT(progress().size(), 10u) << "the run stopped at the failed write";
    const std::vector<std::string> lines = split_lines(read_file(file));
    ASSERT_GE(lines.size(), 1u);
    json parsed;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_NO_THROW(parsed = json::parse(lines[i])) << i;
    EXPECT_THROW(parsed = json::parse(lines.back()), json::parse_error) << "the last line is the cut one";
}

// --- A record that cannot be kept ------------------------------------------------

// Standard error that runs `act` once, as soon as `trigger` has been written
// to it: the moment between two STARTs of a repeat.
class TriggeredStream : public std::stringbuf {
public:
    TriggeredStream(std::string trigger, std::function<void()> act)
        : trigger_(std::move(trigger)), act_(std::move(act)) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::streamsize put = std::stringbuf::xsputn(s, n);
        check();
        return put;
    }
    int_type overflow(int_type c) override {
        const int_type put = std::stringbuf::overflow(c);
        check();
        return put;
    }

private:
    void check() {
        if (act_ && str().find(trigger_) != std::string::npos) std::exchange(act_, nullptr)();
    }
    std::string trigger_;
    std::function<void()> act_;
};

// Each START of a burn-in checks its record first: a file system that fills
// up, or a record file that turns into a folder, after START 1 stops the
// repeat before START 2 touches the port, with the reason and exit status 1.
TEST_F(ProductionTest, EachStartOfARepeatChecksItsRecordBeforeTheFirstRegisterAccess) {
    const fs::path file = dir / "r.jsonl";
    const struct {
        const char* name;
        std::function<void()> after_start_1;
        std::string said;
    } cases[] = {
        {"the file system fills up",
         [] {
             pelko_tstr::set_free_space_source(
                 [](const std::string&) { return pelko_tstr::FreeSpace{true, 10 * 1024, {}}; });
         },
         "no room for a record on the file system of " + file_rules::shown_path(file.string()) +
             " (10 KB free, 68 KB needed)"},
        {"the record file becomes a folder",
         [file] {
             fs::remove(file);
             fs::create_directory(file);
         },
         "cannot open " + file_rules::shown_path(file.string()) + ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        const pelko_tstr::Options options =
            pelko_tstr::parse_command_line({"--simulate", "--run", "--repeat", "3", "--report", file.string()});
        sim::SimulatedBackend& machine = use_scenario(options.scenario);
        pelko_tstr::configure_production(options);
        const auto accesses = [&machine] {
            const sim::ParallelPort& port = machine.port(sim::kLpt1Base);
            return port.reads() + port.writes();
        };
        std::uint64_t accesses_after_start_1 = 0;
        std::size_t records_after_start_1 = 0;
        TriggeredStream errors("START 1/3", [&] {
            accesses_after_start_1 = accesses();
            records_after_start_1 = fs::is_regular_file(file) ? report(file).size() : 99;
            c.after_start_1();
        });
        std::ostream err_stream(&errors);
        std::ostringstream out_stream;
        const int status = pelko_tstr::run_production(options, out_stream, err_stream);
        pelko_tstr::set_free_space_source(nullptr);
        const std::string told = errors.str();

        EXPECT_EQ(status, pelko_tstr::kExitFail);
        EXPECT_THAT(told, HasSubstr("START 1/3: clean"));
        EXPECT_THAT(told, HasSubstr("pelko_tstr: START not run: its record cannot be kept: " + c.said + "\n"));
        EXPECT_THAT(told, ::testing::Not(HasSubstr("START 2/3")));
        EXPECT_THAT(told, HasSubstr("Summary: 1 START, 1 clean"));
        EXPECT_EQ(records_after_start_1, 1u);
        EXPECT_GT(accesses_after_start_1, 0u);
        EXPECT_EQ(accesses(), accesses_after_start_1) << "START 2 touched the port";
    }
}

// The need grows with the largest record this run has written: a window
// whose operator typed a long transcript needs room for one as long.
TEST_F(ProductionTest, TheRoomNeededFollowsTheLargestRecordWritten) {
    const fs::path file = dir / "r.jsonl";
    const pelko_tstr::Options options = pelko_tstr::parse_command_line({"--simulate", "--report", file.string()});
    use_scenario(options.scenario);
    pelko_tstr::configure_production(options);
    std::uint64_t free = pelko_tstr::kRecordSizeGuess + pelko_tstr::kRecordRoomMargin;
    pelko_tstr::set_free_space_source([&free](const std::string&) { return pelko_tstr::FreeSpace{true, free, {}}; });
    EXPECT_EQ(pelko_tstr::start_record_problem(file.string()), "");
    ASSERT_TRUE(press_start());
    window.lines.assign(100, std::string(100, 'x'));  // edited into the transcript: a 10 KB record
    pelko_tstr::record_start(window, true, "5", "0");
    const std::uint64_t written = fs::file_size(file);
    ASSERT_GT(written, pelko_tstr::kRecordSizeGuess);
    EXPECT_THAT(pelko_tstr::start_record_problem(file.string()), HasSubstr("KB free"));
    free = written + pelko_tstr::kRecordRoomMargin;
    EXPECT_EQ(pelko_tstr::start_record_problem(file.string()), "");
    // Without a record file nothing is checked.
    EXPECT_EQ(pelko_tstr::start_record_problem(""), "");
    pelko_tstr::set_free_space_source(nullptr);
}

// --- Record identity ---------------------------------------------------------------

TEST(RecordIdentityTest, TheIdAndNumberGoLastInAnObjectAndNowhereElse) {
    const std::string id(32, 'a');
    const struct {
        const char* line;
        unsigned long long seq;
        const char* expected;
    } cases[] = {
        {"{\"time\":\"t\"}\n", 7, "{\"time\":\"t\",\"id\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"seq\":7}\n"},
        {"{\"time\":\"t\"}\n", 0, "{\"time\":\"t\",\"id\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"}\n"},
        {"{\"a\":{\"b\":1}}\r\n", 2, "{\"a\":{\"b\":1},\"id\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"seq\":2}\r\n"},
        {"{}\n", 7, "{}\n"},
        {"{ }\n", 7, "{ }\n"},
        {"[1]\n", 7, "[1]\n"},
        {"\n", 7, "\n"},
    };
    for (const auto& c : cases) {
        const std::string got = pelko_tstr::with_identity(c.line, id, c.seq);
        EXPECT_EQ(got, c.expected) << c.line;
        if (got != c.line) {
            EXPECT_TRUE(json::accept(got)) << got;
        }
    }
    // Fresh ids: 128 random bits each, never the same twice in a thousand.
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) ids.insert(pelko_tstr::new_record_id());
    EXPECT_EQ(ids.size(), 1000u);
    for (const std::string& one : ids) ASSERT_TRUE(std::regex_match(one, std::regex("[0-9a-f]{32}"))) << one;
}

// Two stations writing one file count apart; lines that name no station get
// no identity; the counter outlives the writer that made it.
TEST_F(ProductionTest, EachStationNumbersItsOwnRecords) {
    const std::string file = (dir / "r.jsonl").string();
    for (const char* station : {"ST1", "ST2", "ST1", "ST1", "ST2"})
        pelko_tstr::append_report_line(file, std::string("{\"station\":\"") + station + "\"}\n");
    pelko_tstr::append_report_line(file, "{\"other\":1}\n");
    std::vector<std::pair<std::string, long long>> got;
    for (const std::string& line : split_lines(read_file(file))) {
        const json r = json::parse(line);
        if (r.contains("station")) got.emplace_back(r["station"], r["seq"]);
        else EXPECT_FALSE(r.contains("id")) << line;
    }
    const std::vector<std::pair<std::string, long long>> expected = {
        {"ST1", 1}, {"ST2", 1}, {"ST1", 2}, {"ST1", 3}, {"ST2", 2}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(pelko_tstr::current_record_number(file, "ST1"), 3u);
    EXPECT_EQ(pelko_tstr::current_record_number(file, "ST2"), 2u);
    EXPECT_EQ(pelko_tstr::current_record_number(file, "ST3"), 0u);
}

// A counter that cannot be read or trusted fails the record, never reusing a
// number; the records file is left as it was.
TEST_F(ProductionTest, ADamagedOrLinkedCounterFailsTheRecord) {
    const struct {
        const char* name;
        std::function<void(const fs::path& seq)> make;
        const char* reason;
    } cases[] = {
        {"cut digits", [](const fs::path& seq) { std::ofstream(seq) << "ST1\t000012\n"; },
         "line 1 is not a station and its number"},
        {"no line end", [](const fs::path& seq) { std::ofstream(seq) << "ST1\t00000000000000000012"; },
         "line 1 is not a station and its number"},
        {"a letter", [](const fs::path& seq) { std::ofstream(seq) << "ST2\t00000000000000000001\nST1\t0000000000000000001x\n"; },
         "line 2 is not a station and its number"},
        {"a link", [](const fs::path& seq) { fs::create_symlink("/tmp", seq); }, "symbolic link"},
        {"a folder", [](const fs::path& seq) { fs::create_directory(seq); }, "cannot write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (std::string(c.name) + ".jsonl");
        std::ofstream(file) << "{\"kept\":1}\n";
        c.make(fs::path(file.string() + ".seq"));
        try {
            pelko_tstr::append_report_line(file.string(), "{\"station\":\"ST1\"}\n");
            ADD_FAILURE() << "the record went without a number";
        } catch (const pelko_tstr::ReportError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.reason));
        }
        EXPECT_EQ(read_file(file), "{\"kept\":1}\n");
    }
}

// A record cut short (a full disk, a killed writer) stays as it is, and the
// next record starts on a line of its own.
TEST_F(ProductionTest, ARecordAfterAPartialLineStartsANewLine) {
    const fs::path file = dir / "report.jsonl";
    std::ofstream(file, std::ios::binary) << "{\"whole\":1}\n{\"time\":\"2026-";
    pelko_tstr::append_report_line(file.string(), "{\"next\":2}\n");
    pelko_tstr::append_report_line(file.string(), "{\"then\":3}\n");
    EXPECT_EQ(read_file(file), "{\"whole\":1}\n{\"time\":\"2026-\n{\"next\":2}\n{\"then\":3}\n");
    // An empty file gets no empty first line.
    const fs::path fresh = dir / "fresh.jsonl";
    pelko_tstr::append_report_line(fresh.string(), "{}\n");
    EXPECT_EQ(read_file(fresh), "{}\n");
}

// --- The station's history -------------------------------------------------------

TEST(HistoryPlaceTest, TheXdgDataHomeOrTheHomesLocalShare) {
    const struct {
        const char* xdg;
        const char* home;
        const char* file;  // nullptr: no place
    } cases[] = {
        {"/data", "/home/kim", "/data/pelko_tstr/history.jsonl"},
        {"/data/", "/home/kim", "/data/pelko_tstr/history.jsonl"},
        {nullptr, "/home/kim", "/home/kim/.local/share/pelko_tstr/history.jsonl"},
        {"", "/home/kim", "/home/kim/.local/share/pelko_tstr/history.jsonl"},
        {"relative/data", "/home/kim", "/home/kim/.local/share/pelko_tstr/history.jsonl"},
        {nullptr, nullptr, nullptr},
        {"relative", "also/relative", nullptr},
        {nullptr, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        const pelko_tstr::HistoryPlace p = pelko_tstr::history_place_from(c.xdg, c.home);
        if (c.file) {
            EXPECT_EQ(p.file, c.file);
            EXPECT_TRUE(p.problem.empty());
        } else {
            EXPECT_TRUE(p.file.empty());
            EXPECT_THAT(p.problem, HasSubstr("no data folder"));
        }
    }
}

TEST_F(ProductionTest, TheHistoryFolderIsMadePrivateAndNeverALink) {
    // Missing data folder: made, with its missing parents, for this user only.
    const pelko_tstr::HistoryPlace fresh = pelko_tstr::history_place_from((dir / "a/b/data").c_str(), nullptr);
    EXPECT_EQ(pelko_tstr::make_history_folder(fresh), "");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "a/b/data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(fresh.folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0022, 0u) << "nobody else writes into it";
    EXPECT_EQ(pelko_tstr::make_history_folder(fresh), "") << "an existing folder is used as it is";

    // The program's folder as a link (to a folder elsewhere, or dangling) or
    // a file is refused; nothing is created through the link.
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
        const char* reason;
    } cases[] = {
        {"link", [&](const fs::path& f) { fs::create_directory_symlink(elsewhere, f); }, "symbolic link"},
        {"dangling", [&](const fs::path& f) { fs::create_symlink(dir / "nowhere", f); }, "cannot"},
        {"file", [](const fs::path& f) { std::ofstream(f) << "x"; }, "not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = dir / c.name;
        fs::create_directory(home);
        const pelko_tstr::HistoryPlace p = pelko_tstr::history_place_from(home.c_str(), nullptr);
        c.plant(p.folder);
        EXPECT_THAT(pelko_tstr::make_history_folder(p), HasSubstr(c.reason));
    }
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Two programs appending to one file take turns: a record waits for the
// other program's lock (on FILE.lock, which every writer takes) and then
// lands whole, after the other's.
TEST_F(ProductionTest, AppendsWaitForAnotherProgramsLock) {
    const fs::path file = dir / "shared.jsonl";
    std::ofstream(file) << "{\"a\":1}\n";
    const int holder = ::open(file.c_str(), O_RDWR | O_APPEND);
    const int lock = ::open((file.string() + ".lock").c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // The other program's record, half written while it holds the lock.
    ASSERT_EQ(::write(holder, "{\"b\":", 5), 5);
    std::ostringstream notices;
    std::thread writer([&] { pelko_tstr::append_report_line(file.string(), "{\"c\":3}\n", &notices); });
    ::usleep(200 * 1000);
    EXPECT_EQ(read_file(file), "{\"a\":1}\n{\"b\":") << "the append waited for the lock";
    ASSERT_EQ(::write(holder, "2}\n", 3), 3);
    ::flock(lock, LOCK_UN);
    writer.join();
    ::close(holder);
    ::close(lock);
    EXPECT_EQ(read_file(file), "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n");
    EXPECT_EQ(notices.str(), "pelko_tstr: waiting for " + file_rules::shown_path(file.string()) + ", locked by another program\n");
}

// Anyone who may read the records can lock the records file (flock needs
// no more than an open file); that never holds a writer up. The writers'
// lock file is readable only by those who may write the records.
TEST_F(ProductionTest, AReaderOfTheRecordsCannotHoldUpAWriter) {
    const fs::path file = dir / "read.jsonl";
    std::ofstream(file) << "{\"a\":1}\n";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    const int reader = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::flock(reader, LOCK_SH), 0);
    auto append = std::async(std::launch::async, [&] { pelko_tstr::append_report_line(file.string(), "{\"b\":2}\n"); });
    const bool finished = append.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ::flock(reader, LOCK_UN);  // so that a writer still waiting ends before the case does
    append.get();
    ::close(reader);
    EXPECT_TRUE(finished) << "the reader's lock held the writer up";
    EXPECT_EQ(read_file(file), "{\"a\":1}\n{\"b\":2}\n");
    struct stat st {};
    ASSERT_EQ(::lstat((file.string() + ".lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "only the records' writers may open it";
}

// Another writer's lock is waited for with a bound and a word: told once,
// given up after the limit, or at once when a signal asks the program to end.
TEST_F(ProductionTest, AWriterWaitsForAnotherWritersLockWithABound) {
    const fs::path file = dir / "held.jsonl";
    std::ofstream(file) << "{\"a\":1}\n";
    const int lock = ::open((file.string() + ".lock").c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    ::setenv("PELKO_TSTR_LOCK_WAIT_MS", "300", 1);
    const struct {
        const char* name;
        int signal_number;
        const char* reason;
    } cases[] = {
        {"limit", 0, "cannot lock " "%s" ": another program held its lock for 0.3 s"},
        {"signal", SIGINT, "cannot lock " "%s" ": interrupted while another program held its lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With a signal the wait must end at once: a limit it would meet only
        // after the case's own time-out.
        if (c.signal_number) ::setenv("PELKO_TSTR_LOCK_WAIT_MS", "600000", 1);
        zeb_io::interrupt_signal.store(c.signal_number);
        std::ostringstream notices;
        auto append = std::async(std::launch::async, [&]() -> std::string {
            try {
                pelko_tstr::append_report_line(file.string(), "{\"b\":2}\n", &notices);
            } catch (const pelko_tstr::ReportError& e) {
                return e.what();
            }
            return "written";
        });
        const bool finished = append.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!finished) ::flock(lock, LOCK_UN);
        const std::string result = append.get();
        zeb_io::interrupt_signal.store(0);
        ASSERT_TRUE(finished);
        char reason[512];
        std::snprintf(reason, sizeof reason, c.reason, file_rules::shown_path(file.string()).c_str());
        EXPECT_EQ(result, std::string("report not written: ") + reason);
        EXPECT_EQ(notices.str(), "pelko_tstr: waiting for " + file_rules::shown_path(file.string()) + ", locked by another program\n");
    }
    ::unsetenv("PELKO_TSTR_LOCK_WAIT_MS");
    ::close(lock);
    EXPECT_EQ(read_file(file), "{\"a\":1}\n") << "nothing written without the lock";
}

// A link, FIFO or folder at the lock file's name is refused, never followed
// or waited on.
TEST_F(ProductionTest, ALockFileThatIsNoRegularFileIsRefused) {
    const fs::path elsewhere = dir / "elsewhere";
    std::ofstream(elsewhere) << "keep";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
        const char* reason;
    } cases[] = {
        {"link", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }, "is a symbolic link"},
        {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "is not a regular file"},
        {"folder", [](const fs::path& at) { fs::create_directory(at); }, "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (std::string(c.name) + ".jsonl");
        c.plant(file.string() + ".lock");
        try {
            pelko_tstr::append_report_line(file.string(), "{\"b\":2}\n");
            ADD_FAILURE() << "written";
        } catch (const pelko_tstr::ReportError& e) {
            EXPECT_THAT(e.what(), HasSubstr("its lock file " + file_rules::shown_path(file.string() + ".lock") + " " +
                                            c.reason));
        }
        EXPECT_EQ(read_file(file), "");
    }
    EXPECT_EQ(read_file(elsewhere), "keep");
}

// In a folder that takes no new file, a writer who may write the records
// locks the records file itself, still with the bound.
TEST_F(ProductionTest, InAFolderWithoutRoomForTheLockFileTheRecordsAreLocked) {
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    const fs::path file = shared / "r.jsonl";
    std::ofstream(file) << "{\"a\":1}\n";
    fs::permissions(file, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir, fs::perms::all);
    const auto append_as_nobody = [&](int limit_ms) {
        return as_nobody([&](std::string& text) {
            ::setenv("PELKO_TSTR_LOCK_WAIT_MS", std::to_string(limit_ms).c_str(), 1);
            try {
                pelko_tstr::append_report_line(file.string(), "{\"b\":2}\n");
            } catch (const pelko_tstr::ReportError& e) {
                text = e.what();
                return 1;
            }
            return 0;
        });
    };
    const int holder = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const ChildResult held = append_as_nobody(300);
    if (held.skipped) GTEST_SKIP() << held.text;
    EXPECT_EQ(held.status, 1);
    EXPECT_THAT(held.text, HasSubstr("another program held its lock for 0.3 s"));
    ::flock(holder, LOCK_UN);
    ::close(holder);
    const ChildResult free = append_as_nobody(10000);
    EXPECT_EQ(free.status, 0) << free.text;
    EXPECT_EQ(read_file(file), "{\"a\":1}\n{\"b\":2}\n");
    EXPECT_FALSE(fs::exists(file.string() + ".lock"));
}

TEST_F(ProductionTest, TheWindowsStartWritesTheSameReport) {
    const fs::path file = dir / "window.jsonl";
    const pelko_tstr::Options options =
        pelko_tstr::parse_command_line({"--simulate=timeout-timed:1", "--report", file.string()});
    use_scenario(options.scenario);
    pelko_tstr::configure_production(options);
    ASSERT_TRUE(pelko_tstr::production_recording());
    for (int click = 0; click < 2; ++click) {
        const bool completed = press_start();
        pelko_tstr::record_start(window, completed, window.pass_text, window.fail_text);
    }
    const std::vector<json> r = report(file);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["kind"], "time-out");
    EXPECT_EQ(r[0]["start"], 1);
    EXPECT_FALSE(r[0].contains("of")) << "the window has no planned count";
    EXPECT_EQ(r[1]["kind"], "clean");
    EXPECT_EQ(r[1]["start"], 2);
    EXPECT_EQ(r[1]["transcript"].get<std::vector<std::string>>(), window.lines);

    // A failed write is thrown for the window's message box.
    fs::remove(file);
    fs::create_directory(file);
    press_start();
    EXPECT_THROW(pelko_tstr::record_start(window, true, window.pass_text, window.fail_text), pelko_tstr::ReportError);
}

}  // namespace
}  // namespace station_test
