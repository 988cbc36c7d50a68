// HT1621 segment LCD controller on a three-wire interface, bit-banged on
// port D: RD9 = CS (active low), RD10 = WR (data taken on its rising edge),
// RD11 = DATA. RD of the controller is not connected; nothing is read back.
//
// The glass has six positions. Each position takes two 4-bit cells of the
// controller's display RAM, position k at addresses 8 + 2k and 9 + 2k:
//
//   code bits   7 6 5 4 -> address 8 + 2k, D0..D3    segments d e g f
//               3 2 1 0 -> address 9 + 2k, D0..D3    extra c b a
//
// A set bit lights its segment. RD9-RD11 must be outputs before LCD_Init.
#pragma once

#include <stdint.h>

// Codes of the digits 0..F on this glass.
extern const uint8_t SegCode[16];

// One code per position, position 0 first; six dashes until the application
// writes it. HT1621_Display is its only reader.
extern uint8_t DpyNum[6];

// One command frame: mode 100, the eight bits of comm (bit 7 first), then a
// ninth command bit 0. 12 WR clocks.
void COMMAND_HT1621(uint8_t comm);

// One write frame with all of DpyNum: mode 101, start address 8, then the six
// codes, bit 7 first (48 bits, 12 cells of successive addresses). 57 WR clocks.
void HT1621_Display();

// SYS EN, LCD ON, BIAS 1/3 with 4 commons, in that order; then one
// HT1621_Display.
void LCD_Init();
