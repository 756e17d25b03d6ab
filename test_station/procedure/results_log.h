// The results log: the Log Results button writes three findings of the window
// and the whole transcript, as they stand, to PTEST.LOG in the current
// directory.
//
// The whole log is written to a new file beside PTEST.LOG, synced, closed and
// then renamed over PTEST.LOG, all before the success message is shown: a
// failure is never announced as success, and an interrupted write leaves the
// old log as it was. Only a regular file is replaced: a link, FIFO, device or
// directory named PTEST.LOG is refused, checked before the write and again
// before the rename. A PTEST.LOG that the user may not write is kept and the log refused,
// and a replaced log keeps the old file's permissions. Every step is checked;
// the first that fails raises LogError with the system's reason, and the new
// file is removed; so does a second signal, which ends the program at once
// (file_rules/unfinished_files.h).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "window_services.h"

namespace pelko_tstr_m {

inline constexpr const char* kLogFileName = "PTEST.LOG";
inline constexpr const char* kLogCreated = "File PTEST.LOG has been created";

class LogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LogFindings {
    bool epp = false;
    bool connected = false;
    bool bios = false;
};

// The file's lines without their CR LF ends: three findings, an empty line,
// the transcript.
std::vector<std::string> log_lines(const LogFindings& findings, const std::vector<std::string>& transcript);

// Replaces `path` in one step by a file of `lines`, each ending CR LF.
// Throws LogError naming the file and the system's reason.
void write_log_file(const std::string& path, const std::vector<std::string>& lines);
// The same for any whole file (the summary's page): `text` as it is. When
// `interrupted` is given and answers true once the new file is written, the
// new file is removed instead of replacing `path` (LogError "interrupted").
void replace_file(const std::string& path, const std::string& text, bool (*interrupted)() = nullptr);

// Whether write_log_file(path, ...) could replace `path` now: the file may be
// written, and a new file can be created beside it (which is removed again).
// Throws LogError as write_log_file would; for runs that log at their end,
// so that a log that cannot be written is told before the run.
void check_log_file(const std::string& path);

// The Log Results handler: writes PTEST.LOG from the window, then shows the
// success message. Errors propagate to the window's error handling.
void Button2Click(WindowServices& form);

}  // namespace pelko_tstr_m
