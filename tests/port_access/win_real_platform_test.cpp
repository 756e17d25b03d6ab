// The driver start-up over the real Windows calls, as the Windows it runs on
// answers them: the family that GetVersionExA names decides the branch. The
// recording fakes prove each branch's calls (win_driver_backend_test.cpp);
// this case proves that a real Windows leads to the right one, the 9x branch
// included, which only Wine's Windows 98 setting can show here. The Windows
// checks name the family they set (PELKO_WINDOWS_FAMILY=9x or nt); without
// it the case is skipped. Nothing here executes a port instruction: under
// emulation they fault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "win/win_driver_backend.h"
#include "win/win_fakes.h"

namespace zeb_io::win {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Passes every call to the real Windows and notes its name, the file name
// and flags of CreateFileA and DeleteFileA.
class PassingApi final : public WinApi {
public:
    struct Call {
        std::string fn;
        std::string file;
        Dword flags = 0;
    };
    std::vector<Call> calls;

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Call& c : calls) out.push_back(c.fn);
        return out;
    }

    Bool GetVersionExA(OsVersionInfoA* info) override {
        calls.push_back({"GetVersionExA", {}, 0});
        return real_->GetVersionExA(info);
    }
    Handle CreateFileA(const char* file_name, Dword access, Dword share, void* security, Dword disposition,
                       Dword flags, Handle template_file) override {
        calls.push_back({"CreateFileA", file_name, flags});
        return real_->CreateFileA(file_name, access, share, security, disposition, flags, template_file);
    }
    Bool DeviceIoControl(Handle device, Dword code, void* in, Dword in_size, void* out, Dword out_size,
                         Dword* returned, void* overlapped) override {
        calls.push_back({"DeviceIoControl", {}, code});
        return real_->DeviceIoControl(device, code, in, in_size, out, out_size, returned, overlapped);
    }
    Dword GetSystemDirectoryA(char* buffer, Dword size) override {
        calls.push_back({"GetSystemDirectoryA", {}, 0});
        return real_->GetSystemDirectoryA(buffer, size);
    }
    int MessageBoxA(Hwnd, const char* text, const char*, Dword) override {
        // Never shown: a test cannot wait for a click.
        calls.push_back({"MessageBoxA", text ? text : "", 0});
        return 1;
    }
    Bool DeleteFileA(const char* file_name) override {
        calls.push_back({"DeleteFileA", file_name, 0});
        return real_->DeleteFileA(file_name);
    }
    Bool CloseHandle(Handle object) override {
        calls.push_back({"CloseHandle", {}, 0});
        // The handle of a driver that did not open is not closed for real.
        return object == invalid_handle_value() ? 0 : real_->CloseHandle(object);
    }

private:
    std::unique_ptr<WinApi> real_ = make_real_win_api();
};

TEST(RealWindowsPlatform, TheDriverStartUpTakesTheBranchOfTheFamilyThisWindowsNames) {
    const char* family = std::getenv("PELKO_WINDOWS_FAMILY");
    if (!family || !*family) GTEST_SKIP() << "PELKO_WINDOWS_FAMILY (9x or nt) names the family this Windows is set to";
    const std::string expected = family;
    ASSERT_TRUE(expected == "9x" || expected == "nt") << "PELKO_WINDOWS_FAMILY=" << expected;

    PassingApi api;
    RecordingPortIo io;
    WinDriverBackend backend(api, io, DriverNotice::advice);
    const std::string advice = backend.open();
    backend.enable_port(0x378);
    backend.close_driver();
    EXPECT_TRUE(io.accesses.empty());  // no port instruction was executed

    if (expected == "9x") {
        char system[kMaxPath] = {};
        ASSERT_GT(make_real_win_api()->GetSystemDirectoryA(system, kMaxPath), 0u);
        const std::string vxd = std::string(system) + "\\ZEB_MOT.VXD";
        EXPECT_FALSE(backend.is_nt());
        EXPECT_EQ(backend.driver_path(), vxd);
        // The VxD loaded by its full name with delete-on-close, unloaded by
        // the same name; no request, no NT device, no box, no advice.
        EXPECT_THAT(api.names(), ElementsAre("GetVersionExA", "GetSystemDirectoryA", "CreateFileA", "DeleteFileA",
                                             "CloseHandle"));
        EXPECT_EQ(api.calls[2].file, "\\\\.\\" + vxd);
        EXPECT_EQ(api.calls[2].flags, kFileFlagDeleteOnClose);
        EXPECT_EQ(api.calls[3].file, "\\\\.\\" + vxd);
        EXPECT_EQ(advice, "");
    } else {
        EXPECT_TRUE(backend.is_nt());
        EXPECT_EQ(backend.driver_path(), kNtDeviceName);
        ASSERT_GE(api.calls.size(), 2u);
        EXPECT_EQ(api.calls[0].fn, "GetVersionExA");
        EXPECT_EQ(api.calls[1].fn, "CreateFileA");
        EXPECT_EQ(api.calls[1].file, kNtDeviceName);
        // Wine has no ZEB_MOT: the advice instead of a box, the request refused.
        if (backend.driver_handle() == invalid_handle_value()) EXPECT_THAT(advice, HasSubstr(kNtDriverMissingText));
        for (const auto& c : api.calls) EXPECT_NE(c.fn, "GetSystemDirectoryA");
    }
    for (const auto& c : api.calls) EXPECT_NE(c.fn, "MessageBoxA");
}

}  // namespace
}  // namespace zeb_io::win
