// A board's device built from a BSDL file: "@FILE" or "@FILE[PIN=V;...]",
// where each PIN is a port or port element of the file ("TXD", "PA(3)",
// any case) and V is 0, 1 or t (toggling: 0 on one capture, 1 on the
// next). Pins not named read 0. The device takes the file's instruction
// length, capture (X read as 0), opcodes of IDCODE and SAMPLE, IDCODE (X read
// as 0) and boundary register.
#pragma once

#include <string>

#include "jtag_device.h"

namespace sim {

// Throws std::invalid_argument with the reason: the file's own
// "FILE:LINE: ..." for a malformed file.
JtagDevice::Config bsdl_device(const std::string& item);

}  // namespace sim
