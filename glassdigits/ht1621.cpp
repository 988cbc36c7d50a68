#include "glassdigits/ht1621.h"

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

// One bit: DATA, then a WR clock; the controller takes DATA on the rising edge.
void send_bit(uint32_t b) {
  LATDbits.LATD11 = b;
  LATDbits.LATD10 = 0;
  LATDbits.LATD10 = 1;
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
  LATDbits.LATD9 = 0;   // CS
  LATDbits.LATD10 = 0;  // WR low before the first bit
  send_bits(0b100, 3);  // command mode
  send_bits(comm, 8);
  send_bit(0);          // the ninth command bit, free in the command set
  LATDbits.LATD9 = 1;
}

void HT1621_Display() {
  LATDbits.LATD9 = 0;
  LATDbits.LATD10 = 0;
  send_bits(0b101, 3);  // write mode
  send_bits(DISPLAY_ADDRESS, 6);
  for (unsigned k = 0; k < 6; k++) send_bits(DpyNum[k], 8);
  LATDbits.LATD9 = 1;
}

void LCD_Init() {
  COMMAND_HT1621(SYS_EN);
  COMMAND_HT1621(LCD_ON);
  COMMAND_HT1621(BIAS_THIRD_4COM);
  HT1621_Display();
}
