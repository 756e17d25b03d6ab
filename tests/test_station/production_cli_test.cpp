// The production options through the program itself: usage errors, and a
// whole START's waveform checked access by access against the register trace
// of the same run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "vcd_reader.h"
#include "file_text.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing_support::VcdReader;

using testing_support::read_file;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct ProgramRun {
    int status = -1;
    std::string out, err;
    fs::path dir;
    ~ProgramRun() {
        if (!dir.empty()) fs::remove_all(dir);
    }
};

void run_program(ProgramRun& r, const std::string& args) {
    char pattern[] = "/tmp/pelko_prodcli_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    r.dir = pattern;
    const std::string command =
        "cd '" + r.dir.string() + "' && '" PELKO_TSTR_PATH "' " + args + " >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(r.dir / "out.txt");
    r.err = read_file(r.dir / "err.txt");
}

TEST(ProductionOptionsTest, UsageErrorsExitWithTwo) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--simulate --repeat 3", "--repeat belongs to --run"},
        {"--simulate --until-fail", "--until-fail belongs to --run"},
        {"--simulate --run --repeat 0", "--repeat takes a number from 1 to 100000"},
        {"--simulate --run --repeat 100001", "--repeat takes a number from 1 to 100000"},
        {"--simulate --run --repeat many", "--repeat takes a number"},
        {"--simulate --run --until-fail=yes", "--until-fail takes no value"},
        {"--simulate --run --report", "--report needs a value"},
        {"--simulate --run --vcd-access 100", "--vcd-access belongs to --vcd"},
        {"--simulate --run --vcd w.vcd --vcd-access 0", "--vcd-access takes a number from 1 to 100000"},
        {"--simulate --run --unit ''", "--unit is empty"},
        {"--simulate --run --unit \"$(printf 'SN\\t1')\"", "--unit has a character that is not printable ASCII (0x09"},
        {"--simulate --run --station " + std::string(65, 's'), "--station is 65 characters long"},
        {"--simulate --unit SN1", "--unit belongs to --run"},
        {"--simulate --run --ask-unit", "--ask-unit belongs to the window"},
        {"--simulate --run --step ''", "--step is empty"},
        {"--simulate --run --step ' audit'", "--step begins or ends with a space"},
        {"--simulate --run --step audit --step test", "--step"},
        {"--simulate --probe --step audit", "--step names a START's test step"},
        {"--simulate --chain --step audit", "--step names a START's test step"},
        {"--simulate --run --steps test", "--steps belongs to --summary"},
        {"--summary a.jsonl --steps test,burn-in,test", "--steps names test twice"},
        {"--summary a.jsonl --steps test,", "a step of --steps is empty"},
        {"--summary a.jsonl --from 2027-13-01", "--from takes a date YYYY-MM-DD (the whole day)"},
        {"--summary a.jsonl --to 2027-01-04T25:00", "--to takes a date"},
        {"--summary a.jsonl --from 2027-01-05 --to 2027-01-04", "--from comes after --to"},
        {"--summary a.jsonl --from 2027-01-05T10:00 --to 2027-01-05T09:59:59", "--from comes after --to"},
        {"--summary a.jsonl --from 2027-01-05 --from 2027-01-06", "--from"},
        {"--simulate --run --from 2027-01-01", "--from belongs to --summary"},
        {"--simulate --run --no-simulated", "--no-simulated belongs to --summary"},
        {"--simulate --run --day-starts 06:00", "--day-starts belongs to --summary"},
        {"--summary a.jsonl --day-starts 24:00", "--day-starts takes the local time a day begins"},
        {"--summary a.jsonl --day-starts 6:00", "--day-starts takes the local time a day begins"},
        {"--summary a.jsonl --operator x", "--summary shows every operator"},
    };
    for (const auto& [args, message] : cases) {
        ProgramRun r;
        run_program(r, args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_THAT(r.err, HasSubstr(message)) << args;
        EXPECT_TRUE(r.out.empty()) << args;
    }
}

// Runs that name their unit without --report keep their records in the
// station's history, found by the environment as the XDG rules say.
TEST(StationHistoryTest, UnitsWithoutReportGoToTheHistoryFile) {
    const struct {
        const char* env;   // shell commands before the program, in the run's folder
        const char* args;
        const char* file;  // the history, relative to the run's folder; "" when none is written
        int status;
        const char* message;  // on standard error
    } cases[] = {
        {"export XDG_DATA_HOME=\"$PWD/data\"", "--run --unit PK-1", "data/pelko_tstr/history.jsonl", 0, ""},
        {"export XDG_DATA_HOME= HOME=\"$PWD/home\"", "--run --unit PK-1 --repeat 2",
         "home/.local/share/pelko_tstr/history.jsonl", 0, ""},
        {"export XDG_DATA_HOME=data HOME=\"$PWD/home\"", "--run --unit PK-1",
         "home/.local/share/pelko_tstr/history.jsonl", 0, ""},
        {"export XDG_DATA_HOME=\"$PWD/data\"", "--run --unit PK-1 --report r.jsonl", "", 0, ""},
        {"export XDG_DATA_HOME=\"$PWD/data\"", "--run", "", 0, ""},
        {"export XDG_DATA_HOME=\"$PWD/data\"; mkdir data && ln -s /tmp data/pelko_tstr", "--run --unit PK-1", "", 1,
         "it is a symbolic link"},
        {"unset XDG_DATA_HOME HOME", "--run --unit PK-1", "", 2, "no data folder for the station's history"},
        {"export XDG_DATA_HOME=\"$PWD/data\"", "--run --unit PK-1 --trace data/pelko_tstr/history.jsonl", "", 2,
         "name the same file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.env) + " " + c.args);
        char pattern[] = "/tmp/pelko_history_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const fs::path dir = pattern;
        // The case's preparation and the program, as a script in the run's folder.
        std::ofstream(dir / "run.sh") << "cd '" << dir.string() << "' || exit 99\n"
                                      << c.env << "\n'" PELKO_TSTR_PATH "' --simulate " << c.args
                                      << " >out.txt 2>err.txt\n";
        const int raw = std::system(("sh '" + (dir / "run.sh").string() + "'").c_str());
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        const std::string err = read_file(dir / "err.txt");
        EXPECT_EQ(status, c.status) << err;
        EXPECT_THAT(err, HasSubstr(c.message));
        if (*c.file) {
            const std::vector<std::string> lines = split_lines(read_file(dir / c.file));
            EXPECT_EQ(lines.size(), std::string(c.args).find("--repeat 2") != std::string::npos ? 2u : 1u);
            for (const std::string& line : lines) {
                const nlohmann::json r = nlohmann::json::parse(line);
                EXPECT_EQ(r["unit"], "PK-1");
                EXPECT_EQ(r["clean"], true);
            }
        } else {
            EXPECT_FALSE(fs::exists(dir / "data/pelko_tstr/history.jsonl"));
            EXPECT_FALSE(fs::exists(dir / "home"));
        }
        fs::remove_all(dir);
    }
}

TEST(StationHistoryTest, TwoProgramsAppendingTogetherLoseNoRecord) {
    char pattern[] = "/tmp/pelko_history_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const std::string program = "XDG_DATA_HOME='" + dir.string() + "' '" PELKO_TSTR_PATH "' --simulate --run --repeat 40";
    const std::string command = program + " --unit A >/dev/null 2>&1 & " + program +
                                " --unit B >/dev/null 2>&1; wait";
    ASSERT_EQ(std::system(("bash -c \"" + command + "\"").c_str()), 0);
    int a = 0, b = 0;
    std::set<std::string> ids;
    std::set<long long> seqs;  // both programs name the same station (the host)
    for (const std::string& line : split_lines(read_file(dir / "pelko_tstr/history.jsonl"))) {
        const nlohmann::json r = nlohmann::json::parse(line);  // whole lines only
        (r["unit"] == "A" ? a : b) += 1;
        ids.insert(r["id"].get<std::string>());
        seqs.insert(r["seq"].get<long long>());
    }
    EXPECT_EQ(a, 40);
    EXPECT_EQ(b, 40);
    EXPECT_EQ(ids.size(), 80u) << "every record has an id of its own";
    ASSERT_EQ(seqs.size(), 80u) << "no number is given twice";
    EXPECT_EQ(*seqs.begin(), 1);
    EXPECT_EQ(*seqs.rbegin(), 80) << "and none is skipped";
    fs::remove_all(dir);
}

// Each record's identity and step: the step each kind of run names by
// default or by --step, a random id, the station's number continuing over
// program runs (the counter is in r.jsonl.seq, not in the program), and the
// START's duration.
TEST(RecordIdentityTest, StepsIdsAndNumbersOverProgramRuns) {
    const struct {
        const char* args;
        int records;
        const char* step;
    } runs[] = {
        {"--unit PK-1", 1, "test"},
        {"--unit PK-1 --repeat 2", 2, "burn-in"},
        {"--unit PK-1 --until-fail --repeat 1", 1, "burn-in"},
        {"", 1, "self-check"},
        {"--repeat 2", 2, "self-check"},
        {"--unit PK-1 --step audit", 1, "audit"},
        {"--unit PK-1 --repeat 2 --step final-qa", 2, "final-qa"},
    };
    char pattern[] = "/tmp/pelko_identity_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    std::vector<std::string> expected_steps;
    for (const auto& run : runs) {
        const std::string command = "cd '" + dir.string() + "' && '" PELKO_TSTR_PATH
                                    "' --simulate --run --station ST1 --report r.jsonl " + run.args +
                                    " >/dev/null 2>err.txt";
        EXPECT_EQ(std::system(command.c_str()), 0) << run.args << read_file(dir / "err.txt");
        for (int i = 0; i < run.records; ++i) expected_steps.push_back(run.step);
    }
    const std::vector<std::string> lines = split_lines(read_file(dir / "r.jsonl"));
    ASSERT_EQ(lines.size(), expected_steps.size());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].substr(0, 120));
        const nlohmann::json r = nlohmann::json::parse(lines[i]);
        const std::string id = r.at("id").get<std::string>();
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        ids.insert(id);
        EXPECT_EQ(r.at("seq"), i + 1) << "numbers go on from the last program run";
        EXPECT_EQ(r.at("step"), expected_steps[i]);
        EXPECT_GE(r.at("duration_ms").get<long long>(), 0);
        EXPECT_LT(r.at("duration_ms").get<long long>(), 600000);
    }
    EXPECT_EQ(ids.size(), lines.size());
    EXPECT_EQ(read_file(dir / "r.jsonl.seq"), "ST1\t" + std::string(20 - 2, '0') + std::to_string(lines.size()) + "\n");
    fs::remove_all(dir);
}

TEST(ProductionOptionsTest, RepeatWithReportAndWaveform) {
    ProgramRun r;
    run_program(r, "--simulate --run --repeat 2 --report r.jsonl --vcd w.vcd");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(split_lines(r.out).size(), 20u) << "two transcripts of ten lines";
    EXPECT_THAT(r.err, HasSubstr("START 1/2: clean"));
    EXPECT_THAT(r.err, HasSubstr("START 2/2: clean"));
    EXPECT_THAT(r.err, HasSubstr("Summary: 2 STARTs, 2 clean, 0 failed\n"));
    const std::vector<std::string> lines = split_lines(read_file(r.dir / "r.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        const nlohmann::json j = nlohmann::json::parse(line);
        EXPECT_EQ(j["simulated"], true);
        EXPECT_EQ(j["clean"], true);
    }
    EXPECT_NO_THROW(VcdReader(read_file(r.dir / "w.vcd")));
}

// One START at speed 0 (the EPP path), traced and drawn at once: the dump
// covers every access, the data lines follow every data write, Busy follows
// every status read, and each EPP write shows one epp_write pulse.
TEST(ProductionOptionsTest, AWholeRunsWaveformFollowsItsRegisterTrace) {
    ProgramRun r;
    run_program(r, "--simulate --run --trace t.txt --vcd w.vcd --vcd-access 500 --vcd-vectors");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> trace = split_lines(read_file(r.dir / "t.txt"));
    const VcdReader vcd(read_file(r.dir / "w.vcd"));
    ASSERT_EQ(vcd.end_time, trace.size() * 500);

    const auto& bus = vcd.signal("lpt.D").changes;
    const auto& busy = vcd.signal("lpt.Busy").changes;
    std::size_t bus_at = 0, busy_at = 0, epp_writes = 0;
    // The level of a signal at `time`, walking its changes forward.
    auto level = [](const std::vector<VcdReader::Change>& changes, std::size_t& at, std::uint64_t time) {
        while (at + 1 < changes.size() && changes[at + 1].time <= time) ++at;
        return changes[at].value;
    };
    for (std::size_t k = 0; k < trace.size(); ++k) {
        const std::string& line = trace[k];  // "W 0378 BC"
        const unsigned port = std::stoul(line.substr(2, 4), nullptr, 16);
        const unsigned value = std::stoul(line.substr(7, 2), nullptr, 16);
        std::string bits;
        for (int b = 7; b >= 0; --b) bits += (value >> b) & 1 ? '1' : '0';
        if (line[0] == 'W' && (port == 0x378 || port == 0x37C)) {
            ASSERT_EQ(level(bus, bus_at, k * 500), bits) << "access " << k << ": " << line;
            epp_writes += port == 0x37C;
        }
        if (line[0] == 'R' && port == 0x379) {
            ASSERT_EQ(level(busy, busy_at, k * 500), (value & 0x80) ? "0" : "1") << "access " << k << ": " << line;
        }
    }
    EXPECT_GT(epp_writes, 50000u);
    EXPECT_EQ(vcd.count_changes_to("pelko.epp_write", "1"), epp_writes);
}

}  // namespace
