#include "output_box.h"

#include <cerrno>
#include <cstring>

#include "error_outlet.h"
#include "options.h"
#include "shown_text.h"
#include "standard_streams.h"

namespace pelko_tstr {

namespace {

// The lines of `text`, without their line ends; a last line end ends the
// last line and starts no new one.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += lines[i] + "\n";
    return text;
}

// Trailing empty lines say nothing in a box.
std::string without_trailing_blank_lines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::string first_screen(const std::string& text, std::size_t lines, const std::string& note) {
    const std::vector<std::string> all = split_lines(text);
    if (all.size() <= lines) return text;
    return joined(all, 0, lines) + "... (" + std::to_string(all.size() - lines) + " more lines)\n\n" + note;
}

std::string last_lines(const std::string& text, std::size_t lines) {
    const std::vector<std::string> all = split_lines(text);
    if (all.size() <= lines) return text;
    return "... (" + std::to_string(all.size() - lines) + " lines before)\n" + joined(all, all.size() - lines, all.size());
}

std::string exit_status_meaning(int status) {
    switch (status) {
        case kExitPass: return "passed";
        case kExitFail: return "failed";
        case kExitUsage: return "a wrong option";
        default: return status > 128 ? "interrupted" : "";
    }
}

std::string outcome_text(const Outcome& outcome) {
    std::string text = outcome.command + ": exit status " + std::to_string(outcome.status);
    if (const std::string meaning = exit_status_meaning(outcome.status); !meaning.empty()) text += " (" + meaning + ")";
    text += "\n";
    // The messages get a third of the box at most, the output the rest.
    const std::size_t message_lines = kBoxLines / 3;
    const std::size_t output_lines = kBoxLines - message_lines;
    const std::string output = without_trailing_blank_lines(outcome.output);
    const std::string messages = without_trailing_blank_lines(outcome.messages);
    bool cut = false;
    if (!output.empty()) {
        const std::string shown = outcome.from_start ? first_screen(output, output_lines, "") : last_lines(output, output_lines);
        cut |= shown != output;
        // In pieces: "\n" + a string trips GCC 12's -Wrestrict for nothing.
        text += '\n';
        text += without_trailing_blank_lines(shown);
        text += '\n';
    }
    if (!messages.empty()) {
        const std::string shown = last_lines(messages, message_lines);
        cut |= shown != messages;
        text += "\nFindings and messages:\n" + without_trailing_blank_lines(shown) + "\n";
    }
    if (cut) text += std::string("\n") + kWholeTextNote + "\n";
    return without_trailing_blank_lines(text);
}

std::string shown_command(const std::vector<std::string>& arguments) {
    std::string text = "pelko_tstr";
    for (const std::string& argument : arguments) {
        const std::string shown = file_rules::shown_text(argument);
        text += shown.find(' ') == std::string::npos && !shown.empty() ? " " + shown : " \"" + shown + "\"";
    }
    return text;
}

int print_text(std::ostream& out, const std::string& text, const std::string& boxed, bool failed) {
    if (output_goes_to_box()) {
        show_output_box(without_trailing_blank_lines(boxed), failed);
        return kExitPass;
    }
    errno = 0;
    out << text << std::flush;
    if (out) return kExitPass;
    standard_output_failure_told();
    tell_error(std::string("pelko_tstr: cannot write to standard output: ") + std::strerror(errno ? errno : EIO));
    return kExitFail;
}

}  // namespace pelko_tstr
