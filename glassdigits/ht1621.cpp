#include "glassdigits/ht1621.h"

#include "board/imageclock.h"
#include "chip/cp0.h"
#include "chip/ports.h"

const uint8_t SegCode[16] = {
    0xD7, 0x06, 0xE3, 0xA7, 0x36, 0xB5, 0xF5, 0x07,  // 0 1 2 3 4 5 6 7
    0xF7, 0xB7, 0x77, 0xF4, 0xD1, 0xE6, 0xF1, 0x71,  // 8 9 A b C d E F
};

uint8_t DpyNum[6] = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20};

namespace {

// Command codes (the eight bits sent after the mode ID).
constexpr uint8_t SYS_EN = 0x01;
constexpr uint8_t LCD_ON = 0x03;
constexpr uint8_t BIAS_THIRD_4COM = 0x29;

constexpr uint8_t DISPLAY_ADDRESS = 8;

// The interface's minimum times at the board's 3.3 V (the data sheet's 3 V
// column): WR low and high 3.34 us each (150 kHz), DATA setup and hold to
// the rising WR edge 120 ns, CS setup and hold to WR 100 ns, CS high between
// frames 250 ns. Three latch writes alone give WR phases of about 1 us low
// and 2.6 us high at 40 MHz with the flash wait states of reset, and much
// less with a faster clock, so each phase ends with a wait on the core
// timer, which holds at any clock (instructions around it only lengthen it).
//   WR low   wait after the falling edge; it is also DATA's setup time.
//   WR high  wait after the rising edge; it is also DATA's hold time and, for
//            the last bit, CS's hold time.
//   CS       a wait after CS falls (setup to the first WR edge) and after it
//            rises (the high time before the next frame).
constexpr uint32_t WR_PHASE_NS = 3500;   // >= 3340
constexpr uint32_t CS_SETUP_NS = 150;    // >= 100
constexpr uint32_t CS_HIGH_NS = 300;     // >= 250

// The core timer counts at SYSCLK / 2. A wait of n counts from a reading of
// Count lasts more than (n - 1) periods, so one count is added.
constexpr uint32_t COUNT_HZ = board::SYSCLK_HZ / 2;
constexpr uint32_t counts_for(uint32_t ns) {
  return static_cast<uint32_t>((static_cast<uint64_t>(ns) * COUNT_HZ + 999999999u) / 1000000000u) + 1;
}
constexpr uint32_t WR_PHASE_COUNTS = counts_for(WR_PHASE_NS);
constexpr uint32_t CS_SETUP_COUNTS = counts_for(CS_SETUP_NS);
constexpr uint32_t CS_HIGH_COUNTS = counts_for(CS_HIGH_NS);
static_assert((WR_PHASE_COUNTS - 1) * 1000000000ull >= 3340ull * COUNT_HZ, "WR phase below the data sheet's minimum");
static_assert((CS_SETUP_COUNTS - 1) * 1000000000ull >= 100ull * COUNT_HZ, "CS setup below the minimum");
static_assert((CS_HIGH_COUNTS - 1) * 1000000000ull >= 250ull * COUNT_HZ, "CS high time below the minimum");

// Returns once `counts` core timer counts have passed since now.
[[gnu::always_inline]] inline void wait_counts(uint32_t counts) {
  const uint32_t start = cp0::count();
  while (cp0::count() - start < counts) {
  }
}

// One bit: DATA, then a WR clock; the controller takes DATA on the rising edge.
void send_bit(uint32_t b) {
  LATDbits.LATD11 = b;
  LATDbits.LATD10 = 0;
  wait_counts(WR_PHASE_COUNTS);
  LATDbits.LATD10 = 1;
  wait_counts(WR_PHASE_COUNTS);
}

void cs_low() {
  LATDbits.LATD9 = 0;
  wait_counts(CS_SETUP_COUNTS);
}

void cs_high() {
  LATDbits.LATD9 = 1;
  wait_counts(CS_HIGH_COUNTS);
}

// The low `count` bits of value, most significant first.
void send_bits(uint32_t value, unsigned count) {
  while (count != 0) {
    count--;
    send_bit((value >> count) & 1);
  }
}

}  // namespace

void COMMAND_HT1621(uint8_t comm) {
  cs_low();
  LATDbits.LATD10 = 0;  // WR low before the first bit
  send_bits(0b100, 3);  // command mode
  send_bits(comm, 8);
  send_bit(0);          // the ninth command bit, free in the command set
  cs_high();
}

void HT1621_Display() {
  cs_low();
  LATDbits.LATD10 = 0;
  send_bits(0b101, 3);  // write mode
  send_bits(DISPLAY_ADDRESS, 6);
  for (unsigned k = 0; k < 6; k++) send_bits(DpyNum[k], 8);
  cs_high();
}

void LCD_Init() {
  COMMAND_HT1621(SYS_EN);
  COMMAND_HT1621(LCD_ON);
  COMMAND_HT1621(BIAS_THIRD_4COM);
  HT1621_Display();
}
