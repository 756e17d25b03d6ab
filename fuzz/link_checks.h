// Checks shared by the link's fuzz targets: a failed check names itself on
// standard error and aborts, which libFuzzer reports as a crash and saves the
// input that caused it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "zuzadize.h"

namespace fuzz_link {

namespace z = zuzadize;

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "link invariant broken: %s\n", what);
        std::abort();
    }
}

// Upper bounds of status reads, from the loop limits of each primitive, for
// the link's state at construction.
struct Limits {
    std::uint64_t wait, handshake, read_handshake;
    Limits() {
        wait = z::state.speed >= 2 ? z::state.poll_count - 1u : 0u;
        // Byte writes skip the handshake on the EPP path; reads never do.
        const bool epp = z::state.epp_mode && z::state.speed <= 2;
        handshake = epp ? 0 : z::state.poll_count;
        read_handshake = z::state.poll_count;
    }
    std::uint64_t move() const { return wait + handshake; }
    std::uint64_t write_data() const { return handshake; }
    std::uint64_t read_data() const { return wait + read_handshake + 2; }
    std::uint64_t command() const { return wait; }
    std::uint64_t tdo() const { return wait + 1; }

    // Start-up: two detection reads, four probe reads, two busy waits.
    std::uint64_t start_up() const { return 6 + 2 * wait; }
    // One scan_io of `bits` bits: entry move, full bytes, the partial byte
    // with its length command, closing move, TDO read.
    std::uint64_t scan(std::uint16_t bits) const {
        const std::uint16_t n = z::scan_byte_count(bits);
        const unsigned g = bits % 8 ? bits % 8 : 8;
        return 2 * move() + (n - 1u) * (write_data() + read_data()) +
               (g >= 2 ? command() + write_data() + read_data() : 0) + tdo();
    }
};

inline bool defined_code(std::uint8_t code) { return code <= z::kStatusUnknownFlag; }

}  // namespace fuzz_link
