// A test program for the I2C primitives and the EEPROM routines (not a
// product image): the edge cases of their interfaces, one after the other,
// with the display scan running. Results are left in Case_* for the
// end-to-end test, which also reads the bus traffic; Case_Done = 1 at the end.
#include <stdint.h>

#include "board/delay.h"
#include "board/interrupts.h"
#include "board/segdisplay/segdisplay.h"
#include "bytekeeper/eeprom.h"
#include "bytekeeper/i2c.h"
#include "chip/adc1.h"
#include "chip/i2c2.h"
#include "chip/ports.h"
#include "chip/startup.h"

uint8_t Case_Byte_Read;       // EE_Read_Byte(0) after EE_Write_Byte(0x2000, 0x77)
uint8_t Case_Untouched = 0xEE;  // the buffer of EE_SEQU_Read with length 0
uint8_t Case_One;             // EE_SEQU_Read(0x2000, 1)
uint8_t Case_Wrap[2];         // EE_SEQU_Read(0x1FFF, 2): the last cell, then the first
uint8_t Case_Ov_Before, Case_Ov_After, Case_Ov_Byte;
int8_t Case_Writes[3];        // I2C_Write: a byte, one during it, one after
uint8_t Case_Status[10];      // I2C_Status after each step
uint8_t Case_Done;

namespace {

const uint8_t LAST[1] = {0x42};
const uint8_t RUN[3] = {0x11, 0x22, 0x33};

void write_cycle() { Delay_xmS(20); }  // about 10 ms, beyond the part's 5 ms

void wait_rcen() {
  while (I2C2CONbits.RCEN) {
  }
}

}  // namespace

int main() {
  AD1PCFG = 0xFFFF;
  TRISA = 0xFFFF;
  TRISB = 0xC0DF;
  TRISE = 0x0000;
  TRISD = 0xFE00;
  Timer1_Init();
  I2C_Init();
  INTEnableSystemMultiVectoredInt();

  EE_Write_Byte(0x2000, 0x77);  // A13 dropped: cell 0
  Case_Status[0] = I2C_Status;
  write_cycle();
  Case_Byte_Read = EE_Read_Byte(0);
  Case_Status[1] = I2C_Status;
  EE_SEQU_Write(0x1FFF, 0, LAST);  // address phase and stop only
  Case_Status[2] = I2C_Status;
  EE_SEQU_Read(0x0005, 0, &Case_Untouched);  // address, Sr, A1, stop
  Case_Status[3] = I2C_Status;
  EE_SEQU_Read(0x2000, 1, &Case_One);  // as EE_Read_Byte(0) on the bus
  Case_Status[4] = I2C_Status;
  EE_SEQU_Write(0x1FFF, 1, LAST);
  Case_Status[5] = I2C_Status;
  write_cycle();
  EE_SEQU_Write(0x0001, 3, RUN);
  Case_Status[6] = I2C_Status;
  write_cycle();
  EE_SEQU_Read(0x1FFF, 2, Case_Wrap);  // the counter rolls over to 0; ends at 1
  Case_Status[7] = I2C_Status;

  // A receive overflow, then I2C_Read: current address read from 1, two
  // bytes taken without reading I2C2RCV.
  I2C_Idle();
  I2C_Start();
  I2C_Done();
  (void)I2C_Write(0xA1);
  I2C_Done();
  I2C2CONbits.RCEN = 1;
  wait_rcen();
  I2C_Done();
  I2C_Ack();
  I2C_Done();
  I2C2CONbits.RCEN = 1;
  wait_rcen();
  I2C_Done();
  Case_Ov_Before = I2C2STATbits.I2COV;
  I2C_Ack();
  I2C_Done();
  Case_Ov_Byte = I2C_Read();
  Case_Ov_After = I2C2STATbits.I2COV;
  I2C_Done();
  I2C_NotAck();
  I2C_Done();
  I2C_Stop();
  I2C_Done();
  Case_Status[8] = I2C_Status;

  // A write collision: I2C2TRN loaded again while the byte goes out.
  I2C_Idle();
  I2C_Start();
  I2C_Done();
  Case_Writes[0] = I2C_Write(0xA0);
  Case_Writes[1] = I2C_Write(0x1F);  // not sent
  I2C_Done();
  Case_Writes[2] = I2C_Write(0x00);  // sent; IWCOL is still set
  I2C_Done();
  I2C_Stop();
  I2C_Done();
  Case_Status[9] = I2C_Status;

  Case_Done = 1;
  while (true) __asm__ volatile("nop");  // an empty loop could be dropped
}
