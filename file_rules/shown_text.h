// Text from outside the program as a person is shown it: on a terminal, in a
// message box, on the summary page. One rule for every such text, so that
// no file name, option value or record field can move the cursor, retitle
// the terminal, clear the screen or reverse the text around it.
#pragma once

#include <string>

namespace file_rules {

// Text from outside the program (a file name, an option's value, a line of a
// file, a record's field) as a terminal or a page shows it: control bytes
// (C0 and DEL), C1 controls (as UTF-8 and as raw bytes), the Unicode controls
// that reorder text (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069,
// U+061C) and bytes that are not UTF-8 are written as \xHH, byte by byte, so
// that no escape sequence reaches the terminal and no text is shown in
// another order than it has; anything else stays as it is.
std::string shown_text(const std::string& text);

// A path as messages show it: whole up to 60 characters, else its first and
// last 30 around "...", so that a name of any length stays a short message;
// escaped as shown_text() does.
std::string shown_path(const std::string& path);

}  // namespace file_rules
