#include "jep106.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace jep106 {

namespace {

struct Entry {
    unsigned char bank;
    unsigned char code;
    const char* name;
};

// In the order of the list: by bank, then by code.
constexpr Entry kEntries[] = {
#include "jep106.inc"
};

}  // namespace

const char* name(unsigned bank, unsigned code) {
    const auto key = [](unsigned b, unsigned c) { return b << 8 | c; };
    const auto at =
        std::lower_bound(std::begin(kEntries), std::end(kEntries), key(bank, code),
                         [&key](const Entry& e, unsigned k) { return key(e.bank, e.code) < k; });
    return at != std::end(kEntries) && at->bank == bank && at->code == code ? at->name : nullptr;
}

std::string manufacturer(std::uint32_t idcode) {
    const unsigned bank = ((idcode >> 8) & 0xF) + 1;
    const unsigned code = (idcode >> 1) & 0x7F;
    if (const char* found = name(bank, code)) return found;
    char text[32];
    std::snprintf(text, sizeof text, "bank %u, code 0x%02X", bank, code);
    return text;
}

}  // namespace jep106
