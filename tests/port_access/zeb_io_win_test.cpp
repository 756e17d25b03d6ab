// The module zeb_io driving the Windows back-end as the program does: start-up,
// five enable requests at every test start, register access, shut-down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "win/win_driver_backend.h"
#include "win/win_fakes.h"
#include "zeb_io.h"

namespace zeb_io {
namespace {

using ::testing::HasSubstr;
using win::RecordingPortIo;
using win::RecordingWinApi;
using win::WinDriverBackend;
using win::WinFn;

struct Shown {
    std::string text;
    std::string caption;
};

class ZebIoTest : public ::testing::Test {
protected:
    RecordingWinApi api;
    RecordingPortIo io;
    std::vector<Shown> shown;

    void SetUp() override {
        reset();
        set_message_sink([this](const std::string& text, const std::string& caption) {
            shown.push_back({text, caption});
        });
    }
    void TearDown() override { reset(); }

    void choose_windows_backend() { select_backend(std::make_unique<WinDriverBackend>(api, io)); }

    // What the controller start-up does at each test start.
    static void test_start(std::uint16_t base) {
        for (std::uint16_t offset = 0; offset < 5; ++offset) enable_port(static_cast<std::uint16_t>(base + offset));
    }
};

TEST_F(ZebIoTest, NtDriverPresentFiveRequestsPerTestStart) {
    api.platform_id = win::kPlatformWin32Nt;
    choose_windows_backend();
    open_driver();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(api.count(WinFn::MessageBoxA), 0u);

    // Port 1 twice, then the operator switches to port 3 and port 2.
    const std::vector<std::uint16_t> starts{0x378, 0x378, 0x3BC, 0x278};
    for (std::uint16_t base : starts) test_start(base);

    const auto requests = api.calls_of(WinFn::DeviceIoControl);
    ASSERT_EQ(requests.size(), 5 * starts.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::uint16_t port = static_cast<std::uint16_t>(starts[i / 5] + i % 5);
        SCOPED_TRACE(port_name(port));
        EXPECT_EQ(requests[i].input,
                  (std::vector<std::uint8_t>{static_cast<std::uint8_t>(port & 0xFF),
                                             static_cast<std::uint8_t>(port >> 8)}));
        EXPECT_EQ(requests[i].values.at(1), 2u);       // input length
        EXPECT_EQ(requests[i].values.at(2), 0u);       // output length
        EXPECT_EQ(requests[i].pointers.at(1), nullptr);  // no output buffer
    }

    // The link's register traffic then reaches the port instructions.
    port_write(0x3BC + 2, 0x04);
    EXPECT_EQ(port_read(0x3BC + 1), 0xFF);
    EXPECT_EQ(io.accesses.size(), 2u);
}

TEST_F(ZebIoTest, NtDriverAbsentOneMessageBoxAndTheProgramGoesOn) {
    api.platform_id = win::kPlatformWin32Nt;
    api.create_file_result = win::invalid_handle_value();
    api.device_io_result = 0;
    api.close_handle_result = 0;
    choose_windows_backend();

    open_driver();
    open_driver();  // a second start-up call is ignored by the module
    EXPECT_EQ(api.count(WinFn::MessageBoxA), 1u);
    EXPECT_TRUE(shown.empty()) << "the box is the back-end's; no second message through the sink";
    EXPECT_TRUE(state().startup_advice.empty());

    test_start(0x378);
    EXPECT_EQ(api.count(WinFn::DeviceIoControl), 5u);
    EXPECT_THROW(port_read(0x379), PortError);

    close_driver();
    close_driver();
    const auto closes = api.calls_of(WinFn::CloseHandle);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].handle, win::invalid_handle_value());

    // After shut-down no request is made.
    const auto calls_at_close = api.calls.size();
    enable_port(0x378);
    EXPECT_EQ(api.calls.size(), calls_at_close);
}

// A run without a window (--run) must never wait for a person: the missing
// driver is told through the module's sink (standard error there), never in a
// box, and says what to do; the refusal at the first access says it again.
TEST_F(ZebIoTest, NtDriverAbsentWithoutAWindowNoBoxButTextAndAdviceThroughTheSink) {
    api.platform_id = win::kPlatformWin32Nt;
    api.create_file_result = win::invalid_handle_value();
    api.device_io_result = 0;
    select_backend(std::make_unique<WinDriverBackend>(api, io, win::DriverNotice::advice));

    open_driver();
    open_driver();
    EXPECT_EQ(api.count(WinFn::MessageBoxA), 0u);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, kStartupCaption);
    // The box's text on a line of its own, then what to do on the next.
    EXPECT_EQ(shown[0].text, std::string("NT DRIVER NOT FOUND: ZEB_MOT.SYS\n") + win::kNtDriverMissingAdvice);
    EXPECT_THAT(shown[0].text, HasSubstr("Install the ZEB_MOT driver"));
    EXPECT_THAT(shown[0].text, HasSubstr("--simulate"));

    test_start(0x378);
    try {
        port_read(0x379);
        ADD_FAILURE() << "read through an unopened driver did not throw";
    } catch (const PortError& e) {
        EXPECT_THAT(e.what(), HasSubstr("port 0x379"));
        EXPECT_THAT(e.what(), HasSubstr(win::kNtDriverMissingAdvice));
    }
    close_driver();
    EXPECT_EQ(api.count(WinFn::MessageBoxA), 0u);
}

TEST_F(ZebIoTest, WithoutAWindowADriverThatOpensOrTheNinexFamilySayNothing) {
    for (const win::Dword platform : {win::kPlatformWin32Nt, win::kPlatformWin32Windows}) {
        SCOPED_TRACE(platform);
        reset();
        set_message_sink([this](const std::string& text, const std::string& caption) {
            shown.push_back({text, caption});
        });
        api.platform_id = platform;
        // Under the 9x family a missing VxD is not reported either.
        api.create_file_result =
            platform == win::kPlatformWin32Nt ? reinterpret_cast<win::Handle>(0x5A4) : win::invalid_handle_value();
        select_backend(std::make_unique<WinDriverBackend>(api, io, win::DriverNotice::advice));
        open_driver();
        EXPECT_TRUE(shown.empty());
        EXPECT_TRUE(state().startup_advice.empty());
        EXPECT_EQ(api.count(WinFn::MessageBoxA), 0u);
    }
}

TEST_F(ZebIoTest, NinexFamilyNoRequestsAndPortsWork) {
    api.platform_id = win::kPlatformWin32Windows;
    api.create_file_result = win::invalid_handle_value();  // VxD missing
    choose_windows_backend();
    open_driver();
    const auto calls_after_start = api.calls.size();

    test_start(0x278);
    EXPECT_EQ(api.calls.size(), calls_after_start);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(api.count(WinFn::MessageBoxA), 0u);

    port_write(0x278, 0x3C);
    EXPECT_EQ(io.accesses, (std::vector<RecordingPortIo::Access>{{true, 0x278, 0x3C}}));

    close_driver();
    EXPECT_EQ(api.count(WinFn::DeleteFileA), 1u);
    EXPECT_EQ(api.count(WinFn::CloseHandle), 1u);
}

TEST_F(ZebIoTest, UnenabledPortErrorNamesThePort) {
    choose_windows_backend();
    open_driver();
    test_start(0x378);
    try {
        port_write(0x3BC, 0x00);
        ADD_FAILURE() << "write to an unenabled port did not throw";
    } catch (const PortError& e) {
        EXPECT_THAT(e.what(), HasSubstr("port 0x3BC"));
    }
    EXPECT_TRUE(io.accesses.empty());
}

// A back-end that cannot work here answers advice from open().
class AdvisingBackend : public PortBackend {
public:
    int opens = 0;
    int closes = 0;
    const char* name() const override { return "advising"; }
    std::string open() override {
        ++opens;
        return "no port access on this machine";
    }
    void enable(std::uint16_t) override {}
    std::uint8_t read(std::uint16_t port) override { throw PortError(port_name(port) + ": unavailable"); }
    void write(std::uint16_t port, std::uint8_t) override { throw PortError(port_name(port) + ": unavailable"); }
    void close() override { ++closes; }
};

TEST_F(ZebIoTest, AdviceIsShownOnceAndShutDownStillRuns) {
    auto owned = std::make_unique<AdvisingBackend>();
    AdvisingBackend* advising = owned.get();
    select_backend(std::move(owned));

    open_driver();
    open_driver();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].text.empty());
    EXPECT_EQ(shown[0].text, "no port access on this machine");
    EXPECT_EQ(shown[0].caption, kStartupCaption);
    EXPECT_EQ(advising->opens, 1);

    // The program goes on: enabling and shutting down still work.
    EXPECT_NO_THROW(enable_port(0x378));
    close_driver();
    close_driver();
    EXPECT_EQ(advising->closes, 1);
}

TEST_F(ZebIoTest, AccessWithoutABackendNamesThePort) {
    try {
        port_read(0x378);
        ADD_FAILURE() << "read without a back-end did not throw";
    } catch (const PortError& e) {
        EXPECT_THAT(e.what(), HasSubstr("port 0x378"));
    }
    EXPECT_THROW(port_write(0x378, 0), PortError);
}

}  // namespace
}  // namespace zeb_io
