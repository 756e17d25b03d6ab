// pelko_tstr --svf FILE / --xsvf FILE: plays an SVF or XSVF file through the
// controller, and --svf-check, which reads and checks it and tells what a
// play would cost without touching a port.
//
// The file is read and checked whole first: a refusal is "FILE:LINE: reason"
// (exit status 2) before any register access. Then start-up as START's with
// the loopback off and the TAPs to Test-Logic-Reset (chain_command.h), the
// statements one after the other, and the controller left as START leaves
// it. Standard output carries the transcript, the notes about the file and
// the final line; standard error the mismatch and other errors.
#pragma once

#include <ctime>
#include <optional>
#include <ostream>
#include <string>

#include "options.h"
#include "player.h"
#include "run_report.h"
#include "svf.h"

namespace pelko_tstr {

// A file read and checked for a play: its program, its SHA-256 and what a
// play of it holds.
struct LoadedProgram {
    svf::Program program;
    std::string sha256;
    svf::Summary summary;  // what a play of it does
    std::uint64_t checks = 0;
};
// Reads `path` (XSVF when `xsvf`) and checks it for the controller. Throws
// svf::ParseError or svf_player::Refused, whose what() is the message.
LoadedProgram load_program(const std::string& path, bool xsvf);

// What one play came to.
struct SvfRun {
    std::string file;
    std::string sha256;
    std::size_t statements = 0;  // in the file
    std::uint64_t bits = 0;      // in the file
    std::uint64_t checks = 0;    // in the file
    svf_player::Play play;
    std::string failed_at;  // "FILE:LINE" of the mismatch, empty when none
    std::string stopped_at;  // start-up step that stopped it, empty when none
    std::uint8_t stop_code = 0;
    int interrupted_by = 0;
    std::string error;  // a port error or an output's failure
    double seconds = 0;
    std::uint64_t accesses = 0;  // of the play, after start-up
    std::vector<std::string> transcript;
    bool passed() const {
        return stopped_at.empty() && !interrupted_by && error.empty() && !play.failed &&
               play.statements == statements;
    }
};

// The --report object, one line of JSON with its newline.
std::string svf_report_line(const ReportSource& source, std::time_t time, const SvfRun& run, const Options& options);

// --svf-check: reads and checks the file and prints statements, bits,
// checks and the register accesses a play costs at --speed; no port is
// touched. Exit status 0, or 2 for a refused file.
int run_svf_check(const Options& options, std::ostream& out, std::ostream& err);

// The play, on the port back-end already chosen and opened. Exit status: 0
// when every statement was played and every check passed, 1 for a mismatch,
// a controller not found or an output's failure, 2 for a refused file; a
// signal ends it at its next register access (the program then exits with
// 128 + N) with the TAPs in Test-Logic-Reset.
int run_svf(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace pelko_tstr
