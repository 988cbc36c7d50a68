// countdigits: counts up on the seven-segment display.
//
// The leftmost digit always shows 0, the other five the count: position 1 is
// temp / 10000 (so 100000..159999 show A..F there), positions 2..5 the lower
// decimal digits. One step per pass, each pass ending with Delay_xmS(80).
// From 160000 the count starts again at 0, keeping the index of position 1
// inside SegCode.
#include <stdint.h>

#include "board/delay.h"
#include "board/interrupts.h"
#include "board/segdisplay/segdisplay.h"
#include "chip/adc1.h"
#include "chip/ports.h"
#include "chip/startup.h"

namespace {
constexpr uint32_t COUNT_WRAP = 160000;  // 16 * 10000: first count SegCode cannot show
}

int main() {
  uint32_t temp = 0;

  AD1PCFG = 0xFFFF;  // every analog-capable pin digital
  TRISB = 0xC0DF;    // RB5, RB8-RB13 outputs
  TRISG = 0xFFFF;    // port G inputs
  TRISD = 0xFE00;    // RD0-RD8 outputs

  Timer1_Init();
  INTEnableSystemMultiVectoredInt();

  while (true) {
    DpyNum[0] = SegCode[0];
    DpyNum[1] = SegCode[temp / 10000];
    DpyNum[2] = SegCode[(temp % 10000) / 1000];
    DpyNum[3] = SegCode[(temp % 1000) / 100];
    DpyNum[4] = SegCode[(temp % 100) / 10];
    DpyNum[5] = SegCode[temp % 10];

    temp++;
    if (temp == COUNT_WRAP) temp = 0;

    Delay_xmS(80);
  }
}
