#include "board/segdisplay/segdisplay.h"

#include "chip/int.h"
#include "chip/isr.h"
#include "chip/ports.h"
#include "chip/timer1.h"

const uint8_t SegCode[16] = {
    0xC0, 0xF9, 0xA4, 0xB0, 0x99, 0x92, 0x82, 0xF8,  // 0 1 2 3 4 5 6 7
    0x80, 0x90, 0x88, 0x83, 0xC6, 0xA1, 0x86, 0x8E,  // 8 9 A b C d E F
};

volatile uint8_t DpyNum[6] = {0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF};

void Timer1_Init() {
  T1CON = 0;  // off, prescale 1:1, PBCLK, no gating
  IFS0CLR = pic32::_IFS0_T1IF_MASK;
  IEC0bits.T1IE = 1;
  IPC1bits.T1IP = 4;
  TMR1 = 0;
  PR1 = 39999;
  T1CONbits.ON = 1;
}

ISR_VECTOR(4, _T1Interrupt);

void _T1Interrupt() {
  IFS0CLR = pic32::_IFS0_T1IF_MASK;
  SegDisplay();
}

void SegDisplay() {
  static uint8_t step = 0;

  // Segments first, while the previous digit is still selected.
  LATD = (LATD & 0xFF00) | DpyNum[step];

  // Then the selects, one line at a time in ascending order.
  LATBbits.LATB8 = (step == 0) ? 0 : 1;
  LATBbits.LATB9 = (step == 1) ? 0 : 1;
  LATBbits.LATB10 = (step == 2) ? 0 : 1;
  LATBbits.LATB11 = (step == 3) ? 0 : 1;
  LATBbits.LATB12 = (step == 4) ? 0 : 1;
  LATBbits.LATB13 = (step == 5) ? 0 : 1;

  if (step < 5)
    step = step + 1;
  else
    step = 0;
}
