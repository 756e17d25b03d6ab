// Manufacturer names of JEDEC's list JEP106 (the data: jep106.txt, with its
// source), looked up by the manufacturer field of an IDCODE.
#pragma once

#include <cstdint>
#include <string>

namespace jep106 {

// The name the list gives `code` (7 bits, without parity) in `bank` (1 for
// no continuation code); nullptr where the list holds none.
const char* name(unsigned bank, unsigned code);

// The manufacturer of an IDCODE (bits 11..8: bank - 1, bits 7..1: code) as
// the survey shows it: the name, or "bank N, code 0xNN" for a code the list
// does not hold.
std::string manufacturer(std::uint32_t idcode);

}  // namespace jep106
