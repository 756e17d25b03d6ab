// Log Results: the file PTEST.LOG as the window stands, and what happens when
// it cannot be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "results_log.h"
#include "station_fixture.h"
#include "temp_dir.h"

namespace station_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string crlf(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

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
#ifdef _WIN32
    EXPECT_THAT(window.messages[0], HasSubstr(std::strerror(EACCES)));  // what Windows says of a directory
#else
    EXPECT_THAT(window.messages[0], HasSubstr(std::strerror(EISDIR)));
#endif
}

TEST_F(ResultsLogTest, ADirectoryThatCannotBeWrittenIsReported) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: Windows directories have no mode bits to take write access away";
#else
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(press_log());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_THAT(window.messages[0], HasSubstr(std::strerror(EACCES)));
    EXPECT_FALSE(fs::exists(dir_ / "PTEST.LOG"));
#endif
}

TEST_F(ResultsLogTest, ACurrentDirectoryThatIsGoneIsReported) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: Windows cannot remove the current directory of a process";
#endif
    // Even root cannot create a file in a directory that has been removed.
    const fs::path gone = dir_ / "gone";
    fs::create_directory(gone);
    fs::current_path(gone);
    fs::remove(gone);
    EXPECT_FALSE(press_log());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_THAT(window.messages[0], HasSubstr(std::strerror(ENOENT)));
    EXPECT_THAT(window.messages, ::testing::Not(::testing::Contains(HasSubstr("has been created"))));
}

TEST_F(ResultsLogTest, AFullDiskIsReportedAndNoSuccessIsShown) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    fs::create_symlink("/dev/full", dir_ / "PTEST.LOG");
    EXPECT_FALSE(press_log());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_THAT(window.messages[0], HasSubstr("Cannot write PTEST.LOG"));
    EXPECT_THAT(window.messages[0], HasSubstr(std::strerror(ENOSPC)));
}

TEST_F(ResultsLogTest, LinesWrittenBeforeAFailingLineStayInTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: Windows has no file-size limit per process to fail a write with";
#else
    // A file-size limit of 40 bytes lets the first two lines (37 bytes) in and
    // stops the third.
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
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_THAT(window.messages[0], HasSubstr(std::strerror(EFBIG)));
    EXPECT_EQ(log().substr(0, 37), crlf({"EPP NOT Checked", "PELKO NOT detected"}));
    EXPECT_THAT(window.messages, ::testing::Not(::testing::Contains("File PTEST.LOG has been created")));
#endif
}

}  // namespace
}  // namespace station_test
