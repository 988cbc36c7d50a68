// One-wire bus master on RB4 (pull-up on the board) for one DS18B20.
//
// The master pulls the line low by making RB4 an output with its latch at 0
// and releases it by making RB4 an input. Latch changes touch bit 4 alone
// (LATBCLR / LATBSET), so the display scan's digit selects on the same port
// are never written back stale.
//
// Timing is paced by the core timer, so it does not depend on SYSCLK or on
// the flash wait states; the file is compiled with the image's
// BOARD_IMAGE_CONFIG (board/imageclock.h). Interrupts are masked only where a
// late edge or a late sample would break the slot (see docs/thermoscope.md).
#pragma once

#include <stdint.h>

// Busy-waits DelayTime microseconds (at least; the call itself adds a few
// instructions). 0 returns at once.
void Delay_xuS(uint32_t DelayTime);

// Reset pulse and presence window. Returns 1 when a device answered with a
// presence pulse, 0 when the line stayed high (or was held low throughout).
uint8_t _18B20_Reset();

// One write slot: writes 1 when Bitval is exactly 1, otherwise 0.
void Write_18B20_bit(uint8_t Bitval);

// One read slot: returns the line level sampled near the end of the window in
// which the device drives it (0 or 1).
uint8_t Read_18B20_bit();

// After Read_18B20_bit the caller waits this long (the rest of the slot,
// then the recovery) before the next slot; a whole read slot is then at least
// 60 us at any clock.
constexpr uint32_t ONEWIRE_READ_REST_US = 54;

// Eight write / read slots, least significant bit first.
void _18B20_Write_1byte(uint8_t val);
uint8_t _18B20_Read_1byte();
