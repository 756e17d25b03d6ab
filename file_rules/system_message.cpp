#include "system_message.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace file_rules {

std::string system_message(unsigned long code) {
#if defined(_WIN32)
    char text[512] = {};
    // The user's default language (0); FORMAT_MESSAGE_FROM_SYSTEM and
    // FORMAT_MESSAGE_IGNORE_INSERTS exist on every Windows version.
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string message(text, n);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return message;
#else
    (void)code;
    return {};
#endif
}

std::string windows_error_text(unsigned long code) {
    const std::string message = system_message(code);
    const std::string number = "error " + std::to_string(code);
    return message.empty() ? number : message + " (" + number + ")";
}

}  // namespace file_rules
