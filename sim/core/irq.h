// How peripheral models signal the interrupt controller.
//
// IRQ numbers are the chip's flag bit positions (IFS0 bit n = IRQ n,
// IFS1 bit n = IRQ 32 + n, ...). Two kinds of source exist on the chip:
//   - event sources set their flag once per event (raise); software clears it;
//   - condition sources ("asserted while ..." in the reference manual, such
//     as a UART transmit buffer with room) keep their flag set for as long as
//     the condition holds: clearing IFS while the level is active sets it
//     again at once (set_level).
// Every peripheral model funnels its side effects into one update function
// that calls these.
#pragma once
#include "sim/core/types.h"

namespace vb {

class InterruptSink {
 public:
  virtual ~InterruptSink() = default;
  virtual void raise(unsigned irq) = 0;
  virtual void set_level(unsigned irq, bool active) = 0;
};

}  // namespace vb
