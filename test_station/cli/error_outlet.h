// Where the program's own errors reach a person: standard error when the
// program has one that someone reads (a console, a redirection, a pipe), and
// otherwise a message box. The Windows window program started by a
// double-click or a shortcut has no standard streams at all: without the box
// a bad option or an output file that cannot be opened would end it with an
// exit status and nothing seen.
//
// The console programs (Linux, the .com twin) keep standard error: no box is
// installed there, and tell_error() writes to std::cerr.
#pragma once

#include <functional>
#include <string>

#include "options.h"

namespace pelko_tstr {

struct ErrorOutlet {
    // True when standard error reaches someone; may connect it first (the
    // console of the program that started this one). Unset: always true.
    std::function<bool()> standard_error;
    // Shows the text in a modal box (error icon, the application's title)
    // and returns once it has been closed. Unset: no box, standard error.
    std::function<void(const std::string& text)> box;
    // True when standard output reaches someone; may connect it first, as
    // standard_error does. Unset: always true.
    std::function<bool()> standard_output;
    // Shows what a printing option would have printed, in a modal box (the
    // information icon, or the warning icon when `failed`), and returns once
    // it has been closed. Unset: standard output is written as always.
    std::function<void(const std::string& text, bool failed)> output_box;
};

// Replaces the outlet; answers the one it replaced.
ErrorOutlet set_error_outlet(ErrorOutlet outlet);

// Tells `text` (one or more lines, without the last line end) on standard
// error, or in the box when there is none.
void tell_error(const std::string& text);

// True when the program's output has nowhere to go but a box: an output box
// is installed and standard output reaches nobody. Asks standard_output
// each time (it may connect a console).
bool output_goes_to_box();

// Shows `text` in the output box (see output_goes_to_box()).
void show_output_box(const std::string& text, bool failed);

// The start-up failures of main(), as standard error shows them; each answers
// the exit status the program ends with.
int tell_usage_error(const UsageError& error);              // kExitUsage
int tell_startup_failure(const std::string& what);          // kExitFail

#if defined(_WIN32)
// A window-subsystem program's standard error: the handle its starter gave
// it, or else the console of the program that started it, attached now
// (Windows XP and later; an older Windows has no such call and no console to
// attach to from here).
bool windows_standard_error();
// The same for standard output.
bool windows_standard_output();
// The standard streams that are missing go to the console of the program
// that started this one, when it has one.
void use_parent_console();
#endif

}  // namespace pelko_tstr
