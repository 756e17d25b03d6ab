// Log Results: the file PTEST.LOG as the window stands, and what happens when
// it cannot be written.
#include "results_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#ifndef _WIN32
#include "child_process.h"
#endif
#include "station_fixture.h"
#include "temp_dir.h"
#include "file_text.h"

namespace station_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using testing_support::read_file;

std::string crlf(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

#ifndef _WIN32
// What the directory holds besides PTEST.LOG: no new file may stay behind.
std::vector<std::string> other_files(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "PTEST.LOG")
            names.push_back(entry.path().filename().string());
    return names;
}
#endif

// Each test works in a directory of its own, which is the current directory
// while it runs.
class ResultsLogTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        old_dir_ = fs::current_path();
        dir_ = testing_support::make_temp_dir("ptest_log_");
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_dir_);
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
        StationTest::TearDown();
    }
    bool press_log() {
        return pelko_tstr_m::run_handler(window, [this] { pelko_tstr_m::Button2Click(window); });
    }
    std::string log() const { return read_file(dir_ / "PTEST.LOG"); }

    fs::path old_dir_, dir_;
};

TEST_F(ResultsLogTest, BeforeAnyStartTheFileHoldsTheThreeFindingsAndAnEmptyLine) {
    ASSERT_TRUE(press_log());
    EXPECT_EQ(log(), crlf({"EPP NOT Checked", "PELKO NOT detected", "EPP Bios NOT detected", ""}));
    EXPECT_EQ(fs::file_size(dir_ / "PTEST.LOG"), 62u);
    EXPECT_THAT(window.messages, ElementsAre("File PTEST.LOG has been created"));
}

TEST_F(ResultsLogTest, AfterACleanRunTheTranscriptFollowsTheFindings) {
    use_scenario("healthy");
    ASSERT_TRUE(press_start());
    ASSERT_TRUE(press_log());
    const std::string scan = "scan io passed - 7 Msec";
    EXPECT_EQ(log(), crlf({"EPP Checked", "PELKO detected", "EPP Bios NOT detected", "", "Loopback test",
                           "INIT CONTROLLER passed", "EPP mode enabled", "TAP RESET passed", scan, scan, scan, scan,
                           scan, "Loopback test complete"}));
}

TEST_F(ResultsLogTest, AfterNothingWasFoundTheAdviceIsLoggedWithItsBlanks) {
    use_scenario("empty");
    ASSERT_TRUE(press_start());
    ASSERT_TRUE(press_log());
    EXPECT_EQ(log(), crlf({"EPP NOT Checked", "PELKO NOT detected", "EPP Bios NOT detected", "", "Loopback test",
                           "Nothing found on port", "", "     EPP MODE NOT FOUND", "1. Make sure Pelko is powered",
                           "    and attached to port", "2. Check CMOS Setup for EPP Mode", ""}));
}

TEST_F(ResultsLogTest, TheWindowIsLoggedAsTheOperatorLeftIt) {
    use_scenario("healthy");
    ASSERT_TRUE(press_start());
    // Edited by hand: a box checked, another unchecked, a line typed. The SMC
    // and Fennock boxes are not part of the log.
    window.set_checked(Box::bios, true);
    window.set_checked(Box::connected, false);
    window.set_checked(Box::smc, true);
    window.set_checked(Box::fennock, true);
    window.lines.resize(2);
    window.lines.push_back("  typed by hand ");
    ASSERT_TRUE(press_log());
    EXPECT_EQ(log(), crlf({"EPP Checked", "PELKO NOT detected", "EPP Bios detected", "", "Loopback test",
                           "INIT CONTROLLER passed", "  typed by hand "}));
}

TEST_F(ResultsLogTest, AnEmptiedTranscriptLeavesTheFirstFourLinesOnly) {
    use_scenario("healthy");
    ASSERT_TRUE(press_start());
    window.lines.clear();
    ASSERT_TRUE(press_log());
    EXPECT_EQ(log(), crlf({"EPP Checked", "PELKO detected", "EPP Bios NOT detected", ""}));
}

TEST_F(ResultsLogTest, ASecondLogReplacesTheFirstFile) {
    use_scenario("empty");
    ASSERT_TRUE(press_start());
    ASSERT_TRUE(press_log());
    const std::string first = log();
    window.lines.clear();
    ASSERT_TRUE(press_log());
    EXPECT_EQ(log(), crlf({"EPP NOT Checked", "PELKO NOT detected", "EPP Bios NOT detected", ""}));
    EXPECT_GT(first.size(), log().size());
}

TEST_F(ResultsLogTest, SuccessIsShownOnlyOnceTheFileIsCompleteAndClosed) {
    window.lines = {"one", "two"};
    std::string seen;
    window.on_message = [&](const std::string&) { seen = log(); };
    ASSERT_TRUE(press_log());
    EXPECT_EQ(seen, crlf({"EPP NOT Checked", "PELKO NOT detected", "EPP Bios NOT detected", "", "one", "two"}));
}

// --- Failures ------------------------------------------------------------------

TEST_F(ResultsLogTest, AFileThatCannotBeCreatedIsReportedWithTheSystemsReason) {
    fs::create_directory(dir_ / "PTEST.LOG");  // a directory in the file's place
    EXPECT_FALSE(press_log());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_THAT(window.messages[0], HasSubstr("PTEST.LOG"));
#ifndef _WIN32  // Windows words it as a denied access
    EXPECT_THAT(window.messages[0], HasSubstr(std::strerror(EISDIR)));
#endif
}

TEST_F(ResultsLogTest, ADirectoryThatCannotBeWrittenIsReported) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: Windows directories have no mode bits to take write access away";
#else
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    auto attempt = [this](std::string& text) {
        const bool ok = press_log();
        for (const std::string& m : window.messages) text += m + "\n";
        return ok ? 1 : 0;
    };
    ChildResult r;
    if (geteuid() == 0) {
        // Root writes into any directory: the attempt runs as user nobody.
        r = as_nobody(attempt);
        if (r.skipped) GTEST_SKIP() << r.text;
    } else {
        r.status = attempt(r.text);
    }
    EXPECT_EQ(r.status, 0) << "reported as written";
    EXPECT_EQ(r.text, std::string("Cannot create PTEST.LOG: ") + std::strerror(EACCES) + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "PTEST.LOG"));
#endif
}

TEST_F(ResultsLogTest, AReadOnlyLogIsKeptAndTheLogRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: needs a user without root's privileges";
#else
    // The directory lets anyone replace the file; the file itself says no.
    fs::permissions(dir_, fs::perms::all);
    const ChildResult r = as_nobody([this](std::string& text) {
        window.lines = {"kept"};
        if (!press_log()) return 3;
        if (::chmod("PTEST.LOG", 0444) != 0) return 4;
        const std::string before = read_file("PTEST.LOG");
        window.lines = {"new"};
        window.messages.clear();
        const bool ok = press_log();
        struct stat st {};
        ::stat("PTEST.LOG", &st);
        for (const std::string& m : window.messages) text += m + "\n";
        text += read_file("PTEST.LOG") == before ? "kept" : "replaced";
        text += (st.st_mode & 07777) == 0444 ? " 444|" : " changed|";
        for (const std::string& name : other_files(".")) text += name + " ";
        return ok ? 1 : 0;
    });
    if (r.skipped) GTEST_SKIP() << r.text;
    EXPECT_EQ(r.status, 0) << "reported as written";
    EXPECT_EQ(r.text,
              std::string("Cannot replace PTEST.LOG: ") + std::strerror(EACCES) + "\nkept 444|");
#endif
}

TEST_F(ResultsLogTest, AReplacedLogKeepsTheOldFilesMode) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: Windows files have no mode bits";
#else
    for (const fs::perms mode :
         {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_all |
              fs::perms::others_read | fs::perms::others_write}) {
        SCOPED_TRACE(static_cast<int>(mode));
        window.lines = {"old"};
        ASSERT_TRUE(press_log());
        fs::permissions(dir_ / "PTEST.LOG", mode);
        window.lines = {"new"};
        ASSERT_TRUE(press_log());
        EXPECT_EQ(log(), crlf({"EPP NOT Checked", "PELKO NOT detected", "EPP Bios NOT detected", "",
                               "new"}));
        EXPECT_EQ(fs::status(dir_ / "PTEST.LOG").permissions(), mode);
    }
#endif
}

TEST_F(ResultsLogTest, ACurrentDirectoryThatIsGoneIsReported) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: Windows cannot remove the current directory of a process";
#else
    // Even root cannot create a file in a directory that has been removed.
    const fs::path gone = dir_ / "gone";
    fs::create_directory(gone);
    fs::current_path(gone);
    fs::remove(gone);
    EXPECT_FALSE(press_log());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_THAT(window.messages[0], HasSubstr(std::strerror(ENOENT)));
    EXPECT_THAT(window.messages, ::testing::Not(::testing::Contains(HasSubstr("has been created"))));
#endif
}

// Only a regular file is replaced: whatever else stands at the name (a link,
// a FIFO, a device node, a directory) is refused and left as it was, and
// nothing new stays beside it.
TEST_F(ResultsLogTest, ALinkFifoDeviceOrFolderNamedLikeTheLogIsRefusedAndKept) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: links, FIFOs and device nodes in the file system";
#else
    const fs::path log_path = dir_ / "PTEST.LOG";
    const fs::path victim = dir_ / "victim";
    const struct {
        const char* what;
        std::function<bool()> make;
        fs::file_type kept;
        const char* said;
    } cases[] = {
        {"a link", [&] { return fs::create_symlink(victim, log_path), true; }, fs::file_type::symlink,
         "symbolic link"},
        {"a FIFO", [&] { return mkfifo(log_path.c_str(), 0644) == 0; }, fs::file_type::fifo, "not a regular file"},
        // The null device's numbers: as root, /dev/null itself must never
        // become a regular file.
        {"a device node", [&] { return mknod(log_path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         fs::file_type::character, "not a regular file"},
        {"a folder", [&] { return fs::create_directory(log_path); }, fs::file_type::directory,
         std::strerror(EISDIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(victim) << "keep me";
        if (!c.make()) {
            if (std::string(c.what) == "a device node") continue;  // no privilege to make one here
            FAIL() << "cannot make " << c.what << ": " << std::strerror(errno);
        }
        window.messages.clear();
        // In a child with an alarm, so that a log that opens a FIFO or
        // device (and waits for ever) fails the case instead of hanging.
        const ChildResult r = run_in_child(
            [] {
                alarm(20);
                return std::string();
            },
            [this](std::string& text) {
                const bool ok = press_log();
                text = window.messages.empty() ? "" : window.messages.back();
                return ok ? 0 : 1;
            });
        EXPECT_EQ(r.status, 1) << "refused";
        EXPECT_THAT(r.text, HasSubstr("Cannot replace"));
        EXPECT_THAT(r.text, HasSubstr(c.said));
        EXPECT_EQ(fs::symlink_status(log_path).type(), c.kept);
        EXPECT_EQ(read_file(victim), "keep me");
        EXPECT_THAT(other_files(dir_), ElementsAre("victim")) << "no new file left beside it";
        fs::remove(log_path);
    }
#endif
}

TEST_F(ResultsLogTest, AFullFileSystemIsReportedAndTheOldLogStaysWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: needs a small tmpfs in a private mount namespace";
#else
    const ChildResult r = in_small_tmpfs(8, [this](std::string& text) {
        window.lines = {"old"};
        if (!press_log()) return 3;
        if (!fill_file_system()) return 4;
        window.lines.assign(200, std::string(60, 'x'));
        const bool ok = press_log();
        text = window.messages.back() + "\n" + read_file("PTEST.LOG") + "|";
        for (const std::string& name : other_files(".")) text += name + " ";
        return ok ? 1 : 0;
    });
    if (r.skipped) GTEST_SKIP() << r.text;
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.text, std::string("Cannot write PTEST.LOG: ") + std::strerror(ENOSPC) + "\n" +
                          crlf({"EPP NOT Checked", "PELKO NOT detected", "EPP Bios NOT detected",
                                "", "old"}) +
                          "|filler ");
#endif
}

TEST_F(ResultsLogTest, AFailedWriteLeavesThePreviousLogWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: Windows has no file-size limit per process to fail a write with";
#else
    window.lines = {"old"};
    ASSERT_TRUE(press_log());
    const std::string old_log = log();
    // A file-size limit of 40 bytes stops the new log (67 bytes) part way.
    window.lines = {"one", "two", "three"};
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 40;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool ok = press_log();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(ok);
    ASSERT_EQ(window.messages.size(), 2u);
    EXPECT_EQ(window.messages[1], std::string("Cannot write PTEST.LOG: ") + std::strerror(EFBIG));
    EXPECT_EQ(log(), old_log);
    EXPECT_THAT(other_files(dir_), IsEmpty());
#endif
}

}  // namespace
}  // namespace station_test
