// Windows error codes as a person is shown them: the system's own message
// for the code (FormatMessageA, in the system's language), with the code
// after it for whoever looks it up.
#pragma once

#include <string>

namespace file_rules {

// The system's message for a Windows error code (GetLastError()), without
// its line end or last full stop; empty where the system has none for it,
// and always empty off Windows.
std::string system_message(unsigned long code);

// "Access is denied (error 5)": system_message() and the code, or
// "error 5" alone where the system has no message for it.
std::string windows_error_text(unsigned long code);

}  // namespace file_rules
