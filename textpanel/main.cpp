// textpanel: writes two lines on the board's 16 x 2 character LCD (an
// HD44780-type controller on its 8-bit bus) and then idles for ever.
//
//   line 1   www.korvanex.com
//   line 2   Chat: korvanex01
//
// Bus: D0-D7 on RD0-RD7 (the byte is written to PORTD whole), RS on RB4,
// R/W on RB5 (always 0: the controller is never read), E on RB6. E rests
// high between transfers; the controller takes each byte as E falls. Every
// transfer is followed by one `delay`, which outlasts the slowest
// instruction, so the busy flag is never needed.
//
// Before the first command the program waits for the controller's own
// power-on reset (during which it is busy and ignores instructions). It
// first sets R/W low and raises E, whatever levels the latches had at reset:
// the first transfer then has its falling edge, and the controller never
// sees a read (in which it would drive D0-D7 against port D) while E is high.
#include <stdint.h>

#include "board/imageclock.h"
#include "chip/ports.h"
#include "chip/startup.h"

// A test build (textpanel_empty) replaces line 1 with an empty text.
#ifndef TEXTPANEL_WEB
#define TEXTPANEL_WEB "www.korvanex.com"
#endif

char web[17] = TEXTPANEL_WEB;
char tel[17] = "Chat: korvanex01";

namespace {

// ---- timing, checked against the clock of this image's configuration words ----

constexpr int32_t DELAY_PASSES = 5000;
// A pass of `delay` is seven instructions (load, add, store, load, compare,
// branch, delay slot); no instruction takes less than one SYSCLK cycle.
constexpr uint64_t DELAY_MIN_CYCLES = uint64_t{DELAY_PASSES} * 7;
// The internal FRC may run fast: allow 10 % above its nominal rate.
constexpr uint64_t SYSCLK_MAX_HZ = uint64_t{board::SYSCLK_HZ} * 110 / 100;
constexpr uint64_t DELAY_MIN_NS = DELAY_MIN_CYCLES * 1000000000u / SYSCLK_MAX_HZ;

// The controller's slowest instruction (clear display, return home): 1.52 ms
// at its nominal 270 kHz oscillator; 2.2 ms covers a slow oscillator.
constexpr uint64_t LCD_LONGEST_NS = 2200000;
static_assert(DELAY_MIN_NS > LCD_LONGEST_NS, "delay must outlast the LCD's slowest instruction");

// Power-on: the controller needs more than 40 ms after its supply reaches
// 2.7 V before it takes instructions (its internal reset keeps it busy
// meanwhile). The wait is counted in whole `delay`s.
constexpr uint64_t LCD_POWER_ON_NS = 40000000;
constexpr int POWER_ON_DELAYS = static_cast<int>((LCD_POWER_ON_NS + DELAY_MIN_NS - 1) / DELAY_MIN_NS);
static_assert(POWER_ON_DELAYS * DELAY_MIN_NS >= LCD_POWER_ON_NS);

}  // namespace

// Busy-wait: 5000 passes of an empty loop whose counter lives in memory.
void delay() {
  for (volatile int32_t i = 0; i < DELAY_PASSES; i = i + 1) {
  }
}

// Every pin of ports B and D an output.
void init() {
  TRISB = 0;
  TRISD = 0;
}

// Strobes the byte already on PORTD as a command.
void lcd_enable() {
  LATBbits.LATB4 = 0;  // RS: instruction register
  LATBbits.LATB5 = 0;  // R/W: write
  LATBbits.LATB6 = 0;  // E falls: the controller takes the byte
  delay();
  LATBbits.LATB6 = 1;  // E rests high until the next transfer
}

// Puts x on the bus and strobes it as character data.
void write(int8_t x) {
  PORTD = static_cast<uint32_t>(static_cast<int32_t>(x));
  LATBbits.LATB4 = 1;  // RS: data register
  LATBbits.LATB5 = 0;
  LATBbits.LATB6 = 0;
  delay();
  LATBbits.LATB6 = 1;
}

// Writes the characters of a NUL-terminated string, not the NUL.
void writelcd(const char* pt) {
  while (*pt != 0) {
    write(static_cast<int8_t>(*pt));
    pt++;
  }
}

// Waits out the controller's power-on reset, then the five commands.
void lcd_init() {
  LATBbits.LATB5 = 0;  // R/W: write from here on; never a read with E high
  LATBbits.LATB6 = 1;  // E high, so that the first command has its falling edge
  for (int n = 0; n < POWER_ON_DELAYS; n++) delay();

  PORTD = 0x01;  // clear display, address 0
  lcd_enable();
  PORTD = 0x38;  // function set: 8-bit bus, two lines, 5 x 8 dots
  lcd_enable();
  PORTD = 0x0E;  // display on, underline cursor on, no blinking
  lcd_enable();
  PORTD = 0x06;  // entry mode: increment, no display shift
  lcd_enable();
  PORTD = 0x80;  // DDRAM address 0x00: line 1, column 1
  lcd_enable();
}

int main() {
  init();
  lcd_init();
  writelcd(web);
  PORTD = 0xC0;  // DDRAM address 0x40: line 2, column 1
  lcd_enable();
  writelcd(tel);
  // Idle for ever. The empty asm is a side effect: C++ lets the compiler
  // assume that a loop without one ends, and clang then drops the test that
  // ends the string loop above.
  while (true) {
    __asm__ volatile("");
  }
}
