#include "board/delay.h"

#include "chip/wdt.h"

// The round counter lives in memory (volatile), as in the delay loop the
// suite's pauses were written for: a round is then the no-operation, the
// watchdog clear and about nine instructions of loop overhead, and a unit
// about 2,300 instructions, instead of the four-instruction round an
// optimised register loop would give.
void Delay_xmS(uint32_t i) {
  while (i != 0) {
    __asm__ volatile("nop");
#pragma clang loop unroll(disable)
    for (volatile uint32_t j = 0; j < 255; j = j + 1) {
      __asm__ volatile("nop");
      WDTCONSET = 1;  // WDTCLR: clear the watchdog count
    }
    i--;
  }
}
