// A station's history: where the records of a run that names its units go
// when no --report names a file. One file per user, in the user's data
// folder, appended to by every run of the program on that machine:
//   Linux:   $XDG_DATA_HOME/pelko_tstr/history.jsonl, or
//            ~/.local/share/pelko_tstr/history.jsonl without it
//   Windows: <local application data>\pelko_tstr\history.jsonl
#pragma once

#include <string>

namespace pelko_tstr {

// The folder the history lives in and the file itself; `problem` says why
// there is none (no data folder to be found), and then both are empty.
struct HistoryPlace {
    std::string data_home;  // the user's data folder
    std::string folder;     // data_home/pelko_tstr
    std::string file;       // folder/history.jsonl
    std::string problem;
};

// The place from the XDG rules: XDG_DATA_HOME when it is an absolute path,
// else HOME/.local/share when HOME is one (a relative value is ignored, as
// the XDG base directory rules say). Null: not set.
HistoryPlace history_place_from(const char* xdg_data_home, const char* home);

// This user's place: history_place_from the environment on POSIX systems,
// the shell's local application data folder on Windows.
HistoryPlace history_place();

// Creates the history's folder when it is missing: the data folder's missing
// parts with mode 0700, the program's own folder with mode 0755. Refuses a
// program folder that is a symbolic link or not a folder. Answers "" or the
// reason, naming the folder.
std::string make_history_folder(const HistoryPlace& place);

}  // namespace pelko_tstr
