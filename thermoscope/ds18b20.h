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

// Reset, Skip ROM, Convert T: starts a conversion (at most 750 ms at 12 bits).
// Returns 1 when a device answered the reset.
uint8_t _18B20_Start_Conversion();

// Right after Convert T: polls with read slots, which the (externally
// powered) device answers with 0 while it converts and 1 when it is done.
// Returns 1 when done, 0 after about a second without an answer.
uint8_t _18B20_Wait_Conversion();

// One transaction: converts, waits for the conversion, then reads the whole
// scratchpad and checks its CRC. Updates temper/temper_raw and sets
// temper_valid on success; on failure (no presence, no end of conversion,
// CRC mismatch, all-zero scratchpad) leaves the reading alone and clears
// temper_valid.
void _18B20_Read_Temp();
