// Running the built program as a technician does, through the shell, in a
// scratch folder of its own: its exit status and what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

}  // namespace testing_support
