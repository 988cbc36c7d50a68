// Six-digit seven-segment display, multiplexed from the Timer1 interrupt.
//
// Segment lines a..g and the decimal point are RD0..RD7 (0 lights the
// segment); digit selects are RB8 (leftmost) .. RB13 (rightmost), 0 selects.
// A segment code has bit 0 = a .. bit 6 = g, bit 7 = decimal point, active
// low: 0xFF is blank, 0xBF a dash, code & 0x7F adds the decimal point.
#pragma once

#include <stdint.h>

// Codes of the hexadecimal digits 0..F.
extern const uint8_t SegCode[16];

// One code per digit, leftmost first; six dashes until the application
// writes it. Written by the main loop, read by the Timer1 interrupt.
extern volatile uint8_t DpyNum[6];

// Timer1 ticks every 40000 PBCLK cycles (4 ms at 10 MHz) and interrupts at
// priority 4; scanning starts once interrupts are enabled.
void Timer1_Init();

// One scan step: puts the next digit's code out and selects that digit.
void SegDisplay();
