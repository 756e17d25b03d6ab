// The Windows back-end against a recording fake of Windows: every system call,
// its arguments and their order, on both platform families.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "win/win_driver_backend.h"
#include "win/win_fakes.h"

namespace zeb_io::win {
namespace {

using ::testing::HasSubstr;

// The number is only stored and compared, so a test can tell that the handle CreateFileA returned
// is the same one handed to later calls.
Handle fake_handle(std::intptr_t value) { return reinterpret_cast<Handle>(value); }

// Reduces the log to function ids, so that one comparison covers which calls were made, how many
// and in what order. Arguments need their own checks.
std::vector<WinFn> functions(const std::vector<WinCall>& calls) {
    std::vector<WinFn> out;
    for (const WinCall& c : calls) out.push_back(c.fn);
    return out;
}

// The back-end is built from the two fakes, so they are declared first: members are constructed in
// this order and destroyed in reverse. A test steers the back-end by changing the fakes' results
// after construction.
class WinBackendTest : public ::testing::Test {
protected:
    RecordingWinApi api;
    RecordingPortIo io;
    WinDriverBackend backend{api, io};

    // The platform id must be set before open(), which reads it. Results such as
    // create_file_result also have to be in place by then. An empty string from open() means there
    // is no advice to show.
    void start_nt() {
        api.platform_id = kPlatformWin32Nt;
        ASSERT_EQ(backend.open(), "");
    }
    void start_9x() {
        api.platform_id = kPlatformWin32Windows;
        ASSERT_EQ(backend.open(), "");
    }
};

TEST(WinDriverLiterals, BackslashesAndLengthsAreExact) {
    const std::string prefix = kDevicePrefix;
    EXPECT_EQ(prefix.size(), 4u);
    // Spelling the prefix as single characters shows that it holds three backslashes and a dot,
    // without counting escapes in a string literal. The device name is then 4 + 7 = 11 characters.
    EXPECT_EQ(prefix, std::string({'\\', '\\', '.', '\\'}));

    const std::string nt_device = kNtDeviceName;
    EXPECT_EQ(nt_device.size(), 11u);
    EXPECT_EQ(nt_device, prefix + "ZEB_MOT");

    const std::string vxd = kVxdFileName;
    EXPECT_EQ(vxd.size(), 12u);
    // The file name brings its own separator, because a system directory such as C:\WINDOWS\SYSTEM
    // ends without one. That makes 1 + 11 = 12 characters.
    EXPECT_EQ(vxd.front(), '\\');
    EXPECT_EQ(vxd.substr(1), "ZEB_MOT.VXD");
}

// --- Telling the families apart ----------------------------------------------

struct PlatformCase {
    const char* label;
    Dword platform_id;
    // What GetVersionExA returns; zero stands for a failed call.
    Bool version_result;
    bool nt;
};
// GoogleTest finds this overload through the namespace of the type and prints the label in failure
// messages instead of raw bytes.
void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.label; }


class PlatformIdTest : public WinBackendTest, public ::testing::WithParamInterface<PlatformCase> {};

TEST_P(PlatformIdTest, OnlyPlatformIdTwoTakesTheNtPath) {
    const PlatformCase& c = GetParam();
    api.platform_id = c.platform_id;
    api.version_result = c.version_result;

    EXPECT_EQ(backend.open(), "");
    EXPECT_EQ(backend.is_nt(), c.nt);

    // Fatal on purpose: front() on an empty log would be undefined behaviour.
    ASSERT_FALSE(api.calls.empty());
    const WinCall& version = api.calls.front();
    EXPECT_EQ(version.fn, WinFn::GetVersionExA);
    // The size of OSVERSIONINFOA, which Windows expects in the record before the call: five 4-byte
    // fields and 128 characters, 20 + 128 = 148.
    EXPECT_EQ(version.values, std::vector<Dword>{148});
    EXPECT_NE(version.pointers.at(0), nullptr);

    // The NT family opens a device by a fixed name, so it needs no directory. The 9x family loads
    // the driver from a file and must know the system directory before CreateFileA.
    const std::vector<WinFn> nt_path{WinFn::GetVersionExA, WinFn::CreateFileA};
    const std::vector<WinFn> path_9x{WinFn::GetVersionExA, WinFn::GetSystemDirectoryA, WinFn::CreateFileA};
    EXPECT_EQ(functions(api.calls), c.nt ? nt_path : path_9x);
    EXPECT_EQ(backend.check_platform(), c.nt);
}

// The ids 0, 1, 3 and 0xFFFFFFFF surround 2, so a test for "2 or more" in the back-end would fail
// here just as a test for "not 1" would. The labels become part of the test names and must
// therefore be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Ids, PlatformIdTest,
    ::testing::Values(PlatformCase{"Win32s", 0, 1, false}, PlatformCase{"Family9x", 1, 1, false},
                      PlatformCase{"FamilyNt", 2, 1, true}, PlatformCase{"UnknownThree", 3, 1, false},
                      PlatformCase{"AllOnes", 0xFFFFFFFFu, 1, false},
                      // A failed call leaves the zeroed record: the 9x path.
                      PlatformCase{"NtButCallFails", 2, 0, false}),
    [](const auto& info) { return std::string(info.param.label); });

// --- NT family start-up ---------------------------------------------------------

TEST_F(WinBackendTest, NtStartWithDriverOpensTheDeviceAndShowsNothing) {
    api.create_file_result = fake_handle(0x1C4);
    start_nt();

    ASSERT_EQ(api.count(WinFn::CreateFileA), 1u);
    const WinCall open = api.calls_of(WinFn::CreateFileA).front();
    EXPECT_EQ(open.text, "\\\\.\\ZEB_MOT");
    EXPECT_EQ(open.text.size(), 11u);
    // GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING, no flags.
    EXPECT_EQ(open.values, (std::vector<Dword>{0x40000000, 0x2, 3, 0}));
    // The security attributes and the template file, both left out.
    EXPECT_EQ(open.pointers, (std::vector<const void*>{nullptr, nullptr}));

    EXPECT_EQ(api.count(WinFn::MessageBoxA), 0u);
    EXPECT_EQ(api.count(WinFn::GetSystemDirectoryA), 0u);
    EXPECT_EQ(backend.driver_handle(), fake_handle(0x1C4));
    // On the NT family the prefix is part of the stored path. On the 9x family it is added only
    // for the system calls.
    EXPECT_EQ(backend.driver_path(), "\\\\.\\ZEB_MOT");
}

TEST_F(WinBackendTest, NtStartWithoutDriverShowsOneOwnerlessOkBoxAndGoesOn) {
    api.create_file_result = invalid_handle_value();
    api.message_box_result = 0;  // even a failed box changes nothing
    start_nt();

    // The box comes after the failed open, and no second attempt to open follows it.
    EXPECT_EQ(functions(api.calls),
              (std::vector<WinFn>{WinFn::GetVersionExA, WinFn::CreateFileA, WinFn::MessageBoxA}));
    const WinCall box = api.calls.back();
    EXPECT_EQ(box.handle, nullptr);
    EXPECT_EQ(box.text, "NT DRIVER NOT FOUND: ZEB_MOT.SYS");
    EXPECT_EQ(box.caption, "FATAL ERROR");
    EXPECT_EQ(box.values, std::vector<Dword>{0});  // MB_OK
    // The invalid handle is kept as it is and not turned into null, since later requests and the
    // final CloseHandle use it.
    EXPECT_EQ(backend.driver_handle(), invalid_handle_value());

    // The program goes on: the requests that follow go to the invalid handle,
    // and no second message appears.
    backend.enable(0x378);
    ASSERT_EQ(api.count(WinFn::DeviceIoControl), 1u);
    EXPECT_EQ(api.calls_of(WinFn::DeviceIoControl).front().handle, invalid_handle_value());
    EXPECT_EQ(api.count(WinFn::MessageBoxA), 1u);
}

TEST_F(WinBackendTest, StartUpRunsOnce) {
    api.create_file_result = invalid_handle_value();
    start_nt();
    const auto calls_after_first = api.calls.size();
    // open() has already made the attempt, and a failed attempt counts as well. The log stays at
    // its three calls: version, open and box.
    backend.open_driver();
    EXPECT_EQ(api.calls.size(), calls_after_first);
    EXPECT_EQ(api.count(WinFn::MessageBoxA), 1u);
}

// --- The enable request -------------------------------------------------------

struct EnableCase {
    std::uint16_t port;
    // The bytes expected in the input buffer; port 0x03BC gives low 0xBC and high 0x03.
    std::uint8_t low;
    std::uint8_t high;
};
void PrintTo(const EnableCase& c, std::ostream* os) { *os << port_name(c.port); }


class EnableRequestTest : public WinBackendTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(EnableRequestTest, PortTravelsAsTwoBytesLowFirstWithNoOutput) {
    const EnableCase& c = GetParam();
    api.create_file_result = fake_handle(0x2A8);
    start_nt();
    // Drops the start-up calls, so that the log holds nothing but what enable() does.
    api.calls.clear();

    backend.enable(c.port);

    ASSERT_EQ(api.calls.size(), 1u);
    const WinCall& request = api.calls.front();
    EXPECT_EQ(request.fn, WinFn::DeviceIoControl);
    EXPECT_EQ(request.handle, fake_handle(0x2A8));
    // Control code, input length 2, output length 0.
    EXPECT_EQ(request.values, (std::vector<Dword>{0x9C40245C, 2, 0}));
    // Compared byte by byte, so the order is fixed whatever the machine running the test: 0x0378
    // must arrive as 0x78, 0x03.
    EXPECT_EQ(request.input, (std::vector<std::uint8_t>{c.low, c.high}));
    EXPECT_NE(request.pointers.at(0), nullptr);  // input
    EXPECT_EQ(request.pointers.at(1), nullptr);  // no output buffer
    // Windows requires this pointer when no OVERLAPPED is given, even though no output is
    // expected.
    EXPECT_NE(request.pointers.at(2), nullptr);  // returned-bytes count
    EXPECT_EQ(request.pointers.at(3), nullptr);  // no OVERLAPPED: synchronous
}

// 0x00FF and 0x0100 lie on either side of the byte boundary, so swapped bytes or a lost high byte
// show up. 0x0000 and 0xFFFF read the same in both orders and stand for the ends of the range.
INSTANTIATE_TEST_SUITE_P(Ports, EnableRequestTest,
                         ::testing::Values(EnableCase{0x03BC, 0xBC, 0x03}, EnableCase{0x0378, 0x78, 0x03},
                                           EnableCase{0x027C, 0x7C, 0x02}, EnableCase{0x0000, 0x00, 0x00},
                                           EnableCase{0x00FF, 0xFF, 0x00}, EnableCase{0x0100, 0x00, 0x01},
                                           EnableCase{0xFFFF, 0xFF, 0xFF}));

TEST_F(WinBackendTest, NtRequestResultIsNotActedOnBeyondTheRequest) {
    // Zero is a refused request. enable() stays silent about it, and the refusal comes out only
    // when the port is read or written. The second call for the same port is sent again, not
    // answered from memory.
    api.device_io_result = 0;
    start_nt();
    api.calls.clear();
    backend.enable(0x378);
    backend.enable(0x378);
    // Two requests, nothing retried, nothing shown.
    EXPECT_EQ(functions(api.calls), (std::vector<WinFn>{WinFn::DeviceIoControl, WinFn::DeviceIoControl}));
}

// --- 9x family ------------------------------------------------------------------

struct DirectoryCase {
    const char* label;
    // An empty optional makes the call fail, which is different from a directory that is too long.
    std::optional<std::string> directory;  // what GetSystemDirectoryA yields
    std::string kept;                      // what ends up in the buffer's text
};
void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.label; }


class Start9xTest : public WinBackendTest, public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(Start9xTest, LoadsTheVxdFromTheSystemDirectoryAndUnloadsItByTheSameName) {
    const DirectoryCase& c = GetParam();
    api.system_directory = c.directory;
    api.create_file_result = fake_handle(0x3C);
    start_9x();

    ASSERT_EQ(api.count(WinFn::GetSystemDirectoryA), 1u);
    const WinCall dir = api.calls_of(WinFn::GetSystemDirectoryA).front();
    // The buffer size in characters, including the terminating null. A directory of 259 characters
    // therefore just fits and one of 260 does not.
    EXPECT_EQ(dir.values, std::vector<Dword>{260});
    // Windows writes straight into the back-end's own buffer, the one system_directory() hands
    // out.
    EXPECT_EQ(dir.pointers.at(0), backend.system_directory());
    EXPECT_EQ(std::string(backend.system_directory()), c.kept);

    // With an empty buffer the path shrinks to \ZEB_MOT.VXD, and the load is still attempted with
    // it.
    const std::string path = c.kept + "\\ZEB_MOT.VXD";
    EXPECT_EQ(backend.driver_path(), path);
    // rfind with position 0 looks only at the start of the string, so a result other than 0 means
    // that the path does not begin with the prefix.
    EXPECT_NE(backend.driver_path().rfind("\\\\.\\", 0), 0u) << "driver_path carries no device prefix";

    ASSERT_EQ(api.count(WinFn::CreateFileA), 1u);
    // A copy, because the log is cleared below and load.text is still needed for the comparison
    // with the unload.
    const WinCall load = api.calls_of(WinFn::CreateFileA).front();
    EXPECT_EQ(load.text, "\\\\.\\" + path);
    // Prefix, directory and file name: for C:\WINDOWS\SYSTEM that is 4 + 17 + 12 = 33.
    EXPECT_EQ(load.text.size(), 4 + c.kept.size() + 12);
    // No access, no sharing, disposition 0, FILE_FLAG_DELETE_ON_CLOSE.
    EXPECT_EQ(load.values, (std::vector<Dword>{0, 0, 0, 0x04000000}));
    EXPECT_EQ(load.pointers, (std::vector<const void*>{nullptr, nullptr}));
    EXPECT_EQ(backend.driver_handle(), fake_handle(0x3C));

    api.calls.clear();
    backend.close();
    ASSERT_EQ(functions(api.calls), (std::vector<WinFn>{WinFn::DeleteFileA, WinFn::CloseHandle}));
    // The prefix matters here: with it DeleteFileA unloads the VxD, while the bare path would name
    // the file on disk.
    EXPECT_EQ(api.calls[0].text, load.text);
    EXPECT_EQ(api.calls[1].handle, fake_handle(0x3C));
}

INSTANTIATE_TEST_SUITE_P(
    Directories, Start9xTest,
    ::testing::Values(DirectoryCase{"Windows", std::string("C:\\WINDOWS\\SYSTEM"), "C:\\WINDOWS\\SYSTEM"},
                      DirectoryCase{"OtherDrive", std::string("D:\\WIN98\\SYSTEM"), "D:\\WIN98\\SYSTEM"},
                      DirectoryCase{"LongestThatFits", std::string(259, 'S'), std::string(259, 'S')},
                      // Too long for 260 characters or a failed call: the buffer stays empty.
                      DirectoryCase{"TooLong", std::string(260, 'S'), ""},
                      DirectoryCase{"CallFails", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(WinBackendTest, NinexEnableMakesNoSystemCallAndMissingVxdShowsNothing) {
    api.create_file_result = invalid_handle_value();
    start_9x();
    EXPECT_EQ(api.count(WinFn::MessageBoxA), 0u);

    api.calls.clear();
    // The calls are still needed on this family. They reach no driver, but they mark the ports as
    // enabled, and without that mark an access throws.
    for (std::uint16_t port = 0x378; port <= 0x37C; ++port) backend.enable(port);
    EXPECT_TRUE(api.calls.empty());

    // The ports are usable all the same.
    backend.write(0x378, 0x5A);
    // The fake answers 0xFF for a port whose level the test has not set.
    EXPECT_EQ(backend.read(0x379), 0xFF);
}

// --- Shut-down ------------------------------------------------------------------

struct ShutdownCase {
    const char* label;
    Dword platform_id;
    bool open_fails;
};
void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.label; }


class ShutdownTest : public WinBackendTest, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(ShutdownTest, MakesItsCallsWhateverHappenedAndIgnoresTheirFailures) {
    const ShutdownCase& c = GetParam();
    api.platform_id = c.platform_id;
    const Handle handle = c.open_fails ? invalid_handle_value() : fake_handle(0x88);
    api.create_file_result = handle;
    // Zero means failure for both DeleteFileA and CloseHandle. A failed unload must not keep the
    // handle from being closed.
    api.delete_file_result = 0;
    api.close_handle_result = 0;
    backend.open();
    const bool nt = c.platform_id == kPlatformWin32Nt;
    // Read before the log is cleared. The NT family has nothing to unload, so the name stays empty
    // there.
    const std::string loaded = nt ? "" : api.calls_of(WinFn::CreateFileA).front().text;
    api.calls.clear();

    EXPECT_NO_THROW(backend.close());

    if (nt) {
        ASSERT_EQ(functions(api.calls), std::vector<WinFn>{WinFn::CloseHandle});
        EXPECT_EQ(api.calls[0].handle, handle);
    } else {
        ASSERT_EQ(functions(api.calls), (std::vector<WinFn>{WinFn::DeleteFileA, WinFn::CloseHandle}));
        EXPECT_EQ(api.calls[0].text, loaded);
        EXPECT_EQ(api.calls[1].handle, handle);
    }

    // Nothing after shut-down: no second release, no request, no port access.
    api.calls.clear();
    // The first close() ends the back-end's life for good: the enable() below is ignored, and so
    // the read finds no usable port and throws before the port instruction.
    backend.close();
    backend.enable(0x378);
    EXPECT_TRUE(api.calls.empty());
    EXPECT_THROW(backend.read(0x378), PortError);
    EXPECT_TRUE(io.accesses.empty());
}

// Id 0 is neither family by name but takes the 9x path, so it too must delete before it closes.
INSTANTIATE_TEST_SUITE_P(Families, ShutdownTest,
                         ::testing::Values(ShutdownCase{"NtOpened", 2, false}, ShutdownCase{"NtOpenFailed", 2, true},
                                           ShutdownCase{"NinexLoaded", 1, false},
                                           ShutdownCase{"NinexLoadFailed", 1, true},
                                           ShutdownCase{"Win32sLoadFailed", 0, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Without open() there is no handle to release, and close() must not pass an unset one to Windows.
TEST_F(WinBackendTest, ShutDownWithoutStartUpCallsNothing) {
    backend.close();
    EXPECT_TRUE(api.calls.empty());
}

// --- Register access ------------------------------------------------------------

TEST_F(WinBackendTest, EnabledPortsReachThePortInstructionsInCallOrder) {
    start_nt();
    for (std::uint16_t port = 0x3BC; port <= 0x3C0; ++port) backend.enable(port);
    io.levels[0x3BD] = 0x7F;

    backend.write(0x3BC, 0xA5);
    EXPECT_EQ(backend.read(0x3BD), 0x7F);
    backend.write(0x3BE, 0x04);
    EXPECT_EQ(backend.read(0x3C0), 0xFF);

    using A = RecordingPortIo::Access;
    // Each entry holds the write flag, the port and the value; for a read that is the value
    // returned. The five enable() calls leave no entry, since they touch no register.
    EXPECT_EQ(io.accesses,
              (std::vector<A>{{true, 0x3BC, 0xA5}, {false, 0x3BD, 0x7F}, {true, 0x3BE, 0x04}, {false, 0x3C0, 0xFF}}));
}

TEST_F(WinBackendTest, AccessToAPortNeverEnabledThrowsNamingThePort) {
    // Each family gets its own fakes and back-end, because start-up runs once per back-end and the
    // fixture's could not change family.
    for (Dword id : {kPlatformWin32Nt, kPlatformWin32Windows}) {
        RecordingWinApi fresh_api;
        RecordingPortIo fresh_io;
        fresh_api.platform_id = id;
        WinDriverBackend fresh{fresh_api, fresh_io};
        fresh.open();
        fresh.enable(0x378);

        // Caught by hand instead of with EXPECT_THROW, because the text of the message is checked
        // too.
        try {
            fresh.read(0x3BC);
            ADD_FAILURE() << "read of an unenabled port did not throw";
        } catch (const PortError& e) {
            EXPECT_THAT(e.what(), HasSubstr("port 0x3BC"));
            EXPECT_THAT(e.what(), HasSubstr("never enabled"));
        }
        // Enabling covers exactly one port: 0x379 stays closed although its neighbour 0x378 is
        // open.
        EXPECT_THROW(fresh.write(0x379, 0), PortError);
        EXPECT_TRUE(fresh_io.accesses.empty()) << "platform id " << id;
    }
}

TEST_F(WinBackendTest, PortsTheDriverDidNotOpenThrowInsteadOfFaulting) {
    // Driver missing at start-up: every later access says why.
    api.create_file_result = invalid_handle_value();
    // Both failures are set, as with a driver that is really absent: the open fails, and so does
    // each request sent to the invalid handle. On the NT family a port instruction without
    // permission would raise a processor exception, so the back-end has to throw first.
    api.device_io_result = 0;
    start_nt();
    backend.enable(0x278);
    try {
        backend.write(0x278, 0x00);
        ADD_FAILURE() << "write through a driver that never opened did not throw";
    } catch (const PortError& e) {
        EXPECT_THAT(e.what(), HasSubstr("port 0x278"));
        // The message names the driver as well as the port, so the reader learns the cause and not
        // just the place.
        EXPECT_THAT(e.what(), HasSubstr("ZEB_MOT"));
    }
    EXPECT_TRUE(io.accesses.empty());
}

TEST_F(WinBackendTest, ARefusalAfterAnEarlierGrantLeavesThePortOpen) {
    start_nt();
    backend.enable(0x378);
    // From here on requests are refused. 0x378 was granted before and keeps its grant, while 0x379
    // has none to fall back on.
    api.device_io_result = 0;
    backend.enable(0x378);  // repeated request at the next test start
    backend.enable(0x379);  // never granted

    EXPECT_NO_THROW(backend.write(0x378, 0x11));
    try {
        backend.read(0x379);
        ADD_FAILURE() << "read of a refused port did not throw";
    } catch (const PortError& e) {
        EXPECT_THAT(e.what(), HasSubstr("port 0x379"));
        // A refused port is reported differently from one for which enable() was not called, whose
        // message says "never enabled".
        EXPECT_THAT(e.what(), HasSubstr("refused"));
    }
}

}  // namespace
}  // namespace zeb_io::win
