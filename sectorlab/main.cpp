// sectorlab: initialises an SD card in SPI mode, writes the block pattern
// into sector 2, reads the first 256 bytes of it back into SDTest and shows
// them for ever, one byte per step of Delay_xmS(200):
//
//   display  3 C - - 3 C      index, two dashes, SDTest[index] (hex)
//   LEDs     SDTest[index]    RB5 toggles every step
//
// A successful test is marked by one high pulse on RD8 of Delay_xmS(200)
// before the display loop; after a failure RD8 stays low and every byte
// shows 00 (SDTest is untouched by a failed read).
#include <stdint.h>

#include "board/delay.h"
#include "board/interrupts.h"
#include "board/segdisplay/segdisplay.h"
#include "chip/adc1.h"
#include "chip/ports.h"
#include "chip/startup.h"
#include "sectorlab/sdcard.h"
#include "sectorlab/spi.h"

namespace {
constexpr uint32_t RD8 = 1u << 8;
constexpr uint32_t RB5 = 1u << 5;
constexpr uint32_t TEST_SECTOR = 2;
}  // namespace

int main() {
  uint8_t i = 0;
  uint8_t res = 0;
  uint8_t loop = 1;

  AD1PCFG = 0xFFFF;  // every analog-capable pin digital
  TRISB = 0xC0DF;    // RB5, RB8-RB13 outputs
  TRISG = 0xF080;    // SCK2 RG6, SDO2 RG8, chip select RG9 outputs; SDI2 RG7 input
  TRISE = 0x0000;    // LEDs
  // The latch is undefined after reset: RD8 must be low before it becomes an
  // output, or a board whose latch comes up 1 would show success at once
  // (and keep showing it after a failed test).
  LATDCLR = RD8;
  TRISD = 0xFE00;    // segment lines RD0-RD7, RD8

  SPI_Init();
  Timer1_Init();
  INTEnableSystemMultiVectoredInt();

  LATE = 0x00FF;
  Delay_xmS(800);
  LATE = 0x0000;
  Delay_xmS(800);
  LATE = 0x00FF;
  Delay_xmS(800);
  LATE = 0x0000;
  Delay_xmS(10);

  while (loop) {
    res = sd_reset();
    if (res != 0) break;
    res = SD_WriteSingleBlock(TEST_SECTOR);
    if (res != 0) break;
    res = SD_ReadSingleBlock(TEST_SECTOR);
    if (res != 0) break;

    LATDSET = RD8;
    Delay_xmS(200);
    LATDCLR = RD8;
    loop = 0;
  }
  (void)res;  // the outcome shows in what the loop displays

  while (true) {
    DpyNum[0] = SegCode[i >> 4];
    DpyNum[1] = SegCode[i & 0x0F];
    DpyNum[2] = 0xBF;
    DpyNum[3] = 0xBF;
    DpyNum[4] = SegCode[SDTest[i] >> 4];
    DpyNum[5] = SegCode[SDTest[i] & 0x0F];
    LATE = SDTest[i];
    i++;
    LATBINV = RB5;
    Delay_xmS(200);
  }
}
