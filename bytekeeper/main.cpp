// bytekeeper: writes a 16-byte pattern into the serial EEPROM on I2C2, reads
// it back and shows it, one byte per step, for ever:
//
//   display  0 3 - - 1 0      index (decimal), two bars, the byte (hex)
//   LEDs     the byte, bit 0 on RE0
//
// Byte 0 goes through the single-byte routines, bytes 1-15 through the
// sequential ones. A byte that could not be read (no EEPROM, one that does
// not answer, a bus that is held) shows bars instead of its value,
// 0 3 - - - -, with the LEDs off; the loop runs on either way. RB5 changes
// level at every step.
#include <stdint.h>

#include "board/delay.h"
#include "board/interrupts.h"
#include "board/segdisplay/segdisplay.h"
#include "bytekeeper/eeprom.h"
#include "bytekeeper/i2c.h"
#include "chip/adc1.h"
#include "chip/ports.h"
#include "chip/startup.h"

uint8_t I2C_Write_Buffer[16] = {
    0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01,
    0xAA, 0x55, 0xAA, 0xF0, 0x0F, 0xC3, 0x5D, 0xFF,
};
uint8_t I2C_Read_Buffer[16];
// Whether I2C_Read_Buffer[n] holds a byte the EEPROM sent.
bool I2C_Read_Valid[16];

namespace {
constexpr uint8_t DASH = 0xBF;
constexpr uint32_t RB5 = 1u << 5;
}  // namespace

int main() {
  uint8_t temp = 0;

  AD1PCFG = 0xFFFF;  // every analog-capable pin digital
  TRISA = 0xFFFF;    // all inputs; I2C_Init takes RA2/RA3
  TRISB = 0xC0DF;    // RB5, RB8-RB13 outputs
  TRISG = 0xFFFF;
  TRISE = 0x0000;    // LEDs
  TRISD = 0xFE00;    // segment lines RD0-RD7, RD8

  Timer1_Init();
  I2C_Init();
  INTEnableSystemMultiVectoredInt();

  LATE = 0x00FF;
  Delay_xmS(1000);
  LATE = 0x0000;
  Delay_xmS(1000);
  LATE = 0x00FF;
  Delay_xmS(1000);
  LATE = 0x0000;
  Delay_xmS(1000);

  EE_Write_Byte(0, I2C_Write_Buffer[0]);
  Delay_xmS(500);
  I2C_Read_Buffer[0] = EE_Read_Byte(0);
  I2C_Read_Valid[0] = I2C_Status == 0;

  EE_SEQU_Write(1, 15, &I2C_Write_Buffer[1]);
  Delay_xmS(500);
  EE_SEQU_Read(1, 15, &I2C_Read_Buffer[1]);
  const bool run_valid = I2C_Status == 0;
  for (unsigned i = 1; i < 16; i++) I2C_Read_Valid[i] = run_valid;

  while (true) {
    DpyNum[0] = SegCode[temp / 10];
    DpyNum[1] = SegCode[temp % 10];
    DpyNum[2] = DASH;
    DpyNum[3] = DASH;
    if (I2C_Read_Valid[temp]) {
      DpyNum[4] = SegCode[I2C_Read_Buffer[temp] >> 4];
      DpyNum[5] = SegCode[I2C_Read_Buffer[temp] & 0x0F];
      LATE = I2C_Read_Buffer[temp];
    } else {
      DpyNum[4] = DASH;
      DpyNum[5] = DASH;
      LATE = 0;
    }
    temp = (temp + 1) & 0x0F;
    LATBINV = RB5;
    Delay_xmS(1000);
  }
}
