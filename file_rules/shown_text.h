// Text from outside the program as a person is shown it: on a terminal, in a
// message box, on the summary page. One rule for every such text, so that
// no file name, option value or record field can move the cursor, retitle
// the terminal, clear the screen or reverse the text around it.
#pragma once

#include <string>

namespace file_rules {

// Text from outside the program (a file name, an option's value, a line of a
// file) as a message shows it on a terminal: control bytes, C1 controls and
// bytes that are not UTF-8 are written as \xHH, so that no escape sequence
// reaches the terminal; anything else stays as it is.
std::string shown_text(const std::string& text);

// A path as messages show it: whole up to 60 characters, else its first and
// last 30 around "...", so that a name of any length stays a short message;
// escaped as shown_text() does.
std::string shown_path(const std::string& path);

}  // namespace file_rules
