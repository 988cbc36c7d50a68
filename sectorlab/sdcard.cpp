#include "sectorlab/sdcard.h"

#include "board/imageclock.h"
#include "chip/cp0.h"
#include "chip/ports.h"
#include "sectorlab/spi.h"

uint8_t SDTest[256];

namespace {

constexpr uint8_t FILL = 0xFF;
constexpr unsigned FILL_RUN = 100;  // 800 clocks
constexpr uint8_t START_TOKEN = 0xFE;

constexpr uint8_t GO_IDLE_STATE = 0;
constexpr uint8_t SEND_OP_COND = 1;
constexpr uint8_t SET_BLOCKLEN = 16;
constexpr uint8_t READ_SINGLE_BLOCK = 17;
constexpr uint8_t WRITE_BLOCK = 24;
constexpr uint8_t CRC_ON_OFF = 59;

// The core timer counts at SYSCLK / 2.
constexpr uint32_t COUNTS_PER_MS = board::SYSCLK_HZ / 2 / 1000;
constexpr uint32_t WRITE_BUSY_COUNTS = SD_WRITE_BUSY_MS * COUNTS_PER_MS;
static_assert(board::SYSCLK_HZ / 2 % 1000 == 0, "whole core-timer counts per millisecond");
static_assert(WRITE_BUSY_COUNTS / COUNTS_PER_MS == SD_WRITE_BUSY_MS, "the busy bound fits the core timer");

inline void cs_low() { LATGbits.LATG9 = 0; }
inline void cs_high() { LATGbits.LATG9 = 1; }

void fill_run() {
  for (unsigned i = 0; i < FILL_RUN; i++) SPI_WriteByte(FILL);
}

}  // namespace

uint8_t SD_SendCommand(uint8_t cmd, uint32_t arg) {
  uint8_t r1;
  uint8_t retry = 0;

  cs_low();
  SPI_WriteByte(0x40 | cmd);
  SPI_WriteByte(static_cast<uint8_t>(arg >> 24));
  SPI_WriteByte(static_cast<uint8_t>(arg >> 16));
  SPI_WriteByte(static_cast<uint8_t>(arg >> 8));
  SPI_WriteByte(static_cast<uint8_t>(arg));
  SPI_WriteByte(0x95);

  r1 = SPI_WriteByte(FILL);
  while (r1 == 0xFF) {
    if (retry > 200) break;
    retry++;
    r1 = SPI_WriteByte(FILL);
  }
  cs_high();
  return r1;
}

uint8_t sd_reset() {
  uint8_t retry = 0;
  uint8_t r1 = 0;

  do {
    cs_low();
    fill_run();
    r1 = SD_SendCommand(GO_IDLE_STATE, 0);
    retry++;
    if (retry > 20) return 1;
  } while (r1 != 0x01);

  retry = 0;
  cs_low();
  do {
    fill_run();
    r1 = SD_SendCommand(SEND_OP_COND, 0);
    retry++;
    if (retry == 255) return 1;
  } while (r1 != 0x00);

  fill_run();
  r1 = SD_SendCommand(CRC_ON_OFF, 0);
  if (r1 != 0) return 1;

  fill_run();
  r1 = SD_SendCommand(SET_BLOCKLEN, 512);
  if (r1 != 0) return 1;

  return 0;
}

uint8_t SD_WriteSingleBlock(uint32_t sector) {
  uint8_t r1;
  uint8_t retry = 0;

  do {
    fill_run();
    r1 = SD_SendCommand(WRITE_BLOCK, sector << 9);
    retry++;
    if (retry > 10) return 1;
  } while (r1 != 0x00);

  cs_low();
  for (uint32_t i = 0; i < 6; i++) SPI_WriteByte(FILL);
  SPI_WriteByte(START_TOKEN);
  for (uint32_t i = 0; i < 512; i++) SPI_WriteByte(SD_PatternByte(i));
  SPI_WriteByte(0x95);  // checksum bytes: not tested, checksums being off
  SPI_WriteByte(0x95);

  r1 = SPI_WriteByte(FILL);  // data response xxx0sss1; 010 = accepted
  if ((r1 & 0x0F) != 0x05) return 1;

  // The card holds its data line low while it programs the block.
  const uint32_t start = cp0::count();
  while (SPI_WriteByte(FILL) == 0x00) {
    if (cp0::count() - start >= WRITE_BUSY_COUNTS) {
      cs_high();
      return 1;
    }
  }
  return 0;
}

uint8_t SD_ReadSingleBlock(uint32_t sector) {
  uint8_t r1;
  uint8_t retry = 0;

  do {
    r1 = SD_SendCommand(READ_SINGLE_BLOCK, sector << 9);
    retry++;
    if (retry > 10) return 1;
  } while (r1 != 0x00);

  cs_low();
  r1 = SPI_WriteByte(FILL);
  while (r1 != START_TOKEN) {
    if (retry > 100) return 1;
    retry++;
    r1 = SPI_WriteByte(FILL);
  }

  for (uint32_t i = 0; i < 256; i++) SDTest[i] = SPI_WriteByte(FILL);
  SPI_WriteByte(FILL);  // data bytes 256 and 257, dropped
  SPI_WriteByte(FILL);

  cs_high();
  return 0;
}
