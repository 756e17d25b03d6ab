// SHA-256 (FIPS 180-4), for the report line that names the file a unit got.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace svf_player {

// The digest of `data` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);
// The 32 bytes of the digest.
std::array<std::uint8_t, 32> sha256(std::string_view data);

}  // namespace svf_player
