// Where the program meets the outside world: a trace or standard output that
// cannot be written, a full file system, the trace and the log in one file,
// signals during a run, oversized arguments, advice shown once, the help.
#include <fcntl.h>
#include <sys/file.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "headless.h"
#include "interrupt.h"
#include "options.h"
#include "program_run.h"
#include "results_log.h"
#include "same_file.h"
#include "scenarios.h"
#include "startup.h"
#include "station_fixture.h"
#include "vcd_reader.h"
#include "file_text.h"

namespace station_test {
namespace {

namespace fs = std::filesystem;
using pelko_tstr::parse_command_line;
using sim::parse_scenario;
using pelko_tstr::UsageError;
using ::testing::EndsWith;
using ::testing::HasSubstr;

using testing_support::read_file;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// A trace file holds whole lines of the form "W 0378 BC" only.
::testing::AssertionResult whole_trace_lines(const std::string& trace) {
    if (trace.size() % 10 != 0) return ::testing::AssertionFailure() << "size " << trace.size();
    for (std::size_t at = 0; at < trace.size(); at += 10) {
        const std::string line = trace.substr(at, 10);
        if ((line[0] != 'W' && line[0] != 'R') || line[1] != ' ' || line[6] != ' ' ||
            line[9] != '\n')
            return ::testing::AssertionFailure() << "line at " << at << ": " << line;
    }
    return ::testing::AssertionSuccess();
}

// A fresh directory, removed with its files.
struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/pelko_edges_XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Runs the program through the shell in `dir`; `redirect` places its output.
int run_program(const fs::path& dir, const std::string& args,
                const std::string& redirect = ">out.txt 2>err.txt") {
    const std::string command =
        "cd '" + dir.string() + "' && '" PELKO_TSTR_PATH "' " + args + " " + redirect;
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// --- Row: the trace file -----------------------------------------------------

// What a run under a file-size limit left.
struct LimitedRun {
    int status = -1;  // the exit status, or -N when signal N killed it
    std::string out, err;
};

// Runs the program in `dir` with RLIMIT_FSIZE at `limit` bytes and SIGXFSZ
// at its default (which kills), as a shell's ulimit -f leaves it. Standard
// output and error are pipes, which the limit does not reach.
LimitedRun run_limited(const fs::path& dir, const std::vector<std::string>& args, rlim_t limit) {
    int out_pipe[2], err_pipe[2];
    LimitedRun r;
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        std::signal(SIGXFSZ, SIG_DFL);
        struct rlimit small {};
        getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &small);
        std::vector<char*> argv{const_cast<char*>(PELKO_TSTR_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PELKO_TSTR_PATH, argv.data());
        _exit(121);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    auto drain = [](int fd) {
        std::string text;
        char buffer[4096];
        for (long n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        return text;
    };
    r.out = drain(out_pipe[0]);  // a few lines: the error pipe cannot fill meanwhile
    r.err = drain(err_pipe[0]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    return r;
}

TEST(TraceFailure, AFailingTraceIsReportedOnceAndFailsTheRun) {
    // The long run fails at a block in the middle, the short one at the final
    // flush: both report once and end with 1, on a whole line. The size
    // limit makes the writes fail with EFBIG instead of killing the program.
    const struct {
        const char* scenario;
        rlim_t limit;
    } cases[] = {{"healthy", 4000}, {"empty", 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        TempDir dir;
        const LimitedRun r =
            run_limited(dir.path, {std::string("--simulate=") + c.scenario, "--run", "--trace", "t.txt"}, c.limit);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(count(r.err, "Cannot write the trace file t.txt: File too large; tracing has stopped"), 1u)
            << r.err;
        const std::string trace = read_file(dir.path / "t.txt");
        EXPECT_GE(trace.size(), c.limit - 10);
        EXPECT_TRUE(whole_trace_lines(trace));
    }
}

// The program ignores SIGXFSZ itself: every output file that meets the
// file-size limit fails like a full disk, with a message and exit status 1.
// The files written in place end on a whole line; the waveform, which
// replaces its file only when whole, leaves no file at all.
TEST(FileSizeLimit, EveryOutputFailsWithItsReasonInsteadOfKillingTheProgram) {
    const struct {
        const char* label;
        std::vector<std::string> args;
        rlim_t limit;
        const char* file;
        const char* said;
    } cases[] = {
        {"report", {"--simulate", "--run", "--repeat", "10", "--report", "r.jsonl"}, 4000, "r.jsonl",
         "report not written: cannot write r.jsonl: "},
        {"waveform", {"--simulate", "--run", "--vcd", "w.vcd"}, 20000, "w.vcd",
         "waveform not recorded: cannot write w.vcd: File too large"},
        {"trace", {"--simulate", "--run", "--trace", "t.txt"}, 4000, "t.txt", "trace file t.txt: File too large"},
        {"JTAG record", {"--simulate", "--run", "--sim-jtag-log", "j.txt"}, 30000, "j.txt",
         "cannot write j.txt: File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const LimitedRun r = run_limited(dir.path, c.args, c.limit);
        EXPECT_EQ(r.status, 1) << "not killed by SIGXFSZ (-25): " << r.err;
        EXPECT_EQ(count(r.err, c.said), 1u) << r.err;
        if (std::string(c.label) == "waveform") {
            EXPECT_FALSE(fs::exists(dir.path / c.file)) << "a cut waveform never takes the name";
            continue;
        }
        const std::string text = read_file(dir.path / c.file);
        ASSERT_FALSE(text.empty());
        if (std::string(c.label) != "report") {
            EXPECT_EQ(text.back(), '\n') << "ends on a whole line";
        }
    }
}

// A waveform that cannot be written is the host's failure, not the unit's:
// the START runs to its end, counts as an output error and the repeat stops.
TEST(FileSizeLimit, AFailedWaveformIsAnOutputErrorAndTheStartGoesOn) {
    TempDir dir;
    const LimitedRun r = run_limited(dir.path, {"--simulate", "--run", "--repeat", "3", "--vcd", "w.vcd"}, 20000);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, EndsWith("Loopback test complete\n")) << "the START was not cut short";
    EXPECT_THAT(r.err, HasSubstr("START 1/3: FAILED, output error after the last iteration"));
    EXPECT_THAT(r.err, HasSubstr("Summary: 1 START, 0 clean, 1 failed (output error: 1)"));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("port error")));
}

TEST(TraceFailure, OnAFullFileSystemTheTraceEndsOnAWholeLine) {
    TempDir outside;  // standard error goes beside the full file system
    const std::string err_file = (outside.path / "err.txt").string();
    const ChildResult r = in_small_tmpfs(16, [&err_file](std::string& text) {
        const std::string command =
            "'" PELKO_TSTR_PATH "' --simulate --run --trace t.txt >/dev/null 2>'" + err_file + "'";
        const int raw = std::system(command.c_str());
        text = read_file(err_file) + "\n--\n" + read_file("t.txt");
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 99;
    });
    if (r.skipped) GTEST_SKIP() << r.text;
    EXPECT_EQ(r.status, 1);
    const std::size_t split = r.text.find("\n--\n");
    ASSERT_NE(split, std::string::npos);
    const std::string err = r.text.substr(0, split), trace = r.text.substr(split + 4);
    EXPECT_EQ(count(err, "Cannot write the trace file t.txt: No space left on device"), 1u) << err;
    EXPECT_EQ(count(err, "t.txt"), 1u) << "told once: " << err;
    EXPECT_GE(trace.size(), 4000u);  // the file system held some of it
    EXPECT_TRUE(whole_trace_lines(trace));
}

// --- Row: a record that cannot be kept ---------------------------------------

// No START runs whose record would be lost: on a full file system (a --report
// file, or the station's history of a named unit) and on a read-only one the
// program says why and ends with 1 before any register access, which the
// trace, kept outside, shows. The window, driven by a script that nobody
// answers, says it on standard error and fails too.
TEST(RecordRoom, NoStartWhoseRecordCannotBeKept) {
    const std::string full = "START not run: its record cannot be kept: no room for a record on the file system of ";
    const struct {
        const char* name;
        const char* env;  // shell commands before the program, in the tmpfs
        const char* args;
        bool fill;       // the tmpfs filled before the program starts
        bool read_only;  // the tmpfs mounted read-only before the program starts
        const char* said;
        bool window = false;
        const char* refused = nullptr;  // not a START: what is not done, as told
    } cases[] = {
        {"--report on a full file system", "", "--run --report r.jsonl", true, false,
         "r.jsonl (0 KB free, 68 KB needed)"},
        {"a burn-in's first START", "", "--run --repeat 3 --report r.jsonl", true, false,
         "r.jsonl (0 KB free, 68 KB needed)"},
        {"the station's history", "export XDG_DATA_HOME=\"$PWD/data\"", "--run --unit PK-1", true, false,
         "/data/pelko_tstr/history.jsonl (0 KB free, 68 KB needed)"},
        {"a read-only file system", "", "--run --report r.jsonl", false, true, "cannot open r.jsonl: "},
        {"a chain survey", "", "--chain --report r.jsonl", true, false, "r.jsonl (0 KB free, 68 KB needed)", false,
         "chain survey not run"},
        {"an SVF file", "", "--svf p.svf --report r.jsonl", true, false, "r.jsonl (0 KB free, 68 KB needed)", false,
         "nothing played"},
        {"the server", "", "--serve \"unix:$OUT/s.sock\" --report r.jsonl", true, false,
         "r.jsonl (0 KB free, 68 KB needed)", false, "not serving"},
#if defined(PELKO_TSTR_HAS_WINDOW)
        {"the window, scripted", "export QT_QPA_PLATFORM=offscreen", "--autostart --grab \"$OUT/w.png\" --report r.jsonl",
         true, false, "r.jsonl (0 KB free, 68 KB needed)", true},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir outside;  // the trace and the streams, beside the tmpfs
        const std::string out_dir = outside.path.string();
        const ChildResult r = in_small_tmpfs(256, [&c, &out_dir](std::string& text) {
            std::ofstream("r.jsonl") << "{\"a\":1}\n";
            std::ofstream("p.svf") << "STATE RESET;\n";
            fs::create_directories("data/pelko_tstr");
            std::ofstream("data/pelko_tstr/history.jsonl") << "{\"a\":1}\n";
            if (c.fill && !fill_file_system()) {
                text = "the file system did not fill";
                return 90;
            }
            if (c.read_only &&
                ::mount(nullptr, fs::current_path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                text = std::string("cannot remount read-only: ") + std::strerror(errno);
                return kSetUpImpossible;
            }
            // Bounded: a server that is not refused would serve on.
            const std::string command = std::string("OUT='") + out_dir + "'; " + c.env + "\ntimeout 60 '" PELKO_TSTR_PATH
                                        "' --simulate --trace \"$OUT/t.txt\" " + c.args +
                                        " >\"$OUT/out.txt\" 2>\"$OUT/err.txt\"";
            const int raw = std::system(command.c_str());
            text = read_file("r.jsonl") + "|" + read_file("data/pelko_tstr/history.jsonl");
            return WIFEXITED(raw) ? WEXITSTATUS(raw) : 99;
        });
        if (r.skipped) GTEST_SKIP() << r.text;
        EXPECT_EQ(r.status, 1) << r.text;
        const std::string err = read_file(outside.path / "err.txt");
        if (c.read_only) {
            // Told by the start-up's check of the file, before the first START.
            EXPECT_THAT(err, HasSubstr(std::string("report not written: ") + c.said + std::strerror(EROFS)));
        } else if (c.refused) {
            EXPECT_THAT(err, HasSubstr(std::string("pelko_tstr: ") + c.refused +
                                       ": its record cannot be kept: no room for a record on the file system of "));
            EXPECT_THAT(err, HasSubstr(c.said));
        } else {
            EXPECT_THAT(err, HasSubstr(full));
            EXPECT_THAT(err, HasSubstr(c.said));
        }
        EXPECT_EQ(count(err, "START not run"), c.read_only || c.refused ? 0u : 1u) << err;
        EXPECT_EQ(read_file(outside.path / "t.txt"), "") << "a register access";
        EXPECT_EQ(read_file(outside.path / "out.txt"), "") << "no transcript";
        EXPECT_EQ(r.text, "{\"a\":1}\n|{\"a\":1}\n") << "the records as they were";
        EXPECT_THAT(err, ::testing::Not(HasSubstr("START 1/3")));
        if (c.window) {
            EXPECT_TRUE(fs::exists(outside.path / "w.png")) << "the window came up and was grabbed";
        }
    }
}

// --- Row: the trace and the log in one file -------------------------------------

TEST(SameFile, TheTraceCannotBeTheResultsLog) {
    TempDir dir;
    const fs::path old_dir = fs::current_path();
    fs::current_path(dir.path);
    std::ofstream("PTEST.LOG") << "old";
    fs::create_directory("sub");
    fs::create_symlink("PTEST.LOG", "link");
    fs::create_symlink("../PTEST.LOG", "sub/uplink");
    fs::create_hard_link("PTEST.LOG", "hard");
    fs::create_symlink("new.log", "dangling");
    const struct {
        std::vector<std::string> args;
        bool refused;
    } cases[] = {
        {{"--run", "--log", "--trace", "PTEST.LOG"}, true},
        {{"--run", "--log", "--trace", "./sub/../PTEST.LOG"}, true},
        {{"--run", "--log", "--trace", (dir.path / "PTEST.LOG").string()}, true},
        {{"--run", "--log", "--trace", "link"}, true},
        {{"--run", "--log", "--trace", "sub/uplink"}, true},
        {{"--run", "--log", "--trace", "hard"}, true},
        {{"--trace", "PTEST.LOG"}, true},            // the window has Log Results
        {{"--run", "--trace", "PTEST.LOG"}, false},  // no log written
        {{"--run", "--log", "--trace", "dangling"}, false},
        {{"--run", "--log", "--trace", "sub/PTEST.LOG"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back() + (c.refused ? " refused" : " taken"));
        if (c.refused) {
            EXPECT_THROW(parse_command_line(c.args), UsageError);
        } else {
            EXPECT_NO_THROW(parse_command_line(c.args));
        }
    }
    fs::current_path(old_dir);
    EXPECT_EQ(run_program(dir.path, "--simulate --run --log --trace link"), 2);
    EXPECT_EQ(read_file(dir.path / "PTEST.LOG"), "old");
}

// Any two of the outputs naming one file (by name, link or hard link) are a
// usage error, told before any of them is opened or emptied.
TEST(SameFile, NoTwoOutputsShareAFile) {
    const struct {
        const char* args;
        const char* said;
    } cases[] = {
        {"--report x --vcd x", "--report 'x' and --vcd 'x' name the same file"},
        {"--trace x --report ./x", "--trace 'x' and --report './x' name the same file"},
        {"--trace x --vcd link", "--trace 'x' and --vcd 'link' name the same file"},
        {"--report hard --vcd x", "--report 'hard' and --vcd 'x' name the same file"},
        {"--report PTEST.LOG --log", "--report 'PTEST.LOG' is the results log PTEST.LOG"},
        {"--vcd PTEST.LOG --log", "--vcd 'PTEST.LOG' is the results log PTEST.LOG"},
        {"--vcd ptest_link --log", "--vcd 'ptest_link' is the results log PTEST.LOG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        std::ofstream(dir.path / "x") << "keep";
        std::ofstream(dir.path / "PTEST.LOG") << "old";
        fs::create_symlink("x", dir.path / "link");
        fs::create_hard_link(dir.path / "x", dir.path / "hard");
        fs::create_symlink("PTEST.LOG", dir.path / "ptest_link");
        EXPECT_EQ(run_program(dir.path, std::string("--simulate --run ") + c.args), 2);
        EXPECT_THAT(read_file(dir.path / "err.txt"), HasSubstr(c.said));
        EXPECT_EQ(read_file(dir.path / "x"), "keep");
        EXPECT_EQ(read_file(dir.path / "PTEST.LOG"), "old");
        EXPECT_EQ(read_file(dir.path / "out.txt"), "") << "no START ran";
    }
    // Different files, and a results log that is not written, are fine.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--run", "--report", "a", "--vcd", "b", "--trace", "c", "--log"},
          std::vector<std::string>{"--run", "--report", "PTEST.LOG"}})
        EXPECT_NO_THROW(parse_command_line(args));
}

// No output may be a file the run reads: the summary's records, a BSDL file,
// the --expect list. Refused before anything is opened, the input kept.
TEST(SameFile, NoOutputIsAFileTheRunReads) {
    const struct {
        const char* args;
        const char* said;
    } cases[] = {
        {"--summary x.jsonl --summary-html x.jsonl",
         "--summary-html 'x.jsonl' is the file that --summary 'x.jsonl' reads"},
        {"--summary a.jsonl x.jsonl --summary-html ./x.jsonl", "--summary 'x.jsonl' reads"},
        {"--summary link --summary-html x.jsonl", "--summary 'link' reads"},
        {"--simulate --chain --bsdl x.jsonl --vcd x.jsonl", "--vcd 'x.jsonl' is the file that --bsdl"},
        {"--simulate --chain --bsdl x.jsonl --trace sub/../x.jsonl", "--bsdl 'x.jsonl' reads"},
        {"--simulate --chain --expect @x.jsonl --report x.jsonl", "--expect 'x.jsonl' reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        std::ofstream(dir.path / "x.jsonl") << "x\n";
        std::ofstream(dir.path / "a.jsonl") << "a\n";
        fs::create_directory(dir.path / "sub");
        fs::create_symlink("x.jsonl", dir.path / "link");
        EXPECT_EQ(run_program(dir.path, c.args), 2);
        EXPECT_THAT(read_file(dir.path / "err.txt"), HasSubstr(c.said));
        EXPECT_EQ(read_file(dir.path / "x.jsonl"), "x\n");
        EXPECT_EQ(read_file(dir.path / "out.txt"), "");
    }
}

// One folder reached by two names that no link explains (a bind mount): a
// file not made yet is the same file through either, and the trace cannot
// take the place of the results log to come.
TEST(SameFile, AFolderMountedTwiceHoldsOneFileUnderBothNames) {
    const ChildResult r = run_in_child(
        []() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0) return std::string("no private mount namespace here: ") + std::strerror(errno);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return std::string("cannot make the mounts private: ") + std::strerror(errno);
            return {};
        },
        [](std::string& text) {
            TempDir dir;
            fs::create_directory(dir.path / "bind");
            if (::mount(dir.path.c_str(), (dir.path / "bind").c_str(), nullptr, MS_BIND, nullptr) != 0) {
                text = std::string("cannot bind-mount: ") + std::strerror(errno);
                return 77;
            }
            const bool same = file_rules::same_file((dir.path / "new.txt").string(),
                                                    (dir.path / "bind" / "new.txt").string());
            const int status = run_program(dir.path, "--simulate --run --log --trace bind/PTEST.LOG");
            text = read_file(dir.path / "err.txt");
            const bool kept = !fs::exists(dir.path / "PTEST.LOG");
            ::umount((dir.path / "bind").c_str());
            return !same ? 10 : !kept ? 11 : status;
        });
    if (r.skipped || r.status == 77) GTEST_SKIP() << r.text;
    EXPECT_EQ(r.status, 2) << r.text;
    EXPECT_THAT(r.text, HasSubstr("--trace 'bind/PTEST.LOG' is the results log PTEST.LOG"));
}

// Nothing the program writes turns a device node into a regular file,
// whatever user it runs as: the page and the results log refuse one.
TEST(DeviceNodes, ThePageAndTheResultsLogRefuseADeviceNode) {
    TempDir dir;
    // The null device's numbers, as /dev/null has them.
    if (::mknod((dir.path / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        ::mknod((dir.path / "PTEST.LOG").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    std::ofstream(dir.path / "r.jsonl") << "";
    EXPECT_EQ(run_program(dir.path, "--summary r.jsonl --summary-html null"), 1);
    EXPECT_THAT(read_file(dir.path / "err.txt"), HasSubstr("not a regular file"));
    EXPECT_EQ(run_program(dir.path, "--simulate --run --log"), 1);
    EXPECT_THAT(read_file(dir.path / "err.txt"), HasSubstr("PTEST.LOG: not a regular file"));
    for (const char* name : {"null", "PTEST.LOG"})
        EXPECT_EQ(fs::symlink_status(dir.path / name).type(), fs::file_type::character) << name;
}

// --- Row: the other output files ----------------------------------------------------

// One rule for every output: a file that cannot be opened ends the program
// with 1 and its reason; the trace is opened like the others (no link
// followed, no FIFO waited on); messages quote at most 60 characters of a
// path; and no output is emptied before every one of them has opened.
TEST(OutputFiles, UnopenableOutputsFailAlikeAndTouchNothing) {
    const std::string long_name = "/nonexistent/" + std::string(5000, 'n');
    const struct {
        const char* label;
        std::string args;
        const char* said;
    } cases[] = {
        {"trace in a missing folder", "--trace /nonexistent/t", "cannot open /nonexistent/t: No such file"},
        {"report in a missing folder", "--report /nonexistent/r", "cannot open /nonexistent/r: No such file"},
        {"waveform in a missing folder", "--vcd /nonexistent/w", "cannot open /nonexistent/w: No such file"},
        {"trace through a link", "--trace link", "cannot open link: it is a symbolic link"},
        {"trace into a FIFO", "--trace fifo", "cannot open fifo: not a regular file"},
        {"trace to a device", "--trace /dev/full", "cannot open /dev/full: not a regular file"},
        {"a long name", "--vcd " + long_name, "File name too long"},
        {"report unusable, waveform kept", "--vcd keep.vcd --report /dev/full", "not a regular file"},
        {"trace unusable, waveform kept", "--vcd keep.vcd --trace /nonexistent/t", "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::ofstream(dir.path / "target") << "keep";
        std::ofstream(dir.path / "keep.vcd") << "keep";
        fs::create_symlink("target", dir.path / "link");
        ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0600), 0);
        // timeout: a FIFO without a reader must not hold the program.
        const std::string command = "cd '" + dir.path.string() + "' && timeout 60 '" PELKO_TSTR_PATH
                                    "' --simulate --run " + c.args + " >out.txt 2>err.txt";
        const int raw = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << "124: the program waited";
        const std::string err = read_file(dir.path / "err.txt");
        EXPECT_THAT(err, HasSubstr(c.said));
        EXPECT_LT(err.size(), 200u) << "a path is quoted at most 60 characters long";
        EXPECT_EQ(read_file(dir.path / "target"), "keep");
        EXPECT_EQ(read_file(dir.path / "keep.vcd"), "keep");
        EXPECT_EQ(read_file(dir.path / "out.txt"), "") << "no START ran";
    }
}

// With --repeat the waveform keeps one START: the first that is not clean,
// or else the last; its file is the size of one START.
TEST(OutputFiles, ARepeatsWaveformHoldsOneStart) {
    TempDir dir;
    auto end_time = [&dir](const char* file) { return testing_support::VcdReader(read_file(dir.path / file)).end_time; };
    ASSERT_EQ(run_program(dir.path, "--simulate --run --vcd one.vcd"), 0);
    ASSERT_EQ(run_program(dir.path, "--simulate=timeout-timed:2 --run --vcd failed.vcd"), 1);
    EXPECT_EQ(run_program(dir.path, "--simulate --run --repeat 3 --vcd clean3.vcd"), 0);
    EXPECT_EQ(run_program(dir.path, "--simulate=timeout-timed:2 --run --repeat 3 --vcd first_failed.vcd"), 1);
    // A later START begins with the link's state of the one before, so its
    // dump differs a little in content, not in length.
    EXPECT_EQ(end_time("clean3.vcd"), end_time("one.vcd"));
    EXPECT_NEAR(static_cast<double>(fs::file_size(dir.path / "clean3.vcd")),
                static_cast<double>(fs::file_size(dir.path / "one.vcd")), 0.05 * fs::file_size(dir.path / "one.vcd"));
    // The time-out polls on: START 1 is far longer than a clean one.
    EXPECT_EQ(end_time("first_failed.vcd"), end_time("failed.vcd")) << "START 1, which failed, not the clean ones";
    EXPECT_NE(end_time("failed.vcd"), end_time("one.vcd"));
}

// --- Row: one path for every headless run -------------------------------------------

// A single --run and the repeat, report and waveform runs go the same way:
// standard output that cannot be written fails each, each prints the
// diagnosis once, and a long START says it is still running.
TEST(HeadlessRuns, EveryHeadlessRunChecksItsOutputAndTellsTheSame) {
    const char* const variants[] = {"", "--repeat 2", "--until-fail", "--report r.jsonl", "--vcd w.vcd"};
    for (const char* variant : variants) {
        SCOPED_TRACE(variant);
        TempDir dir;
        EXPECT_EQ(run_program(dir.path, std::string("--simulate --run ") + variant, ">/dev/full 2>err.txt"), 1);
        EXPECT_EQ(count(read_file(dir.path / "err.txt"),
                        "cannot write the transcript to standard output: No space left on device"),
                  1u);

        EXPECT_EQ(run_program(dir.path, std::string("--simulate=inverted --run ") + variant), 1);
        EXPECT_EQ(count(read_file(dir.path / "err.txt"), "Diagnosis: inverted\n"), 1u) << read_file(dir.path / "err.txt");
    }
    // 400,125 accesses at 5 us at least: a START of two seconds or more.
    for (const char* variant : {"", "--repeat 1", "--report r.jsonl"}) {
        SCOPED_TRACE(variant);
        TempDir dir;
        EXPECT_EQ(run_program(dir.path, std::string("--simulate --sim-access-ns 5000 --run ") + variant), 0);
        EXPECT_THAT(read_file(dir.path / "err.txt"), HasSubstr("pelko_tstr: still running after"));
    }
    TempDir dir;
    EXPECT_EQ(run_program(dir.path, "--simulate --probe", ">/dev/full 2>err.txt"), 1);
    EXPECT_THAT(read_file(dir.path / "err.txt"), HasSubstr("standard output: No space left on device"));
}

// --- Row: an elevated install -----------------------------------------------------

// A copy of the program in a directory that user nobody can enter, with a
// root-only directory beside it; `prepare` makes the copy elevated.
struct ElevatedCopy {
    TempDir dir;
    fs::path program, protected_dir, out_dir;
    explicit ElevatedCopy(const std::function<std::string(const fs::path&)>& prepare) {
        fs::permissions(dir.path, fs::perms(0755));
        program = dir.path / "pelko_tstr";
        fs::copy_file(PELKO_TSTR_PATH, program);
        protected_dir = dir.path / "protected";
        fs::create_directory(protected_dir);
        fs::permissions(protected_dir, fs::perms(0755));
        std::ofstream(protected_dir / "keep.txt") << "keep";
        out_dir = dir.path / "out";
        fs::create_directory(out_dir);
        fs::permissions(out_dir, fs::perms(0777));
        why_not = prepare(program);
    }
    // Runs the copy as user nobody; answers its exit status.
    ChildResult run_as_nobody(const std::string& args) const {
        const std::string command = "'" + program.string() + "' " + args + " >'" + (out_dir / "out.txt").string() +
                                    "' 2>'" + (out_dir / "err.txt").string() + "'";
        return as_nobody([command](std::string&) {
            const int raw = std::system(command.c_str());
            return WIFEXITED(raw) ? WEXITSTATUS(raw) : 99;
        });
    }
    std::string why_not;  // the copy could not be made elevated
};

TEST(Privilege, ASetIdInstallRefusesToRunAndTouchesNoFile) {
    for (const char* mode : {"4755", "2755"}) {
        SCOPED_TRACE(mode);
        ElevatedCopy copy([mode](const fs::path& program) -> std::string {
            const std::string command = "chown root:root '" + program.string() + "' && chmod " + mode + " '" +
                                        program.string() + "'";
            return std::system(command.c_str()) == 0 ? "" : "cannot make the copy set-ID";
        });
        if (!copy.why_not.empty()) GTEST_SKIP() << copy.why_not;
        const fs::path& p = copy.protected_dir;
        const ChildResult r = copy.run_as_nobody("--simulate --run --vcd '" + (p / "keep.txt").string() +
                                                 "' --trace '" + (p / "t.txt").string() + "' --report '" +
                                                 (p / "r.jsonl").string() + "'");
        if (r.skipped) GTEST_SKIP() << r.text;
        EXPECT_EQ(r.status, 1);
        const std::string err = read_file(copy.out_dir / "err.txt");
        EXPECT_THAT(err, HasSubstr(mode[0] == '4' ? "installed set-user-ID (it runs as root)"
                                                  : "installed set-group-ID"));
        EXPECT_THAT(err, HasSubstr("sudo setcap cap_sys_rawio+ep " + copy.program.string()));
        EXPECT_TRUE(read_file(p / "keep.txt") == "keep") << "the root-only file was written";
        EXPECT_FALSE(fs::exists(p / "t.txt"));
        EXPECT_FALSE(fs::exists(p / "r.jsonl"));
        EXPECT_EQ(read_file(copy.out_dir / "out.txt"), "") << "no START ran";
    }
}

TEST(Privilege, AFileCapabilityKeepsOnlyPortAccess) {
    // Granted too generously: the capability to override file permissions
    // must not reach the output files.
    ElevatedCopy copy([](const fs::path& program) -> std::string {
        const std::string command = "setcap cap_dac_override,cap_sys_rawio+ep '" + program.string() + "' 2>/dev/null";
        return std::system(command.c_str()) == 0 ? "" : "setcap is missing or cannot set file capabilities here";
    });
    if (!copy.why_not.empty()) GTEST_SKIP() << copy.why_not;
    const fs::path& p = copy.protected_dir;
    for (const char* option : {"--vcd", "--trace", "--report"}) {
        SCOPED_TRACE(option);
        const ChildResult r = copy.run_as_nobody(std::string("--simulate --run ") + option + " '" +
                                                 (p / "new.txt").string() + "'");
        if (r.skipped) GTEST_SKIP() << r.text;
        EXPECT_NE(r.status, 0);
        EXPECT_THAT(read_file(copy.out_dir / "err.txt"), HasSubstr("Permission denied"));
        EXPECT_FALSE(fs::exists(p / "new.txt"));
    }
}

// --- Row: signals ------------------------------------------------------------------

// Starts the program in `dir` with output in files; answers its process id.
pid_t spawn_program(const fs::path& dir, const std::vector<std::string>& args,
                    const char* platform = nullptr) {
    return testing_support::start_program(dir, PELKO_TSTR_PATH, args, [platform] {
        if (platform) setenv("QT_QPA_PLATFORM", platform, 1);
    });
}

using testing_support::wait_for;
using testing_support::wait_status;

TEST(Signals, ASignalEndsTheRunInOrderWithItsExitStatus) {
    const struct {
        int signal_number;
        const char* name;
    } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // A slow controller: the run lasts seconds, the signal comes in its scans.
        const pid_t pid = spawn_program(
            dir.path, {"--simulate=slow:1199", "--speed", "7", "--run", "--trace", "t.txt"});
        ASSERT_TRUE(wait_for([&] {
            return read_file(dir.path / "out.txt").find("TAP RESET passed") != std::string::npos;
        }));
        kill(pid, c.signal_number);
        EXPECT_EQ(wait_status(pid), 128 + c.signal_number);
        const std::string out = read_file(dir.path / "out.txt");
        EXPECT_THAT(out, EndsWith(std::string("\nRun interrupted by ") + c.name + "\n"));
        EXPECT_THAT(out, ::testing::Not(HasSubstr("EPP MODE NOT FOUND")));
        const std::string err = read_file(dir.path / "err.txt");
        EXPECT_THAT(err, HasSubstr("[x] Pelko Detected"));  // the findings
        EXPECT_TRUE(whole_trace_lines(read_file(dir.path / "t.txt")));
    }
}

// A report whose writers' lock another program keeps: the run says it is
// waiting, Ctrl-C still ends it with its status, and after the limit the run
// fails with the reason; no later START runs either way.
TEST(Signals, AReportLockedByAnotherProgramIsWaitedForWithABound) {
    for (const bool interrupt : {true, false}) {
        SCOPED_TRACE(interrupt ? "SIGINT" : "limit");
        TempDir dir;
        const fs::path report = dir.path / "r.jsonl";
        const int lock = open((report.string() + ".lock").c_str(), O_RDONLY | O_CREAT, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        if (!interrupt) setenv("PELKO_TSTR_LOCK_WAIT_MS", "300", 1);
        const pid_t pid = spawn_program(dir.path, {"--simulate", "--run", "--repeat", "3", "--report", "r.jsonl"});
        unsetenv("PELKO_TSTR_LOCK_WAIT_MS");
        const bool told = wait_for([&] {
            return read_file(dir.path / "err.txt").find("pelko_tstr: waiting for r.jsonl, locked by another program\n") !=
                   std::string::npos;
        });
        if (interrupt) kill(pid, SIGINT);
        const int status = wait_status(pid);
        close(lock);
        EXPECT_TRUE(told);
        const std::string err = read_file(dir.path / "err.txt");
        EXPECT_EQ(count(err, "waiting for r.jsonl"), 1u) << err;
        EXPECT_EQ(status, interrupt ? 128 + SIGINT : 1) << err;
        EXPECT_THAT(err, HasSubstr(interrupt ? "report not written: cannot lock r.jsonl: interrupted while another "
                                               "program held its lock"
                                             : "report not written: cannot lock r.jsonl: another program held its "
                                               "lock for 0.3 s"));
        EXPECT_THAT(err, HasSubstr("START 1/3"));
        EXPECT_THAT(err, ::testing::Not(HasSubstr("START 2/3")));
        EXPECT_EQ(read_file(report), "");
    }
}

// The second signal ends the program at once, from its handler: a new
// file that was being written beside its target goes with it, and the old
// file stays as it was.
TEST(Signals, ASecondSignalLeavesNoUnfinishedFileBehind) {
    TempDir dir;
    const fs::path log = dir.path / "PTEST.LOG";
    std::ofstream(log) << "old";
    const ChildResult r = run_in_child([] { return std::string(); },
                                       [&](std::string&) {
                                           pelko_tstr::install_interrupt_handlers();
                                           raise(SIGHUP);  // the first: the run ends in order, then logs
                                           // The second comes while the new log is written.
                                           pelko_tstr_m::replace_file(log.string(), std::string(100000, 'x'), [] {
                                               raise(SIGINT);
                                               return false;
                                           });
                                           return 6;  // not reached
                                       });
    EXPECT_EQ(r.status, 128 + SIGINT);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path)) left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, ::testing::ElementsAre("PTEST.LOG"));
    EXPECT_EQ(read_file(log), "old");
}

// A summary started with SIGINT ignored (as a shell starts a command in the
// background) still ends on SIGINT with 130, and writes no page.
TEST(Signals, ASignalEndsASummaryWithoutAPage) {
    TempDir dir;
    {
        std::ofstream records(dir.path / "big.jsonl");
        const std::string line =
            R"({"time":"2026-12-15T09:00:00+01:00","host":"h","unit":"U1","speed":0,"clean":true,"kind":"clean",)"
            R"("iterations":[{"scan_ms":3}],"transcript":[")" + std::string(900, 't') + "\"]}\n";
        for (int i = 0; i < 100000; ++i) records << line;
    }
    const pid_t pid = testing_support::start_program(dir.path, PELKO_TSTR_PATH,
                                                     {"--summary", "big.jsonl", "--summary-html", "page.html"},
                                                     [] { std::signal(SIGINT, SIG_IGN); });
    // Sent once the program catches SIGINT (its handler is in place).
    const bool caught = wait_for([&]() -> bool {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0) return ((std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1) != 0;
        return false;
    });
    kill(pid, SIGINT);
    EXPECT_TRUE(caught);
    EXPECT_EQ(wait_status(pid), 128 + SIGINT) << read_file(dir.path / "err.txt");
    EXPECT_FALSE(fs::exists(dir.path / "page.html"));
    for (const auto& entry : fs::directory_iterator(dir.path))
        EXPECT_THAT(entry.path().filename().string(), ::testing::Not(EndsWith(".new")));
}

TEST(Signals, TheFirstSignalIsRecordedAndASecondEndsTheProgramAtOnce) {
    const ChildResult r = run_in_child([] { return std::string(); },
                                       [](std::string&) {
                                           pelko_tstr::install_interrupt_handlers();
                                           raise(SIGHUP);  // the process goes on
                                           if (zeb_io::interrupt_signal.load() != SIGHUP) return 5;
                                           raise(SIGINT);
                                           return 6;  // not reached
                                       });
    // 5: the first signal was not recorded; 6: the second did not end it.
    EXPECT_EQ(r.status, 128 + SIGINT);
}

class InterruptTest : public StationTest {};

// A back-end around the simulator that raises the interrupt flag at one
// access and counts the accesses that reached it.
class InterruptingBackend : public zeb_io::PortBackend {
public:
    InterruptingBackend(std::unique_ptr<zeb_io::PortBackend> inner, int at)
        : inner_(std::move(inner)), at_(at) {}
    const char* name() const override { return "sim"; }
    std::string open() override { return inner_->open(); }
    void enable(std::uint16_t port) override { inner_->enable(port); }
    std::uint8_t read(std::uint16_t port) override {
        tick();
        return inner_->read(port);
    }
    void write(std::uint16_t port, std::uint8_t value) override {
        tick();
        inner_->write(port, value);
    }
    void close() override { inner_->close(); }
    int accesses = 0;

private:
    void tick() {
        if (++accesses == at_) zeb_io::interrupt_signal.store(SIGTERM);
    }
    std::unique_ptr<zeb_io::PortBackend> inner_;
    int at_;
};

TEST_F(InterruptTest, TheSeamStopsAtTheNextAccessAndTheRunSaysSo) {
    for (int at : {1, 40, 5000, 200000}) {
        SCOPED_TRACE(at);
        zeb_io::reset();
        zuzadize::reset();
        auto backend = std::make_unique<InterruptingBackend>(
            sim::make_simulated_backend(parse_scenario("healthy")), at);
        InterruptingBackend& b = *backend;
        zeb_io::select_backend(std::move(backend));
        zeb_io::open_driver();
        window.lines.clear();
        EXPECT_TRUE(press_start());
        EXPECT_EQ(b.accesses, at) << "no access after the one that saw the signal";
        ASSERT_FALSE(window.lines.empty());
        EXPECT_EQ(window.lines.back(), "Run interrupted by SIGTERM");
        EXPECT_TRUE(window.messages.empty());
    }
}

// --- Row: standard output ------------------------------------------------------------

TEST(StandardOutput, AFailedWriteToStandardOutputIsAnError) {
    for (const char* args : {"--simulate --run", "--help", "--version"}) {
        SCOPED_TRACE(args);
        TempDir dir;
        EXPECT_EQ(run_program(dir.path, args, ">/dev/full 2>err.txt"), 1);
        EXPECT_THAT(read_file(dir.path / "err.txt"),
                    HasSubstr("standard output: No space left on device"));
    }
}

// A failing standard error is a failed output like standard output: the
// START that met it keeps its record, and no later START runs.
TEST(StandardError, AFailedStandardErrorEndsTheRepeat) {
    const struct {
        const char* name;
        const char* redirect;  // nullptr: a pipe whose reader has gone before the program writes to it
    } cases[] = {
        {"full", ">out.txt 2>/dev/full"},
        {"closed", ">out.txt 2>&-"},
        {"dead pipe", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        int status;
        if (!c.redirect) {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            close(fds[0]);
            const pid_t pid = fork();
            if (pid == 0) {
                if (chdir(dir.path.c_str()) != 0) _exit(120);
                const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(out, 1);
                dup2(fds[1], 2);
                execl(PELKO_TSTR_PATH, PELKO_TSTR_PATH, "--simulate", "--run", "--repeat", "5", "--report",
                      "r.jsonl", static_cast<char*>(nullptr));
                _exit(121);
            }
            close(fds[1]);
            status = wait_status(pid);
        } else {
            status = run_program(dir.path, "--simulate --run --repeat 5 --report r.jsonl", c.redirect);
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(count(read_file(dir.path / "r.jsonl"), "\n"), 1u) << "STARTs after the failure";
    }
}

// A summary that cannot reach standard output says so once, with the reason.
TEST(StandardOutput, AFailedSummaryOutputIsToldOnce) {
    TempDir dir;
    std::ofstream(dir.path / "r.jsonl")
        << R"({"time":"2026-12-15T09:00:00+01:00","host":"h","unit":"U1","speed":0,"clean":true,"kind":"clean"})"
        << "\n";
    EXPECT_EQ(run_program(dir.path, "--summary r.jsonl", ">/dev/full 2>err.txt"), 1);
    EXPECT_EQ(read_file(dir.path / "err.txt"),
              "pelko_tstr: cannot write to standard output: No space left on device\n");
}

// --- Row: arguments bounded by their meaning --------------------------------------------

TEST(BoundedArguments, ByteListsAreMergedIntoAtMost5000Indexes) {
    using W = sim::Scenario::WrongByte;
    EXPECT_THAT(parse_scenario("wrong-bytes:1:9,7,7-8,8").wrong_bytes,
                ::testing::ElementsAre(W{1, 7}, W{1, 8}, W{1, 9}));
    std::string all = "wrong-bytes:1:0-4999";
    while (all.size() < 23000) all += ",0-4999";
    EXPECT_EQ(parse_scenario(all).wrong_bytes.size(), 5000u);
    EXPECT_EQ(parse_scenario(all + ":both").wrong_bytes.size(), 10000u);
}

TEST(BoundedArguments, OversizedArgumentsAreShortUsageErrors) {
    std::string list = "0-4999";
    while (list.size() < 120000) list += ",0-4999";
    const std::vector<std::vector<std::string>> cases = {
        {"--simulate=wrong-bytes:1:" + list, "--run"},
        {"--simulate=wrong-bytes:1:" + std::string(100000, '9'), "--run"},
        {"--speed", std::string(100000, '1')},
        {"--" + std::string(100000, 'x')},
        {"--lpt-map", "1=" + std::string(100000, 'f')},
        {"--lpt-map", "1=/" + std::string(100000, 'd')},
        {"--backend=" + std::string(100000, 'p')},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front().substr(0, 30));
        try {
            parse_command_line(args);
            ADD_FAILURE() << "taken";
        } catch (const UsageError& e) {
            EXPECT_LT(std::string(e.what()).size(), 300u)
                << "the message quotes the argument whole";
        }
    }
    TempDir dir;
    EXPECT_EQ(run_program(dir.path, "'--simulate=wrong-bytes:1:" + list + "' --run"), 2);
}

// --- Row: advice once -------------------------------------------------------------------

// A hardware back-end that cannot work here.
class RefusingBackend : public zeb_io::PortBackend {
public:
    const char* name() const override { return "refusing"; }
    std::string open() override { return kAdvice; }
    void enable(std::uint16_t) override {}
    std::uint8_t read(std::uint16_t port) override {
        throw zeb_io::PortError(zeb_io::port_name(port) + ": " + kAdvice);
    }
    void write(std::uint16_t port, std::uint8_t) override {
        throw zeb_io::PortError(zeb_io::port_name(port) + ": " + kAdvice);
    }
    void close() override {}
    static constexpr const char* kAdvice = "The driver is missing. Load it with: sudo modprobe it";
};

TEST_F(InterruptTest, TheBackEndsAdviceAppearsOnceOnStandardError) {
    std::ostringstream out, err;
    zeb_io::reset();
    zeb_io::select_backend(std::make_unique<RefusingBackend>());
    pelko_tstr::start_modules([&err](const std::string& text, const std::string& caption) {
        err << caption << ": " << text << '\n';
    });
    EXPECT_EQ(pelko_tstr::run_headless(parse_command_line({"--run"}), out, err), 1);
    pelko_tstr::stop_modules();
    EXPECT_EQ(count(err.str(), RefusingBackend::kAdvice), 1u) << err.str();
    EXPECT_THAT(
        err.str(),
        HasSubstr("Pelko_Tester: port 0x378: the port back-end cannot work here (see the PORT "
                  "ACCESS message above)\n"));
}

// --- Row: the help ----------------------------------------------------------------------

TEST(Help, EveryOptionIsListed) {
    const std::string help = pelko_tstr::help_text();
    for (const char* option : {"--autostart", "--grab FILE"})
        EXPECT_THAT(help, HasSubstr("\n  " + std::string(option)));
}

class SlowHelpTest : public StationTest {};

// The help says: from slow:1200 on, a time-out at every speed item but 3.
TEST_F(SlowHelpTest, SlowControllersTimeOutWhereTheHelpSays) {
    const struct {
        const char* scenario;
        int speed;
        bool timed_out;
    } cases[] = {{"slow:1199", 0, false},
                 {"slow:1200", 0, true},
                 {"slow:1799", 7, true},
                 {"slow:1799", 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " speed " + std::to_string(c.speed));
        zuzadize::reset();
        use_scenario(c.scenario);
        window.speed = c.speed;
        window.lines.clear();
        ASSERT_TRUE(press_start());
        EXPECT_EQ(window.lines.back() == "Pelko TIME OUT", c.timed_out);
        EXPECT_EQ(window.lines.back() == "Loopback test complete", !c.timed_out);
    }
}

#ifdef PELKO_TSTR_HAS_WINDOW
TEST(WindowProgram, AFailedGrabFailsTheProgram) {
    TempDir dir;
    EXPECT_EQ(run_program(dir.path, "--simulate --grab /nonexistent/dir/window.png",
                          ">out.txt 2>err.txt"),
              1);
    EXPECT_THAT(read_file(dir.path / "err.txt"),
                HasSubstr("image not saved: cannot open /nonexistent/dir/window.png: No such file or directory"));
}

// Runs the window program offscreen in `dir` with standard output and error
// on a pipe, after `prepare` in the child; answers its exit status (-1 when
// it was still running after 30 s and had to be killed) and its output.
std::pair<int, std::string> run_window_program(const fs::path& dir,
                                               const std::vector<std::string>& args,
                                               const std::function<void()>& prepare = {}) {
    int fds[2];
    if (pipe(fds) != 0) return {-2, "no pipe"};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (chdir(dir.c_str()) != 0) _exit(120);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (prepare) prepare();
        std::vector<char*> argv{const_cast<char*>(PELKO_TSTR_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PELKO_TSTR_PATH, argv.data());
        _exit(121);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string output;
    int raw = 0;
    bool ended = wait_for([&] {
        char buffer[4096];
        for (long n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<std::size_t>(n));
        return waitpid(pid, &raw, WNOHANG) == pid;
    });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
    }
    char buffer[4096];
    for (long n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    if (!ended) return {-1, output};
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw), output};
}

TEST(WindowProgram, AReportFileThatCannotBeWrittenEndsTheProgramBeforeTheWindow) {
    TempDir dir;
    // A directory cannot take the report. Nobody would answer a box here.
    const auto [status, output] = run_window_program(
        dir.path, {"--simulate", "--autostart", "--grab", "w.png", "--report", dir.path.string()});
    EXPECT_EQ(status, 1) << output;
    EXPECT_THAT(output,
                HasSubstr("pelko_tstr: report not written: cannot open " + dir.path.string()));
    EXPECT_FALSE(fs::exists(dir.path / "w.png")) << "the window came up";
}

TEST(WindowProgram, AReportThatFailsAfterTheRunNeverHoldsUpAGrab) {
    TempDir dir;
    // The report file opens at start-up; a file-size limit stops its line
    // (and the image) after the run.
    const auto [status, output] = run_window_program(
        dir.path, {"--simulate", "--autostart", "--grab", "w.png", "--report", "r.jsonl"}, [] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {
                100, 100
            };
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    EXPECT_EQ(status, 1) << output;
    EXPECT_THAT(output,
                HasSubstr("pelko_tstr: report not written: cannot write r.jsonl: only 100 of "));
}

TEST(WindowProgram, ASignalClosesTheWindowProgramWithItsStatus) {
    TempDir dir;
    const pid_t pid =
        spawn_program(dir.path, {"--simulate", "--autostart", "--trace", "t.txt"}, "offscreen");
    // The trace fills once START has run, well after the handlers are in place.
    ASSERT_TRUE(wait_for(
        [&] { return fs::exists(dir.path / "t.txt") && fs::file_size(dir.path / "t.txt") > 0; }));
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_status(pid), 128 + SIGTERM);
    EXPECT_TRUE(whole_trace_lines(read_file(dir.path / "t.txt")));
}
#endif

}  // namespace
}  // namespace station_test
