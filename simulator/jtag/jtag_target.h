#pragma once
// What a JTAG controller model drives: one TCK cycle at a time.

#include "tap_controller.h"

namespace sim {

class JtagTarget {
public:
  virtual ~JtagTarget() = default;
  // One TCK cycle with the given TMS and TDI levels. Returns the TDO level
  // presented during this cycle (the bit shifted out on this rising edge when
  // the TAP is in a Shift state; the pulled-up idle level 1 otherwise).
  virtual bool clock(bool tms, bool tdi) = 0;
  virtual TapState state() const = 0;
  // Back to power-up: Test-Logic-Reset, registers at their reset values.
  virtual void power_up() = 0;
};

}  // namespace sim
