// What the program keeps of an elevated start: set-user-ID and set-group-ID
// are refused, and of the capabilities only CAP_SYS_RAWIO stays.
#include "privilege.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "fake_kernel.h"

namespace {

using ::testing::HasSubstr;
using zeb_io::linux_port::ProcessIds;
using zeb_io::linux_port::setid_refusal;

TEST(SetIdRefusal, AnyEffectiveIdOtherThanTheUsersIsRefusedWithTheCapabilityAdvice) {
    const struct {
        const char* label;
        ProcessIds ids;
        const char* said;  // nullptr: the program may run
    } cases[] = {
        {"ordinary user", {false, 1000, 1000, 1000, 1000}, nullptr},
        {"root user", {false, 0, 0, 0, 0}, nullptr},
        {"file capability", {true, 1000, 1000, 1000, 1000}, nullptr},
        {"set-user-ID root", {true, 1000, 0, 1000, 1000}, "set-user-ID (it runs as root)"},
        {"set-user-ID to another user", {true, 0, 1000, 0, 0}, "set-user-ID"},
        {"set-group-ID", {true, 1000, 1000, 1000, 7}, "set-group-ID (it runs with group ID 7)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = setid_refusal(c.ids, "/usr/bin/pelko_tstr");
        if (!c.said) {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_THAT(text, HasSubstr(c.said));
        EXPECT_THAT(text, HasSubstr("\n  sudo chmod u-s,g-s /usr/bin/pelko_tstr\n"
                                    "  sudo setcap cap_sys_rawio+ep /usr/bin/pelko_tstr"));
    }
}

// In a child, which may lose its capabilities: after the reduction only
// CAP_SYS_RAWIO is left, and root can no longer write another user's file.
TEST(KeepOnlyPortCapability, NoOtherCapabilityOpensAFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root's capabilities to drop them";
    fake::TempDir tmp;
    const std::filesystem::path file = tmp.path() / "nobodys.txt";
    std::ofstream(file) << "keep";
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Before: root opens it through CAP_DAC_OVERRIDE.
        const int before = ::open(file.c_str(), O_WRONLY);
        if (before < 0) ::_exit(10);  // root should have been able to
        ::close(before);
        if (!zeb_io::linux_port::keep_only_port_capability().empty()) ::_exit(11);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, data) != 0) ::_exit(12);
        const std::uint32_t rawio = 1u << (CAP_SYS_RAWIO % 32);
        if (data[0].permitted != rawio || data[0].effective != rawio || data[1].permitted != 0) ::_exit(13);
        const int after = ::open(file.c_str(), O_WRONLY);
        ::_exit(after < 0 && errno == EACCES ? 0 : 14);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ASSERT_TRUE(WIFEXITED(raw));
    // 10: root could not open it at all; 11: the reduction failed; 13: other
    // capabilities stayed; 14: the file still opened.
    EXPECT_EQ(WEXITSTATUS(raw), 0);
}

}  // namespace
