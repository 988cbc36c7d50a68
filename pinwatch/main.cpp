// pinwatch: the change-notification interrupt of the two keys on RB2 (CN4)
// and RB3 (CN5) lights an LED for each key it finds pressed; the main loop
// puts the LEDs out again once a pass and toggles RB5 as a heartbeat.
//
//   RB2 low -> RE3 on      RB3 low -> RE2 on      (crossed pairs)
//
// A press lights its LED at once; it goes out at the next pass's clear
// (between an instant and one Delay_xmS(800) later). Holding the key does
// not relight it; the release is a change too, but finds the key up and
// lights nothing. The inputs rely on the board's pull-ups (CNPUE stays 0).
#include <stdint.h>

#include "board/delay.h"
#include "board/interrupts.h"
#include "chip/adc1.h"
#include "chip/int.h"
#include "chip/isr.h"
#include "chip/ports.h"
#include "chip/startup.h"

namespace {
constexpr uint32_t RE2 = 1u << 2, RE3 = 1u << 3;
}  // namespace

void pinwatch_Init() {
  CNENbits.CNEN4 = 1;  // RB2
  CNENbits.CNEN5 = 1;  // RB3
  IFS1CLR = pic32::_IFS1_CNIF_MASK;
  IPC6bits.CNIP = 4;
  IPC6bits.CNIS = 1;
  IEC1bits.CNIE = 1;
  CNCONbits.ON = 1;
}

ISR_VECTOR(26, _CNInterrupt);

// The PORTB reads also take the new levels as the reference of the change
// comparison, so the flag cleared last stays clear until the next change.
void _CNInterrupt() {
  if (!PORTBbits.RB2) LATEbits.LATE3 = 1;
  if (!PORTBbits.RB3) LATEbits.LATE2 = 1;
  IFS1CLR = pic32::_IFS1_CNIF_MASK;
}

int main() {
  AD1PCFG = 0xFFFF;  // RB2 and RB3 are analog-capable: make them digital
  TRISB = 0xC0DF;    // RB2, RB3 inputs; RB5, RB8-RB13 outputs
  TRISG = 0xFFFF;
  TRISE = 0x0000;    // LEDs
  TRISD = 0xFE00;

  pinwatch_Init();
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
    // The interrupt sets these bits at any moment: each clear is one write
    // of the clear alias, so a bit it sets meanwhile is never written back.
    if (LATEbits.LATE2) LATECLR = RE2;
    if (LATEbits.LATE3) LATECLR = RE3;
    LATBbits.LATB5 = !LATBbits.LATB5;
    Delay_xmS(800);
  }
}
