// voltprobe: converts the voltage on AN14 (RB14) with ADC1 once a pass and
// shows the raw result (0..1023) on the display, on the LEDs and as text on
// UART1.
//
//   display  A d - 5 1 2       UART1  "ADCValue: 512" CR LF CR LF
//   LEDs     RE0..RE7 = result bits 2..9
//
// Results of 1000 and more show their thousands digit in place of the bar
// (A d 1 0 2 3) and send four digits ("ADCValue: 1023"). The input is sampled
// for the whole of the previous pass's pause (automatic sampling); clearing
// SAMP starts the conversion. The UART1 receive interrupt echoes what comes in.
#include <stdint.h>

#include "board/delay.h"
#include "board/interrupts.h"
#include "board/segdisplay/segdisplay.h"
#include "board/uart1/uart1.h"
#include "chip/adc1.h"
#include "chip/int.h"
#include "chip/ports.h"
#include "chip/startup.h"
#include "voltprobe/adc.h"

const uint8_t ADValue[11] = "ADCValue: ";

int main() {
  uint8_t temp = 0;
  uint32_t ADCValue = 0;

  AD1PCFG = 0xFFFF;  // every analog-capable pin digital (ADC1_Init makes AN14 analog)
  TRISB = 0xC0DF;    // RB5, RB8-RB13 outputs; RB14 an input
  TRISG = 0xFFFF;
  TRISE = 0x0000;    // LEDs
  TRISD = 0xFE00;    // segment lines RD0-RD7, RD8

  ADC1_Init();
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
  Delay_xmS(200);

  while (true) {
    // With automatic sampling DONE is set at the end of the conversion and
    // cleared again when sampling restarts half a TAD later (about 125 ns
    // on the internal RC clock), shorter than one round of a polling loop.
    // The converter's interrupt flag stays set until software clears it, so
    // the end of the conversion is taken from it (the interrupt itself stays
    // disabled).
    IFS1CLR = pic32::_IFS1_AD1IF_MASK;
    AD1CON1bits.SAMP = 0;  // sampling ends, the conversion starts
    do {
      __asm__ volatile("nop");
    } while (!IFS1bits.AD1IF);
    ADCValue = ADC1BUF0;

    // Result bits 2..9 on RE0..RE7; LATE bits 8..15 keep their values.
    LATE = (LATE & 0xFF00) | ((ADCValue >> 2) & 0xFF);

    UART1_Send_char(ADValue);

    DpyNum[0] = SegCode[10];  // A
    DpyNum[1] = SegCode[13];  // d
    if (ADCValue >= 1000) {
      temp = static_cast<uint8_t>(ADCValue / 1000);
      DpyNum[2] = SegCode[temp];
      UART1_Send_byte(static_cast<uint8_t>('0' + temp));
    } else {
      DpyNum[2] = 0xBF;  // the middle bar
    }

    temp = static_cast<uint8_t>((ADCValue % 1000) / 100);
    DpyNum[3] = SegCode[temp];
    UART1_Send_byte(static_cast<uint8_t>('0' + temp));

    temp = static_cast<uint8_t>((ADCValue % 100) / 10);
    DpyNum[4] = SegCode[temp];
    UART1_Send_byte(static_cast<uint8_t>('0' + temp));

    temp = static_cast<uint8_t>((ADCValue % 100) % 10);
    DpyNum[5] = SegCode[temp];
    UART1_Send_byte(static_cast<uint8_t>('0' + temp));

    UART1_Send_byte(0x0D);
    UART1_Send_byte(0x0A);
    UART1_Send_byte(0x0D);
    UART1_Send_byte(0x0A);

    Delay_xmS(1200);
  }
}
