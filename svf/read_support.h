// What both readers share inside the library: the vector budget and placing
// one vector inside another.
#pragma once

#include <string>

#include "svf.h"

namespace svf::detail {

// The vector bytes a program may still allocate (see kBaseVectorBytes).
class Budget {
public:
    explicit Budget(std::size_t file_bytes)
        : left_(kBaseVectorBytes + kVectorBytesPerFileByte * static_cast<std::uint64_t>(file_bytes)) {}
    // False when `bits` more bits would pass the bound; charges them otherwise.
    bool take(std::uint64_t bits) {
        const std::uint64_t bytes = (bits + 7) / 8;
        if (bytes > left_) return false;
        left_ -= bytes;
        return true;
    }
    std::uint64_t limit_mib(std::size_t file_bytes) const {
        return (kBaseVectorBytes + kVectorBytesPerFileByte * static_cast<std::uint64_t>(file_bytes)) >> 20;
    }

private:
    std::uint64_t left_;
};

// ORs `src` into `dst` from bit `at` on; dst's bits there are 0 and dst is
// at least at + src.length long.
inline void place(Bits& dst, std::uint64_t at, const Bits& src) {
    const unsigned shift = static_cast<unsigned>(at & 7);
    const std::size_t base = static_cast<std::size_t>(at >> 3);
    const std::size_t n = src.bytes.size();
    if (shift == 0) {
        for (std::size_t j = 0; j < n; ++j) dst.bytes[base + j] |= src.bytes[j];
        return;
    }
    for (std::size_t j = 0; j < n; ++j) {
        const unsigned v = src.bytes[j];
        dst.bytes[base + j] = static_cast<std::uint8_t>(dst.bytes[base + j] | (v << shift));
        if (base + j + 1 < dst.bytes.size())
            dst.bytes[base + j + 1] = static_cast<std::uint8_t>(dst.bytes[base + j + 1] | (v >> (8 - shift)));
    }
}

}  // namespace svf::detail
