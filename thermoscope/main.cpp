// thermoscope: reads a DS18B20 on the one-wire bus about once a second, shows
// the temperature on the seven-segment display and sends it on UART1.
//
//   display  t P - 2 5. 5      UART1  "TpValue: 25.5" CR LF CR LF
//
// Below 0 the P gives way to a minus (t - - 1 0. 1, "TpValue: -10.1"); from
// 100 degrees the hundreds digit takes the place of the bar (t P 1 2 5. 0);
// a failed reading shows t P - - -. - and sends "TpValue: --.-". Each pass
// waits for its own conversion (up to 750 ms), so every reading shown is
// fresh, the first one included.
#include <stdint.h>

#include "board/delay.h"
#include "board/interrupts.h"
#include "board/segdisplay/segdisplay.h"
#include "board/uart1/uart1.h"
#include "chip/adc1.h"
#include "chip/ports.h"
#include "chip/startup.h"
#include "thermoscope/ds18b20.h"
#include "thermoscope/tempview.h"

const uint8_t TPValue[10] = "TpValue: ";

int main() {
  AD1PCFG = 0xFFFF;  // every analog-capable pin digital
  TRISB = 0xC0DF;    // RB5, RB8-RB13 outputs; RB4 (one-wire) released
  TRISG = 0xFFFF;
  TRISE = 0x0000;    // LEDs
  TRISD = 0xFE00;    // segment lines RD0-RD7, RD8
  LATD = 0x00FF;     // all segments dark, RD8 low

  Timer1_Init();
  UART1_Init();
  INTEnableSystemMultiVectoredInt();

  LATE = 0x00FF;
  Delay_xmS(800);
  LATE = 0x0000;
  Delay_xmS(800);
  LATE = 0x00FF;
  Delay_xmS(800);
  LATE = 0x0000;
  Delay_xmS(800);

  while (true) {
    _18B20_Read_Temp();

    TempView view;
    Temp_View(temper_valid, temper_raw, temper, SegCode, &view);
    for (unsigned i = 0; i < 6; i++) DpyNum[i] = view.dpy[i];

    UART1_Send_char(TPValue);
    for (const uint8_t* c = view.text; *c != 0; c++) UART1_Send_byte(*c);
    UART1_Send_byte(0x0D);
    UART1_Send_byte(0x0A);
    UART1_Send_byte(0x0D);
    UART1_Send_byte(0x0A);

    Delay_xmS(1000);
  }
}
