// The SD card block protocol in SPI mode, over SPI_WriteByte.
//
// Chip select is RG9 (LATGbits.LATG9: 0 selects the card). Every command
// frame is 0x40 | cmd, the argument MSB first, and 0x95 (the checksum byte
// of CMD0 with argument 0, the only command whose checksum the card tests
// here). Start-up is CMD0, CMD1, CMD59 (checksums off), CMD16 (512-byte
// blocks): that serves MMC and standard-capacity SD cards that accept CMD1.
// A high-capacity card never leaves idle without CMD8 / ACMD41 with HCS,
// so sd_reset fails on it after its counted tries.
//
// Every routine returns 0 for success and 1 for any failure. Chip select at
// the exits: SD_SendCommand and sd_reset always release it; the block write
// keeps it low after a block the card took (success, refused data, the
// busy bound passed: released); the block read releases it except when no
// start token came.
#pragma once

#include <stdint.h>

// First 256 bytes of the sector the last successful read fetched.
extern uint8_t SDTest[256];

// Sends one command frame and returns the card's R1 (the first byte other
// than 0xFF within 202 fill bytes), or 0xFF when none came.
uint8_t SD_SendCommand(uint8_t cmd, uint32_t arg);

// Power-up to ready with 512-byte blocks.
uint8_t sd_reset();

// Writes the block pattern (byte i: i for i < 256, (512 - i) mod 256 after)
// into sector `sector` (byte address sector * 512) and waits for the card to
// finish programming, at most SD_WRITE_BUSY_MS.
uint8_t SD_WriteSingleBlock(uint32_t sector);

// Reads the first 256 bytes of sector `sector` into SDTest.
uint8_t SD_ReadSingleBlock(uint32_t sector);

// The longest programming time of a block write, the SD standard's write
// time-out for standard-capacity cards.
constexpr uint32_t SD_WRITE_BUSY_MS = 250;

// Byte i of the block pattern.
constexpr uint8_t SD_PatternByte(uint32_t i) {
  return static_cast<uint8_t>(i < 256 ? i : (512 - i) % 256);
}
static_assert(SD_PatternByte(0) == 0x00 && SD_PatternByte(256) == 0x00);
static_assert(SD_PatternByte(255) == 0xFF && SD_PatternByte(257) == 0xFF);
static_assert(SD_PatternByte(1) == 0x01 && SD_PatternByte(511) == 0x01);
