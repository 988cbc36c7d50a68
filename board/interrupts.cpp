#include "board/interrupts.h"

#include "chip/cp0.h"
#include "chip/int.h"

void INTEnableSystemMultiVectoredInt() {
  INTCONbits.MVEC = 1;
  cp0::set_cause(cp0::cause() | cp0::CAUSE_IV);
  cp0::ehb();
  INTEnableInterrupts();
}

void INTEnableInterrupts() { cp0::ei(); }
