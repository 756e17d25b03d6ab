// The check before a START that keeps a record: the record file opens for
// append, and its file system has room for a record and the margin. Real
// file systems where the test can make them (a small tmpfs, a read-only
// one, in a private mount namespace); the free-space seam for the exact
// edge; the Windows calls' arguments as plain text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "record_room.h"
#include "shown_text.h"
#include "temp_dir.h"

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "child_process.h"
#endif

namespace station_test {
namespace {

namespace fs = std::filesystem;
using pelko_tstr::FreeSpace;
using pelko_tstr::kRecordRoomMargin;
using pelko_tstr::kRecordSizeGuess;
using pelko_tstr::record_room_problem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class RecordRoomTest : public ::testing::Test {
protected:
    void SetUp() override { dir = testing_support::make_temp_dir("pelko_room_"); }
    void TearDown() override {
        pelko_tstr::set_free_space_source(nullptr);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    void free_bytes(std::uint64_t bytes) {
        pelko_tstr::set_free_space_source([bytes](const std::string&) { return FreeSpace{true, bytes, {}}; });
    }
    fs::path dir;
};

TEST_F(RecordRoomTest, TheRecordAndTheMarginMustFitWhateverTheRecordsSize) {
    const std::string file = (dir / "r.jsonl").string();
    const std::string shown = file_rules::shown_path(file);
    const std::uint64_t least = kRecordSizeGuess + kRecordRoomMargin;  // 68 KB
    const struct {
        const char* name;
        std::uint64_t record, free;
        const char* problem;  // nullptr: none
    } cases[] = {
        {"no record yet, exactly enough", 0, least, nullptr},
        {"no record yet, one byte short", 0, least - 1, "(67 KB free, 68 KB needed)"},
        {"a small record counts as the guess", 100, least - 1, "(67 KB free, 68 KB needed)"},
        {"a large record raises the need", 40000, least, "(68 KB free, 104 KB needed)"},
        {"a large record that fits", 40000, 40000 + kRecordRoomMargin, nullptr},
        {"nothing free", 0, 0, "(0 KB free, 68 KB needed)"},
        {"plenty", 0, std::uint64_t{1} << 40, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        free_bytes(c.free);
        const std::string problem = record_room_problem(file, c.record);
        if (!c.problem) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_EQ(problem, "no room for a record on the file system of " + shown + " " + c.problem);
        }
    }
}

TEST_F(RecordRoomTest, AFileSystemThatCannotTellItsFreeSpaceIsNotHeldAgainstTheRecord) {
    pelko_tstr::set_free_space_source([](const std::string&) { return FreeSpace{false, 0, "statvfs: test"}; });
    EXPECT_EQ(record_room_problem((dir / "r.jsonl").string(), 0), "");
}

TEST_F(RecordRoomTest, AFileThatCannotBeOpenedForAppendIsToldBeforeTheFreeSpaceIsAsked) {
    bool asked = false;
    pelko_tstr::set_free_space_source([&asked](const std::string&) {
        asked = true;
        return FreeSpace{true, std::uint64_t{1} << 40, {}};
    });
    fs::create_directory(dir / "folder.jsonl");
    const std::string problem = record_room_problem((dir / "folder.jsonl").string(), 0);
    EXPECT_THAT(problem, StartsWith("cannot open " + file_rules::shown_path((dir / "folder.jsonl").string())));
    EXPECT_FALSE(asked);
    // A file that is missing is made, as a record's write makes it.
    EXPECT_EQ(record_room_problem((dir / "new.jsonl").string(), 0), "");
    EXPECT_TRUE(fs::is_regular_file(dir / "new.jsonl"));
    EXPECT_EQ(fs::file_size(dir / "new.jsonl"), 0u);
}

// The system's own answer for an ordinary folder: known, and some room (the
// temporary folder of a test machine is never full to the byte). On Windows
// this is GetDiskFreeSpaceExA, looked up at run time.
TEST_F(RecordRoomTest, TheFileSystemTellsTheFreeSpaceOfAnOrdinaryFolder) {
    std::ofstream(dir / "r.jsonl") << "{}\n";
    const FreeSpace free = pelko_tstr::free_space_at((dir / "r.jsonl").string());
    EXPECT_TRUE(free.known) << free.error;
    EXPECT_GT(free.bytes, 0u);
    EXPECT_EQ(free.error, "");
}

TEST(WindowsFreeSpaceArguments, TheFolderForTheNewCallAndTheRootForTheOld) {
    const struct {
        const char* path;
        const char* folder;  // GetDiskFreeSpaceExA
        const char* root;    // GetDiskFreeSpaceA
    } cases[] = {
        {"C:\\data\\r.jsonl", "C:\\data\\", "C:\\"},
        {"c:/data/day/r.jsonl", "c:\\data\\day\\", "c:\\"},
        {"C:\\r.jsonl", "C:\\", "C:\\"},
        {"C:r.jsonl", "C:\\", "C:\\"},
        {"r.jsonl", "", ""},
        {"records\\r.jsonl", "records\\", ""},
        {"\\records\\r.jsonl", "\\records\\", ""},
        {"\\\\server\\line\\st1\\r.jsonl", "\\\\server\\line\\st1\\", "\\\\server\\line\\"},
        {"\\\\server\\line\\r.jsonl", "\\\\server\\line\\", "\\\\server\\line\\"},
        {"//server/line/r.jsonl", "\\\\server\\line\\", "\\\\server\\line\\"},
        {"\\\\server\\line", "\\\\server\\line\\", "\\\\server\\line\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(pelko_tstr::windows_folder_of(c.path), c.folder);
        EXPECT_EQ(pelko_tstr::windows_root_of(c.path), c.root);
    }
}

#if !defined(_WIN32)

// The real free space of a small tmpfs as it fills: room while it is empty,
// none once it is full, and the file left as it was.
TEST(RecordRoomOnAFileSystem, ASmallFileSystemHasRoomUntilItIsFull) {
    const ChildResult r = in_small_tmpfs(256, [](std::string& text) {
        std::ofstream("r.jsonl") << "{\"a\":1}\n";
        const pelko_tstr::FreeSpace empty = pelko_tstr::free_space_at("r.jsonl");
        if (!empty.known || empty.bytes < 128 * 1024 || empty.bytes > 256 * 1024) {
            text = "free space of the empty tmpfs: " + std::to_string(empty.bytes);
            return 2;
        }
        if (const std::string p = record_room_problem("r.jsonl", 0); !p.empty()) {
            text = "refused while empty: " + p;
            return 3;
        }
        if (!fill_file_system()) {
            text = "the file system did not fill";
            return 4;
        }
        text = record_room_problem("r.jsonl", 0);
        std::ifstream in("r.jsonl");
        text += "|" + std::string(std::istreambuf_iterator<char>(in), {});
        return 0;
    });
    if (r.skipped) GTEST_SKIP() << r.text;
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.text,
              "no room for a record on the file system of r.jsonl (0 KB free, 68 KB needed)|{\"a\":1}\n");
}

// A file system mounted read-only: the file is there but takes no append.
TEST(RecordRoomOnAFileSystem, AReadOnlyFileSystemIsToldByTheOpen) {
    const ChildResult r = in_small_tmpfs(256, [](std::string& text) {
        std::ofstream("r.jsonl") << "{\"a\":1}\n";
        const std::string here = fs::current_path().string();
        if (::mount(nullptr, here.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            text = std::string("cannot remount read-only: ") + std::strerror(errno);
            return kSetUpImpossible;
        }
        text = record_room_problem("r.jsonl", 0);
        return 0;
    });
    if (r.skipped) GTEST_SKIP() << r.text;
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.text, std::string("cannot open r.jsonl: ") + std::strerror(EROFS));
}

#endif

}  // namespace
}  // namespace station_test
