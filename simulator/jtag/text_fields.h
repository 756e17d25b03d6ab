// Splitting the simulator's texts (scenarios, board descriptions) into their
// fields: every separator starts a new field, so empty fields stay visible to
// the parser that refuses them.
#pragma once

#include <string>
#include <vector>

namespace sim {

inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

}  // namespace sim
