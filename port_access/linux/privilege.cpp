#include "privilege.h"

#include <linux/capability.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zeb_io::linux_port {

namespace {

std::string user_name(uid_t uid) {
    if (const passwd* p = ::getpwuid(uid); p && p->pw_name) return p->pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace

ProcessIds current_ids() {
    ProcessIds ids;
    ids.secure = ::getauxval(AT_SECURE) != 0;
    ids.real_uid = ::getuid();
    ids.effective_uid = ::geteuid();
    ids.real_gid = ::getgid();
    ids.effective_gid = ::getegid();
    return ids;
}

std::string setid_refusal(const ProcessIds& ids, const std::string& program) {
    const bool setuid = ids.effective_uid != ids.real_uid;
    const bool setgid = ids.effective_gid != ids.real_gid;
    if (!setuid && !setgid) return {};
    std::string what = setuid ? "set-user-ID (it runs as " + user_name(ids.effective_uid) + ")"
                              : "set-group-ID (it runs with group ID " + std::to_string(ids.effective_gid) + ")";
    return "refused: this program is installed " + what +
           ", which would let every user who starts it write files with those rights. It needs no such "
           "install: the ppdev back-end (the default) needs membership of group lp, and the direct back-end "
           "needs only the CAP_SYS_RAWIO capability. Remove the bit and grant the capability instead:\n"
           "  sudo chmod u-s,g-s " + program + "\n  sudo setcap cap_sys_rawio+ep " + program;
}

std::string keep_only_port_capability() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return std::string("capget: ") + std::strerror(errno);
    const unsigned word = CAP_SYS_RAWIO / 32;
    const std::uint32_t bit = 1u << (CAP_SYS_RAWIO % 32);
    for (unsigned i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) {
        const std::uint32_t keep = i == word ? bit : 0;
        data[i].effective &= keep;
        data[i].permitted &= keep;
        data[i].inheritable &= keep;
    }
    if (::syscall(SYS_capset, &header, data) != 0) return std::string("capset: ") + std::strerror(errno);
    // The ambient set is a subset of the permitted one; clear it outright.
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    return {};
}

std::string limit_privilege() {
    const ProcessIds ids = current_ids();
    // The IDs are compared whatever AT_SECURE says: a parent may have left
    // them apart before starting an ordinary executable.
    if (ids.effective_uid != ids.real_uid || ids.effective_gid != ids.real_gid) {
        std::error_code ec;
        std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        if (ec || program.empty()) program = "<path of this program>";
        return setid_refusal(ids, program);
    }
    if (!ids.secure) return {};
    if (std::string error = keep_only_port_capability(); !error.empty())
        return "refused: this program runs with a file capability and cannot give up the capabilities it "
               "does not need (" + error + ")";
    return {};
}

}  // namespace zeb_io::linux_port
