// --lpt-map N=BASE on every platform: LPT item N (1, 2 or 3) is the parallel
// port at I/O address BASE instead of its standard base, e.g. an add-in card.
// The controller link is then handed BASE as the item's port number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zeb_io {

// The bases an LPT item may be moved to: base+4 must stay a 16-bit port, and
// the system's own ports lie below 0x100.
inline constexpr std::uint16_t kLowestMappedBase = 0x100;
inline constexpr std::uint16_t kHighestMappedBase = 0xFFFB;

// A base address in hex (0xD010, 0XD010) or decimal (53264), within the
// bounds above; false for anything else.
bool parse_port_base(std::string_view text, std::uint16_t* base);

struct LptBaseMap {
    int item = -1;           // 0, 1, 2 for LPT 1, 2, 3; -1 on error
    std::uint16_t base = 0;
    std::string error;       // the usage error; empty when all is well
};

// The value of --lpt-map N=BASE ("2=0xD010").
LptBaseMap parse_lpt_base_map(std::string_view value);

}  // namespace zeb_io
