// What thermoscope makes of a DS18B20 transaction: the scratchpad check, the
// split of the reading into whole degrees and tenths, and the display codes and
// text figures of a reading.
//
// Plain computation on bytes, no register access: the image and the host
// tests compile this same unit.
#pragma once

#include <stdint.h>

// Dallas/Maxim CRC-8 (x^8 + x^5 + x^4 + 1, bits taken least significant
// first, start value 0) over len bytes.
uint8_t DS18B20_Crc8(const uint8_t* data, unsigned len);

// A scratchpad (9 bytes, CRC last) is believable when the CRC over all nine
// bytes comes out 0 and the bytes are not all 0: a bus held low reads nine
// zero bytes, which pass the CRC.
bool DS18B20_Scratchpad_Valid(const uint8_t pad[9]);

// temper[0] = tenths (0..9, rounded down), temper[1] = bits 11..4 of the
// reading, from the reading's low byte a and high byte b.
void Temper_From_Bytes(uint8_t a, uint8_t b, uint8_t temper[2]);

// One reading as shown: six segment codes for DpyNum[0..5] and the figures
// sent after "TpValue: " (NUL-terminated).
struct TempView {
  uint8_t dpy[6];
  uint8_t text[8];
};

// Fills view for a reading. valid = 0: the transaction failed (dashes). For a
// valid reading, raw is the sensor's 16-bit two's-complement value; temper
// holds its split (Temper_From_Bytes), used for readings of 0 degrees and up.
// segcode is the table of the hexadecimal digit codes 0..F.
void Temp_View(uint8_t valid, uint16_t raw, const uint8_t temper[2], const uint8_t segcode[16],
               TempView* view);
