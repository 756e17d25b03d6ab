// Every output held to the same rules: standard output and error (a closed
// pipe, a closed descriptor), the window's image of --grab, the chain
// survey's report, the results log, several writers of one report, and the
// messages that quote what a user typed or a file held.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "options.h"
#include "output_file.h"
#include "run_report.h"
#include "file_text.h"

namespace station_test {
namespace {

namespace fs = std::filesystem;
using pelko_tstr::parse_command_line;
using pelko_tstr::UsageError;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kBoard = "--simulate=chain:0x4BA00477/4,0x06413041/5,bypass/8";

using testing_support::read_file;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A fresh directory, removed with its files.
struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/pelko_outputs_XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path, ignored);
    }
};

// Files that a replaced output leaves behind when it goes wrong.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".new") names.push_back(entry.path().filename().string());
    return names;
}

// How a standard stream of the program is connected.
enum class Stream {
    file,         // out.txt or err.txt in the run's directory
    closed,       // no descriptor at all (the shell's >&-)
    closed_pipe,  // a pipe whose reader has gone before the program starts
};

struct Launch {
    std::vector<std::string> args;
    Stream out = Stream::file, err = Stream::file;
    rlim_t file_limit = RLIM_INFINITY;  // RLIMIT_FSIZE, with SIGXFSZ at its default
    bool window = false;                // offscreen Qt
};

struct Ran {
    int status = -1;  // exit status; -N when signal N ended it; -1000 when it hung
    std::string out, err;
};

// Runs the built program in `dir` with its standard streams as asked and
// SIGPIPE at its default (which kills), as a shell leaves it.
Ran run_program(const fs::path& dir, const Launch& run) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        auto connect = [](Stream how, int fd, const char* file) {
            if (how == Stream::closed) {
                close(fd);
            } else if (how == Stream::closed_pipe) {
                int p[2];
                if (pipe(p) != 0) _exit(122);
                close(p[0]);
                dup2(p[1], fd);
                close(p[1]);
            } else {
                const int f = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(f, fd);
                close(f);
            }
        };
        connect(run.out, 1, "out.txt");
        connect(run.err, 2, "err.txt");
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGXFSZ, SIG_DFL);
        if (run.file_limit != RLIM_INFINITY) {
            struct rlimit limit {};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = run.file_limit;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (run.window) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::vector<char*> argv{const_cast<char*>(PELKO_TSTR_PATH)};
        for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PELKO_TSTR_PATH, argv.data());
        _exit(121);
    }
    Ran r;
    int raw = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &raw, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            r.status = -1000;
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    r.out = read_file(dir / "out.txt");
    r.err = read_file(dir / "err.txt");
    return r;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> list;
    std::istringstream in(text);
    for (std::string w; in >> w;) list.push_back(w);
    return list;
}

// Every line of a report is one whole JSON object; answers them.
std::vector<nlohmann::json> report_records(const std::string& text) {
    std::vector<nlohmann::json> records;
    if (!text.empty()) {
        EXPECT_EQ(text.back(), '\n') << "the report ends on a whole line";
    }
    for (const std::string& line : lines_of(text)) {
        if (line.empty()) {
            ADD_FAILURE() << "a blank line in the report";
            continue;
        }
        records.push_back(nlohmann::json::parse(line, nullptr, false));
        EXPECT_FALSE(records.back().is_discarded()) << line.substr(0, 80);
    }
    return records;
}

// A trace holds whole lines "W 0378 BC" and nothing else.
bool only_trace_lines(const std::string& text) {
    if (text.empty() || text.size() % 10 != 0) return false;
    for (const std::string& line : lines_of(text))
        if (line.size() != 9 || (line[0] != 'W' && line[0] != 'R') || line[1] != ' ' || line[6] != ' ') return false;
    return true;
}

// --- Standard output as an output: a reader that has gone ---------------------------

TEST(ClosedPipe, ARunEndsWithAMessageAndKeepsEveryRecordItWrote) {
    const struct {
        const char* label;
        std::string args;
        const char* report;  // "" when the run has none
        const char* said;
    } cases[] = {
        {"a repeat with a report", "--simulate --run --repeat 100 --report r.jsonl", "r.jsonl",
         "cannot write the transcript to standard output: Broken pipe"},
        {"a repeat with a report and a waveform", "--simulate --run --repeat 5 --report r.jsonl --vcd w.vcd",
         "r.jsonl", "cannot write the transcript to standard output: Broken pipe"},
        {"a chain survey with report and trace", kBoard + " --chain --report r.jsonl --trace t.txt", "r.jsonl",
         "cannot write the survey to standard output: Broken pipe"},
        {"the help", "--help", "", "cannot write to standard output: Broken pipe"},
        {"the port survey", "--simulate --probe", "", "cannot write to standard output: Broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const Ran r = run_program(dir.path, {words(c.args), Stream::closed_pipe});
        EXPECT_EQ(r.status, 1) << "-13 is death by SIGPIPE; " << r.err;
        EXPECT_EQ(count(r.err, c.said), 1u) << r.err;
        if (!*c.report) continue;
        const auto records = report_records(read_file(dir.path / c.report));
        ASSERT_FALSE(records.empty()) << "the START that met the closed pipe has its record";
        if (std::string(c.args).find("--chain") != std::string::npos) {
            EXPECT_EQ(records.back().value("passed", true), false);
            EXPECT_EQ(records.back().value("kind", ""), "output error");
        }
        if (std::string(c.args).find("--vcd") != std::string::npos) {
            EXPECT_THAT(read_file(dir.path / "w.vcd"), StartsWith("$"));
        }
    }
}

// --- A closed descriptor 0 to 2 is never taken by a file ----------------------------------

TEST(ClosedStream, NoOutputFileTakesItsPlaceAndTheRunFails) {
    const struct {
        const char* label;
        std::string args;
        Stream out, err;
        const char* file;
        std::function<bool(const std::string&)> intact;
    } cases[] = {
        {"waveform, standard output closed", "--simulate --run --vcd w.vcd", Stream::closed, Stream::file, "w.vcd",
         [](const std::string& t) { return t.rfind("$", 0) == 0 && t.find("Loopback test") == std::string::npos; }},
        {"trace, standard output closed", "--simulate --run --trace t.txt", Stream::closed, Stream::file, "t.txt",
         only_trace_lines},
        {"trace, standard error closed", "--simulate --run --trace t.txt", Stream::file, Stream::closed, "t.txt",
         only_trace_lines},
        {"chain waveform, standard output closed", kBoard + " --chain --vcd w.vcd", Stream::closed, Stream::file,
         "w.vcd", [](const std::string& t) { return t.rfind("$", 0) == 0 && t.find("JTAG") == std::string::npos; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const Ran r = run_program(dir.path, {words(c.args), c.out, c.err});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(c.intact(read_file(dir.path / c.file))) << read_file(dir.path / c.file).substr(0, 200);
        if (c.out == Stream::closed) {
            EXPECT_THAT(r.err, HasSubstr("standard output: Bad file descriptor"));
        }
    }
}

// --- Option values and file contents quoted back are escaped ------------------------------

TEST(ShownText, BytesATerminalWouldActOnAreEscaped) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain name.vcd", "plain name.vcd"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8C", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8C"},  // UTF-8 stays
        {"\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {"tab\there\nnew", "tab\\x09here\\x0Anew"},
        {"del\x7F", "del\\x7F"},
        {"c1 \xC2\x9B" "31m", "c1 \\xC2\\x9B31m"},      // CSI as a UTF-8 C1 control
        {"latin1 \x9B" "31m \xFF", "latin1 \\x9B31m \\xFF"},  // not UTF-8
        {"cut \xE2\x82", "cut \\xE2\\x82"},
        {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
        // Marks that reorder the text around them: the whole mark is seen.
        {"cpu\xE2\x80\xAE" "fdp.exe", "cpu\\xE2\\x80\\xAE" "fdp.exe"},  // U+202E right-to-left override
        {"a\xE2\x81\xA6" "b\xE2\x81\xA9", "a\\xE2\\x81\\xA6" "b\\xE2\\x81\\xA9"},  // isolate and its end
        {"\xE2\x80\x8F" "x\xD8\x9C", "\\xE2\\x80\\x8F" "x\\xD8\\x9C"},  // right-to-left mark, Arabic letter mark
        {"dash \xE2\x80\x94 ok", "dash \xE2\x80\x94 ok"},  // a neighbour of the marks stays
    };
    for (const auto& c : cases) EXPECT_EQ(file_rules::shown_text(c.text), c.shown) << c.shown;
}

// --- Command-line rules of the outputs and of --expect ---------------------------------------

TEST(OutputOptions, RefusedWithTheReasonAndNothingRawInTheMessage) {
    TempDir temp;
    const fs::path dir = temp.path;
    std::ofstream(dir / "escape.chain") << "0x4BA00477\n\x1B[31mred\n";
    std::ofstream(dir / "big.chain") << std::string(64 * 1024 + 1, ' ');
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } refused[] = {
        {{"--grab", ""}, "--grab needs a file name"},
        {{"--grab", "PTEST.LOG"}, "--grab 'PTEST.LOG' is the results log PTEST.LOG"},
        {{"--grab", "./sub/../PTEST.LOG"}, "is the results log PTEST.LOG"},
        {{"--report", "day.png", "--grab", "day.png"}, "--report 'day.png' and --grab 'day.png' name the same file"},
        {{"--trace", "t.txt", "--grab", "./t.txt"}, "name the same file"},
        {{"--vcd", "w.vcd", "--grab", "w.vcd"}, "name the same file"},
        {{"--chain", "--expect", "x", "--expect", "0x4BA00477"}, "--expect is given twice"},
        {{"--chain", "--expect", "0x4BA00477,,,0x06413041"}, "position 2 is empty"},
        {{"--chain", "--expect", ",0x4BA00477"}, "position 1 is empty"},
        {{"--chain", "--expect", "x, ,x"}, "position 2 is empty"},
        {{"--chain", "--expect", "@" + (dir / "big.chain").string()}, "longer than 64 KB"},
        {{"--chain", "--expect", "@" + (dir / "escape.chain").string()}, "'\\x1B[31mred'"},
        {{"--lpt", "\x1B[2J"}, "'\\x1B[2J'"},
        {{"--bogus\x1B]0;x\x07"}, "'--bogus\\x1B]0;x\\x07'"},
        {{"--chain", "--expect", "0x4BA0\x9B" "31m"}, "\\x9B31m"},
        {{"--simulate=\x1B[5m"}, "\\x1B[5m"},
        {{"--lpt-map", "1=0xZZ\x1B[5m"}, "'0xZZ\\x1B[5m'"},
        {{"--backend", "\x1B[5m"}, "'\\x1B[5m'"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(file_rules::shown_text(c.args.back()));
        try {
            parse_command_line(c.args);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            const std::string what = e.what();
            EXPECT_THAT(what, HasSubstr(c.reason));
            for (unsigned char byte : what) EXPECT_FALSE(byte < 0x20 || byte == 0x7F || byte == 0x9B) << what;
        }
    }
    // The limit the help states is the one enforced; a comma after the last
    // device leaves no position empty.
    EXPECT_THAT(pelko_tstr::help_text(), HasSubstr("at most 64 KB"));
    EXPECT_EQ(parse_command_line({"--chain", "--expect", "x,\nbypass,"}).expect.size(), 2u);
}

// --- Output files: identities held while open, replacement at commit -----------------------

using file_rules::OutputFile;

// Another output reaching an open output's file by any name is refused,
// whatever its mode, and the file keeps what it held; once the first closes,
// the name may be opened again.
TEST(HeldOutputs, AFileAlreadyOpenAsAnotherOutputIsRefusedByEveryName) {
    const struct {
        const char* label;
        const char* second;  // the name the second output opens
    } ways[] = {
        {"the same name", "real/t.txt"},
        {"a directory swapped for a link", "link/t.txt"},
        {"a hard link", "hard.txt"},
    };
    const file_rules::OutputFile::Mode modes[] = {file_rules::OutputFile::Mode::records, file_rules::OutputFile::Mode::appended,
                                      file_rules::OutputFile::Mode::emptied, file_rules::OutputFile::Mode::replaced};
    for (const auto& way : ways) {
        for (const file_rules::OutputFile::Mode mode : modes) {
            SCOPED_TRACE(std::string(way.label) + ", mode " + std::to_string(static_cast<int>(mode)));
            TempDir dir;
            fs::create_directory(dir.path / "real");
            fs::create_directory_symlink("real", dir.path / "link");
            std::ofstream(dir.path / "real/t.txt") << "W 0378 BC\n";
            fs::create_hard_link(dir.path / "real/t.txt", dir.path / "hard.txt");

            file_rules::OutputFile first;
            ASSERT_TRUE(first.open((dir.path / "real/t.txt").string(), file_rules::OutputFile::Mode::appended)) << first.error();
            file_rules::OutputFile second;
            EXPECT_FALSE(second.open((dir.path / way.second).string(), mode));
            EXPECT_THAT(second.error(), HasSubstr("it is the same file as another output of this run"));
            EXPECT_EQ(read_file(dir.path / "real/t.txt"), "W 0378 BC\n");
            EXPECT_THAT(leftovers(dir.path), ::testing::IsEmpty());

            ASSERT_TRUE(first.close());
            EXPECT_TRUE(second.open((dir.path / way.second).string(), mode)) << second.error();
        }
    }
}

// A replaced output leaves the target as it was until commit(), and
// nothing of itself when it is closed uncommitted; a link, FIFO or folder
// at the name is refused before anything is created.
TEST(ReplacedOutput, TheTargetChangesOnlyWhenCommitted) {
    TempDir dir;
    const std::string target = (dir.path / "w.png").string();
    std::ofstream(target) << "old";
    {
        file_rules::OutputFile file;
        ASSERT_TRUE(file.open(target, file_rules::OutputFile::Mode::replaced)) << file.error();
        ASSERT_TRUE(file.write_all("new image", 9));
        EXPECT_EQ(read_file(target), "old") << "replaced before the commit";
        ASSERT_TRUE(file.close());
    }
    EXPECT_EQ(read_file(target), "old");
    EXPECT_THAT(leftovers(dir.path), ::testing::IsEmpty());
    {
        file_rules::OutputFile file;
        ASSERT_TRUE(file.open(target, file_rules::OutputFile::Mode::replaced)) << file.error();
        ASSERT_TRUE(file.write_all("new image", 9));
        ASSERT_TRUE(file.commit()) << file.error();
        ASSERT_TRUE(file.close());
    }
    EXPECT_EQ(read_file(target), "new image");
    EXPECT_THAT(leftovers(dir.path), ::testing::IsEmpty());

    fs::create_symlink("w.png", dir.path / "link.png");
    mkfifo((dir.path / "fifo.png").c_str(), 0644);
    fs::create_directory(dir.path / "folder.png");
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {
        {"link.png", "cannot open " },
        {"fifo.png", "not a regular file"},
        {"folder.png", "not a regular file"},
        {"missing/w.png", "No such file or directory"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        file_rules::OutputFile file;
        EXPECT_FALSE(file.open((dir.path / c.name).string(), file_rules::OutputFile::Mode::replaced));
        EXPECT_THAT(file.error(), HasSubstr(c.reason));
    }
    EXPECT_EQ(read_file(target), "new image");
    EXPECT_THAT(leftovers(dir.path), ::testing::IsEmpty());
}

// --- Several writers of one report --------------------------------------------------------

// Four processes append 500 records each. Records are longer than a memory
// page, so that a reader of "does the file end in a newline" can meet a
// record half-way through its write unless the two steps are one.
TEST(ReportWriters, FourWritersLeaveEveryRecordWholeAndNoBlankLine) {
    TempDir dir;
    const std::string path = (dir.path / "r.jsonl").string();
    constexpr int kWriters = 4, kRecords = 500;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string line = "{\"writer\":" + std::to_string(w) + ",\"pad\":\"" + std::string(9000, 'a' + w) + "\"}\n";
            for (int i = 0; i < kRecords; ++i) {
                try {
                    pelko_tstr::append_report_line(path, line);
                } catch (...) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        writers.push_back(pid);
    }
    for (const pid_t pid : writers) {
        int raw = 0;
        waitpid(pid, &raw, 0);
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    }
    EXPECT_EQ(report_records(read_file(path)).size(), static_cast<std::size_t>(kWriters * kRecords));
}

// --- Outputs that are replaced stay as they were when the run cannot be had ---------------

TEST(OlderOutputs, AnOlderWaveformIsKeptWhenNoRunTookPlace) {
    const struct {
        const char* label;
        std::string args;
        std::function<void(const fs::path&)> prepare;
        const char* said;
    } cases[] = {
        {"the results log cannot be written", "--simulate --run --log --vcd w.vcd",
         [](const fs::path& d) { fs::create_directory(d / "PTEST.LOG"); }, "Cannot replace PTEST.LOG: Is a directory"},
        {"no port was reached", "--run --vcd w.vcd --lpt-map 1=/nonexistent/parport9", [](const fs::path&) {},
         "Pass: --"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::ofstream(dir.path / "w.vcd") << "old waveform";
        c.prepare(dir.path);
        const Ran r = run_program(dir.path, {words(c.args)});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.said));
        EXPECT_EQ(read_file(dir.path / "w.vcd"), "old waveform");
        EXPECT_THAT(leftovers(dir.path), ::testing::IsEmpty());
    }
}

// --- The chain survey tells one outcome -----------------------------------------------------

// A recording that fails is an output error everywhere: the message once,
// the report's kind and passed, the exit status.
TEST(ChainOutcome, AFailedRecordingIsAnOutputErrorInEveryOutput) {
    const struct {
        const char* label;
        std::string args;
        rlim_t limit;
        const char* said;
    } cases[] = {
        {"the trace fails part-way", kBoard + " --chain --report r.jsonl --trace t.txt", 8000,
         "trace file t.txt: File too large"},
        {"the waveform fails", kBoard + " --chain --report r.jsonl --vcd w.vcd", 20000,
         "waveform not recorded: cannot write w.vcd: File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const Ran r = run_program(dir.path, {words(c.args), Stream::file, Stream::file, c.limit});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(count(r.err, c.said), 1u) << r.err;
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("port error")));
        const auto records = report_records(read_file(dir.path / "r.jsonl"));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].value("passed", true), false);
        EXPECT_EQ(records[0].value("kind", ""), "output error");
        EXPECT_THAT(records[0].value("error", ""), HasSubstr(c.said));
    }
}

#ifdef PELKO_TSTR_HAS_WINDOW
// --- --grab: the window's image follows the rules of every output -------------------------------

TEST(WindowImage, TheImageFileIsCheckedBeforeTheWindowAndReplacedOnlyWhenWhole) {
    const std::string odd_name = "w\xFF\xFE.png";  // not UTF-8: the bytes stay
    const struct {
        const char* label;
        std::string name;
        std::function<void(const fs::path&)> prepare;
        int status;
        const char* said;  // "" for a saved image
    } cases[] = {
        {"a FIFO without a reader", "w.png", [](const fs::path& d) { mkfifo((d / "w.png").c_str(), 0644); }, 1,
         "image not saved: cannot open w.png: not a regular file"},
        {"a symbolic link", "w.png",
         [](const fs::path& d) {
             std::ofstream(d / "target.png") << "keep";
             fs::create_symlink("target.png", d / "w.png");
         },
         1, "image not saved: cannot open w.png: it is a symbolic link"},
        {"a missing folder", "/nonexistent/dir/w.png", [](const fs::path&) {}, 1,
         "image not saved: cannot open /nonexistent/dir/w.png: No such file or directory"},
        {"the results log", "PTEST.LOG", [](const fs::path& d) { std::ofstream(d / "PTEST.LOG") << "keep"; }, 2,
         "is the results log PTEST.LOG"},
        {"a name without an image extension, over an older file", "image",
         [](const fs::path& d) { std::ofstream(d / "image") << "old"; }, 0, ""},
        {"a name that is not UTF-8", odd_name, [](const fs::path&) {}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        c.prepare(dir.path);
        Launch run{{"--simulate", "--grab", c.name}};
        run.window = true;
        const Ran r = run_program(dir.path, run);
        EXPECT_EQ(r.status, c.status) << "-1000: it hung; " << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.said));
        EXPECT_THAT(leftovers(dir.path), ::testing::IsEmpty());
        if (c.status == 0) {
            EXPECT_THAT(read_file(dir.path / c.name), StartsWith("\x89PNG\r\n")) << "a PNG under the name as given";
        } else if (fs::exists(dir.path / "target.png")) {
            EXPECT_EQ(read_file(dir.path / "target.png"), "keep");
        }
        if (fs::exists(dir.path / "PTEST.LOG")) {
            EXPECT_EQ(read_file(dir.path / "PTEST.LOG"), "keep");
        }
    }
}

// A waveform that cannot be written whole never takes the older one's place:
// a small file system that fills during the START, or a file-size limit of
// 0, leaves the older waveform as it was and nothing beside it.
TEST(Waveform, AWriteThatFailsKeepsTheOlderWaveform) {
    const struct {
        const char* label;
        std::vector<std::string> args;
        rlim_t limit;
    } cases[] = {
        {"full file system", {"--simulate", "--run", "--vcd", "v.vcd"}, RLIM_INFINITY},
        {"full file system, repeated", {"--simulate", "--run", "--repeat", "3", "--vcd", "v.vcd"}, RLIM_INFINITY},
        {"ulimit -f 0", {"--simulate", "--run", "--vcd", "v.vcd"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ChildResult r = in_small_tmpfs(64, [&c](std::string& text) {
            std::ofstream("v.vcd") << "older waveform\n";
            const fs::path here = fs::current_path();
            Launch run{c.args};
            run.file_limit = c.limit;
            const Ran ran = run_program(here, run);
            text = read_file("v.vcd") + "|" + std::to_string(ran.status) + "|" +
                   std::to_string(leftovers(here).size()) + "|" + ran.err;
            return 0;
        });
        if (r.skipped) GTEST_SKIP() << r.text;
        // (Its message goes to a standard error that the same limits stop.)
        EXPECT_THAT(r.text, StartsWith("older waveform\n|1|0|")) << "waveform | exit status | files left behind";
    }
}

TEST(WindowImage, AFullDiskKeepsTheOlderImageAndSaysWhy) {
    const ChildResult r = in_small_tmpfs(256, [](std::string& text) {
        std::ofstream("w.png") << "older image";
        if (!fill_file_system()) {
            text = "the file system did not fill";
            return 2;
        }
        const fs::path here = fs::current_path();
        Launch run{{"--simulate", "--grab", "w.png"}};
        run.window = true;
        run.err = Stream::closed_pipe;  // err.txt could not be written here
        const Ran ran = run_program(here, run);
        std::remove("filler");
        text = read_file("w.png") + "|" + std::to_string(ran.status) + "|" + std::to_string(leftovers(here).size());
        return 0;
    });
    if (r.skipped) GTEST_SKIP() << r.text;
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.text, "older image|1|0") << "image kept | exit status | files left behind";
}
#endif

}  // namespace
}  // namespace station_test
