// DS18B20 temperature transaction on the one-wire bus (thermoscope/onewire.h).
// One device on the bus, addressed with Skip ROM.
#pragma once

#include <stdint.h>

// The last good reading: temper[0] tenths (0..9, rounded down), temper[1]
// bits 11..4 of the reading (whole degrees as a signed 8-bit value). Written
// only when a transaction succeeds.
extern uint8_t temper[2];

// The last good reading as the sensor sent it: 16-bit two's complement in
// sixteenths of a degree.
extern uint16_t temper_raw;

// 1 when the last transaction succeeded (temper and temper_raw hold its
// reading), 0 when it failed or none has run yet.
extern uint8_t temper_valid;

// Reset, Skip ROM, Convert T: starts a conversion (at most 750 ms at 12 bits)
// without waiting for it. Returns 1 when a device answered the reset.
uint8_t _18B20_Start_Conversion();

// One transaction: starts the next conversion, then reads the whole
// scratchpad, which still holds the result of the previous conversion, and
// checks its CRC. Updates temper/temper_raw and sets temper_valid on success;
// on failure (no presence, CRC mismatch, all-zero scratchpad) leaves the
// reading alone and clears temper_valid.
void _18B20_Read_Temp();
