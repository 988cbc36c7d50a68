// keypoll: polls the four keys on RB2, RB3, RB6, RB7 once a pass and toggles
// one LED per key on every fifth pass that finds it pressed; RE7 toggles on
// every pass as a heartbeat. No interrupts.
//
//   key RB2 -> RE0   RB3 -> RE1   RB6 -> RE2   RB7 -> RE3
//
// A counter is not reset while its key is up, so presses seen on separate
// passes add up: a held key blinks its LED every five passes, five short
// presses toggle it once. A pass is Delay_xmS(80) plus a few instructions.
#include <stdint.h>

#include "board/delay.h"
#include "chip/adc1.h"
#include "chip/ports.h"
#include "chip/startup.h"

namespace {

constexpr uint8_t PRESSES_PER_TOGGLE = 5;
constexpr uint32_t RE7 = 1u << 7;

// One input of a pass: a key reads 0 while pressed.
void poll_key(uint32_t key_bit, uint8_t& count, uint32_t led_bit) {
  if (PORTB & key_bit) return;
  count = static_cast<uint8_t>(count + 1);
  if (count >= PRESSES_PER_TOGGLE) {
    count = 0;
    LATEINV = led_bit;
  }
}

}  // namespace

int main() {
  uint8_t Key0Count = 0, Key1Count = 0, Key2Count = 0, Key3Count = 0;

  AD1PCFG = 0xFFFF;  // RB2, RB3, RB6, RB7 are analog-capable: make them digital
  TRISB = 0xC0DF;    // keys inputs; RB5, RB8-RB13 outputs
  TRISG = 0xFFFF;
  TRISE = 0x0000;    // LEDs
  TRISD = 0xFE00;
  LATD = 0x00FF;     // segment lines high: the display stays dark; RD8 low

  for (int blink = 0; blink < 3; blink++) {
    LATE = 0x00FF;
    Delay_xmS(600);
    LATE = 0x0000;
    Delay_xmS(600);
  }

  while (true) {
    poll_key(1u << 2, Key0Count, 1u << 0);
    poll_key(1u << 3, Key1Count, 1u << 1);
    poll_key(1u << 6, Key2Count, 1u << 2);
    poll_key(1u << 7, Key3Count, 1u << 3);
    LATEINV = RE7;
    Delay_xmS(80);
  }
}
