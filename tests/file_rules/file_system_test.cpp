// The file layer that the results log, the outputs, the records and the BSDL
// folder reader share. On Windows the replace is tested both ways, the NT
// family's (MoveFileExA) and the 9x family's (remove, then MoveFileA), since
// a Windows of either family runs only its own; under Wine set to Windows 98
// the family's own way is the 9x one, which PELKO_EXPECT_WINDOWS_FAMILY=9x
// makes the suite check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "file_system.h"
#include "whole_file.h"

namespace fs = file_rules::file_system;

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A folder of its own under the system's temporary folder, made and read
// through the ANSI calls only on Windows, as the program would on 98.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        char base[MAX_PATH + 1];
        const DWORD n = ::GetTempPathA(sizeof base, base);
        ASSERT_GT(n, 0u);
        for (int i = 0; i < 1000 && dir_.empty(); ++i) {
            const std::string d = fs::join(base, "fs_test_" + std::to_string(::GetCurrentProcessId()) + "_" +
                                                     std::to_string(i));
            if (::CreateDirectoryA(d.c_str(), nullptr)) dir_ = d;
        }
#else
        char name[] = "/tmp/fs_test_XXXXXX";
        if (::mkdtemp(name)) dir_ = name;
#endif
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
#if defined(_WIN32)
        fs::set_replace_way(fs::ReplaceWay::family);
#endif
        std::vector<std::string> names;
        std::string reason;
        if (fs::list_folder(dir_, names, reason))
            for (const std::string& n : names) std::remove(path(n).c_str());
#if defined(_WIN32)
        ::RemoveDirectoryA(dir_.c_str());
#else
        ::rmdir(dir_.c_str());
#endif
    }
    std::string path(const std::string& name) const { return fs::join(dir_, name); }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        std::string reason;
        EXPECT_TRUE(fs::list_folder(dir_, n, reason)) << reason;
        std::sort(n.begin(), n.end());
        return n;
    }

    std::string dir_;
};

TEST_F(FileSystemTest, TellsWhatANameIsAndHowLargeAFileIs) {
    write_text(path("a.bsd"), "12345");
    EXPECT_EQ(fs::kind_of(path("a.bsd")), fs::Kind::regular);
    EXPECT_EQ(fs::kind_of(dir_), fs::Kind::directory);
    EXPECT_EQ(fs::kind_of(path("none")), fs::Kind::missing);
    unsigned long long size = 0;
    std::string reason;
    EXPECT_TRUE(fs::size_of(path("a.bsd"), size, reason));
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(fs::size_of(path("none"), size, reason));
    EXPECT_FALSE(reason.empty());
}

TEST_F(FileSystemTest, ListsAFoldersNamesWithoutDotEntriesAndFailsOnAMissingOne) {
    EXPECT_TRUE(names().empty());
    write_text(path("b.bsdl"), "x");
    write_text(path("a.bsd"), "y");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.bsd", "b.bsdl"}));
    std::vector<std::string> listed{"stale"};
    std::string reason;
    EXPECT_FALSE(fs::list_folder(path("none"), listed, reason));
    EXPECT_TRUE(listed.empty());
    EXPECT_FALSE(reason.empty());
}

TEST_F(FileSystemTest, CutsAnOpenFileToASizeAndKeepsItsPosition) {
    write_text(path("records"), "0123456789");
#if defined(_WIN32)
    const int fd = ::_open(path("records").c_str(), _O_RDWR | _O_BINARY);
#else
    const int fd = ::open(path("records").c_str(), O_RDWR);
#endif
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fs::is_regular_fd(fd));
#if defined(_WIN32)
    ::_lseeki64(fd, 3, SEEK_SET);
#else
    ::lseek(fd, 3, SEEK_SET);
#endif
    EXPECT_TRUE(fs::cut_to(fd, 4));
    EXPECT_EQ(fs::size_of_fd(fd), 4);
#if defined(_WIN32)
    EXPECT_EQ(::_lseeki64(fd, 0, SEEK_CUR), 3);
    EXPECT_TRUE(fs::cut_to(fd, 0));
    EXPECT_EQ(fs::size_of_fd(fd), 0);
    ::_close(fd);
#else
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 3);
    EXPECT_TRUE(fs::cut_to(fd, 0));
    EXPECT_EQ(fs::size_of_fd(fd), 0);
    ::close(fd);
#endif
    EXPECT_EQ(read_text(path("records")), "");
}

#if defined(_WIN32)
// Both ways of the replace, whatever the family this Windows is of.
class ReplaceWayTest : public FileSystemTest, public ::testing::WithParamInterface<fs::ReplaceWay> {
protected:
    void SetUp() override {
        FileSystemTest::SetUp();
        fs::set_replace_way(GetParam());
    }
};
INSTANTIATE_TEST_SUITE_P(Ways, ReplaceWayTest, ::testing::Values(fs::ReplaceWay::family, fs::ReplaceWay::nine_x),
                         [](const auto& info) { return info.param == fs::ReplaceWay::family ? "Family" : "NineX"; });
#define REPLACE_TEST TEST_P
#else
class ReplaceWayTest : public FileSystemTest {};
#define REPLACE_TEST TEST_F
#endif

REPLACE_TEST(ReplaceWayTest, PutsTheNewFileInPlaceOfTheOldOneOrOfNone) {
    write_text(path("PTEST.LOG.new"), "new");
    write_text(path("PTEST.LOG"), "old");
    std::string reason;
    EXPECT_TRUE(fs::replace(path("PTEST.LOG.new"), path("PTEST.LOG"), reason)) << reason;
    EXPECT_EQ(read_text(path("PTEST.LOG")), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"PTEST.LOG"});

    write_text(path("first.new"), "first");
    EXPECT_TRUE(fs::replace(path("first.new"), path("first"), reason)) << reason;
    EXPECT_EQ(read_text(path("first")), "first");
}

REPLACE_TEST(ReplaceWayTest, AMissingNewFileFailsWithItsReasonAndLeavesTheOldOne) {
    write_text(path("PTEST.LOG"), "old");
    std::string reason;
    EXPECT_FALSE(fs::replace(path("gone.new"), path("PTEST.LOG"), reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(read_text(path("PTEST.LOG")), "old");
}

REPLACE_TEST(ReplaceWayTest, TheResultsLogIsWrittenAndThenReplacedWhole) {
    const std::string log = path("PTEST.LOG");
    file_rules::replace_whole(log, "Loopback test\r\nPass: 5\r\n");
    EXPECT_EQ(read_text(log), "Loopback test\r\nPass: 5\r\n");
    file_rules::replace_whole(log, "Loopback test\r\nPass: 4\r\nFail: 1\r\n");
    EXPECT_EQ(read_text(log), "Loopback test\r\nPass: 4\r\nFail: 1\r\n");
    // Nothing beside it: the new files were renamed, none left behind.
    EXPECT_EQ(names(), std::vector<std::string>{"PTEST.LOG"});
}

#if defined(_WIN32)
// Which family this Windows says it is of, where the caller knows which it
// should be (the CI step's Wine prefixes set to Windows 98 and to XP).
TEST(WindowsFamily, IsTheOneTheSystemIsSetTo) {
    const char* expected = std::getenv("PELKO_EXPECT_WINDOWS_FAMILY");
    if (!expected || !*expected) GTEST_SKIP() << "PELKO_EXPECT_WINDOWS_FAMILY (9x or nt) is not set";
    EXPECT_EQ(fs::windows_9x_family(), std::string(expected) == "9x")
        << "GetVersion() = 0x" << std::hex << ::GetVersion();
}
#endif

}  // namespace
