// What the printing options (--help, --version, --probe, --run, --chain)
// show when the program has no standard output: the Windows window program
// started from a shortcut or the Run box has neither a console nor standard
// streams, and without a box its text would go nowhere and its exit status
// would be seen by nobody. Standard output, when it reaches someone, is
// written as always; the console programs never install a box.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace pelko_tstr {

// How many lines of a text a box shows: a box taller than the screen has
// its buttons off the screen.
inline constexpr std::size_t kBoxLines = 24;

// Where the whole text is, said at the end of a box that shows only part of it.
inline constexpr const char* kWholeTextNote =
    "The whole text: type the same command in a command prompt in the program's folder "
    "(pelko_tstr.com prints there), or add \"> out.txt\" to write it into a file.";

// The first `lines` lines of `text`; when it has more, they end with a line
// "... (N more lines)", an empty line and `note`.
std::string first_screen(const std::string& text, std::size_t lines, const std::string& note);

// The last `lines` lines of `text`; when it has more, they start with
// "... (N lines before)".
std::string last_lines(const std::string& text, std::size_t lines);

// What an exit status means, as the help's "Exit status" lists it: "passed",
// "failed", "a wrong option", "interrupted"; empty for any other.
std::string exit_status_meaning(int status);

// The box that ends a --run, --chain or --probe without standard output:
// the command and its exit status with its meaning, what it printed (the
// survey's first screen for --probe, the transcript's last lines otherwise),
// its findings and messages (standard error), and where the whole output can be had.
struct Outcome {
    std::string command;   // "pelko_tstr --simulate --run", as given
    int status = 0;
    std::string output;    // what standard output would have had
    std::string messages;  // what standard error would have had
    bool from_start = false;  // show the output's first lines, not its last
};
std::string outcome_text(const Outcome& outcome);

// The command line as the box names it: the program's name and the
// arguments, each shown as outside text is (file_rules::shown_text), quoted
// when it holds a space.
std::string shown_command(const std::vector<std::string>& arguments);

// --help, --version and --probe: `text` to `out`, or into the output box when
// output_goes_to_box() (then `boxed`, with the warning icon when `failed`). A
// text that did not reach `out` is an error, told through tell_error (a box
// where nobody reads standard error). Answers kExitPass, or kExitFail when
// the text was lost.
int print_text(std::ostream& out, const std::string& text, const std::string& boxed, bool failed = false);

}  // namespace pelko_tstr
