#include "unit_identity.h"

#include <cstdio>

namespace pelko_tstr {

std::string id_problem(const std::string& what, const std::string& text) {
    if (text.empty()) return what + " is empty";
    if (text.size() > kMaxIdLength)
        return what + " is " + std::to_string(text.size()) + " characters long; at most " +
               std::to_string(kMaxIdLength) + " are allowed";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", c);
            return what + " has a character that is not printable ASCII (" + code + " at position " +
                   std::to_string(i + 1) + ")";
        }
    }
    if (text.front() == ' ' || text.back() == ' ') return what + " begins or ends with a space";
    return {};
}

}  // namespace pelko_tstr
