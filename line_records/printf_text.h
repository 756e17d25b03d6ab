// printf into a std::string of whatever length the text needs: the summary's
// lines hold record fields (units, stations, causes) of any length.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace pelko_summary {

template <typename... Values>
std::string printf_text(const char* pattern, Values... values) {
    char text[256];
    const int n = std::snprintf(text, sizeof text, pattern, values...);
    if (n < 0) return {};
    const auto length = static_cast<std::size_t>(n);
    if (length < sizeof text) return std::string(text, length);
    std::string whole(length + 1, '\0');
    std::snprintf(whole.data(), whole.size(), pattern, values...);
    whole.resize(length);
    return whole;
}

}  // namespace pelko_summary
