// Test cases that need what a test process should not do to itself: a full
// file system, or fewer privileges. Each runs its body in a forked child, set
// up first in a private mount namespace with a small tmpfs as the current
// directory, or as user nobody. Where the set-up is impossible (not root, no
// namespaces in this container) the case is skipped with the reason.
#pragma once

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace station_test {

struct ChildResult {
    bool skipped = false;  // the set-up was impossible; `text` says why
    int status = -1;       // the body's answer
    std::string text;      // what the body reported
};

// The child's exit status when its set-up failed.
inline constexpr int kSetUpImpossible = 77;

// Forks; the child runs `setup` (answering "" or why it cannot), then `body`,
// which answers a status and may fill `text`.
inline ChildResult run_in_child(const std::function<std::string()>& setup,
                                const std::function<int(std::string& text)>& body) {
    ChildResult r;
    int fds[2];
    if (::pipe(fds) != 0) return {true, -1, "no pipe"};
    const pid_t pid = ::fork();
    if (pid < 0) return {true, -1, "no fork"};
    if (pid == 0) {
        ::close(fds[0]);
        std::string text = setup();
        int status = kSetUpImpossible;
        if (text.empty()) status = body(text);
        [[maybe_unused]] auto n = ::write(fds[1], text.data(), text.size());
        ::_exit(status);
    }
    ::close(fds[1]);
    char buffer[4096];
    for (long n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        r.text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.skipped = r.status == kSetUpImpossible;
    return r;
}

// The child's current directory is an empty tmpfs of `kilobytes` KB that only
// it sees (the mount lives in its private mount namespace).
inline ChildResult in_small_tmpfs(unsigned kilobytes,
                                  const std::function<int(std::string& text)>& body) {
    char pattern[] = "/tmp/pelko_tmpfs_XXXXXX";
    if (!::mkdtemp(pattern)) return {true, -1, "no temporary directory"};
    const std::string dir = pattern;
    const ChildResult r = run_in_child(
        [&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0)
                return std::string("no private mount namespace here: ") + std::strerror(errno);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return std::string("cannot make the mounts private: ") + std::strerror(errno);
            const std::string size = "size=" + std::to_string(kilobytes) + "k";
            if (::mount("pelko_test", dir.c_str(), "tmpfs", 0, size.c_str()) != 0)
                return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            if (::chdir(dir.c_str()) != 0)
                return std::string("cannot enter the tmpfs: ") + std::strerror(errno);
            return {};
        },
        body);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return r;
}

// Fills the current directory's file system: answers true once a write met
// "no space left".
inline bool fill_file_system(const char* name = "filler") {
    FILE* f = std::fopen(name, "wb");
    if (!f) return false;
    static const char block[1024] = {};
    while (std::fwrite(block, 1, sizeof block, f) == sizeof block && std::fflush(f) == 0) {
    }
    const bool full = errno == ENOSPC;
    std::fclose(f);
    return full;
}

// The child runs as user and group nobody (65534), without root's privileges.
inline ChildResult as_nobody(const std::function<int(std::string& text)>& body) {
    return run_in_child(
        []() -> std::string {
            if (::geteuid() != 0) return "not root: cannot change to user nobody";
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                return std::string("cannot become user nobody: ") + std::strerror(errno);
            return {};
        },
        body);
}

}  // namespace station_test
