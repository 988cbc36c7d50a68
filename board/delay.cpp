#include "board/delay.h"

#include "chip/wdt.h"

void Delay_xmS(uint32_t i) {
  while (i != 0) {
    __asm__ volatile("nop");
#pragma clang loop unroll(disable)
    for (uint32_t j = 0; j < 255; j++) {
      __asm__ volatile("nop");
      WDTCONSET = 1;  // WDTCLR: clear the watchdog count
    }
    i--;
  }
}
