#include "lpt_map.h"

#include <charconv>

namespace zeb_io {

bool parse_port_base(std::string_view text, std::uint16_t* base) {
    int radix = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    }
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
    if (value < kLowestMappedBase || value > kHighestMappedBase) return false;
    *base = static_cast<std::uint16_t>(value);
    return true;
}

LptBaseMap parse_lpt_base_map(std::string_view value) {
    LptBaseMap map;
    if (value.size() < 3 || value[0] < '1' || value[0] > '3' || value[1] != '=') {
        map.error = "--lpt-map needs N=BASE with N 1, 2 or 3, e.g. --lpt-map 1=0xD010";
        return map;
    }
    const std::string_view target = value.substr(2);
    if (!parse_port_base(target, &map.base)) {
        constexpr std::size_t kQuotedChars = 60;
        map.error = "--lpt-map: '" + std::string(target.substr(0, kQuotedChars)) +
                    (target.size() > kQuotedChars ? "...'" : "'") +
                    " is not a base address from 0x100 to 0xFFFB";
        return map;
    }
    map.item = value[0] - '1';
    return map;
}

}  // namespace zeb_io
