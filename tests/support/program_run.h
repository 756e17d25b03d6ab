// Running the built program as a technician does, through the shell, in a
// scratch folder of its own: its exit status and what it printed.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "file_text.h"
#include "temp_dir.h"

namespace testing_support {

// A fresh folder, removed with everything in it when the case ends.
struct ScratchDir {
    explicit ScratchDir(const std::string& prefix) : path(make_temp_dir(prefix)) {}
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

struct ProgramRun {
    int status = -1;  // the exit status; -1 when a signal ended the program
    std::string out, err;
};

// `program` (a quoted path, with variable assignments before it if wanted)
// with `args` (shell words), run in `dir`; standard output and error are kept
// in dir/out.txt and dir/err.txt.
inline ProgramRun run_program_in(const std::filesystem::path& dir, const std::string& program,
                                 const std::string& args) {
    const std::string command = "cd '" + dir.string() + "' && " + program + " " + args + " >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "out.txt"), read_file(dir / "err.txt")};
}

// Starts `program` with `args` in `dir`, standard output and error in
// dir/out.txt and dir/err.txt, without waiting; `in_child` runs in the new
// process just before the program starts (an environment variable, a signal
// ignored as a shell's background job has it). Answers its process id.
inline pid_t start_program(const std::filesystem::path& dir, const char* program, const std::vector<std::string>& args,
                           const std::function<void()>& in_child = {}) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(120);
    const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    if (in_child) in_child();
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(121);
}

// Waits (at most 30 s) until `ready` holds; false when it never did.
inline bool wait_for(const std::function<bool()>& ready) {
    for (int i = 0; i < 3000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits for the process to end: its exit status, or -N when signal N ended it.
inline int wait_status(pid_t pid) {
    int raw = 0;
    waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
}

}  // namespace testing_support
