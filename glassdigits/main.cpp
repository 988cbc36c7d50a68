// glassdigits: counts up on the six-position segment LCD of the HT1621.
//
//   glass  L 0 0 0 4 2      (position 0 a fixed symbol, then five digits)
//
// One step per pass, each pass one display write and Delay_xmS(300). The
// leading digit position is temp / 10000, so 100000..159999 show A..F there
// while the four lower positions count on; from 160000 the count starts again
// at 0. No interrupts.
#include <stdint.h>

#include "board/delay.h"
#include "chip/adc1.h"
#include "chip/ports.h"
#include "chip/startup.h"
#include "glassdigits/countview.h"
#include "glassdigits/ht1621.h"

int main() {
  uint32_t temp = 0;

  AD1PCFG = 0xFFFF;  // every analog-capable pin digital
  TRISB = 0xFFDF;    // RB5 an output, the rest inputs
  TRISG = 0xFFFF;
  TRISD = 0xF1FF;    // RD9-RD11 (HT1621 CS, WR, DATA) outputs

  LCD_Init();

  while (true) {
    Count_View(temp, SegCode, DpyNum);
    HT1621_Display();
    temp++;
    if (temp == GLASS_COUNT_WRAP) temp = 0;
    Delay_xmS(300);
  }
}
