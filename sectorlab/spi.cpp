#include "sectorlab/spi.h"

#include "board/imageclock.h"
#include "chip/int.h"
#include "chip/spi2.h"

namespace {

// Fsck = PBCLK / (2 (SPI2BRG + 1)).
constexpr uint32_t SPI2_BRG = 0;
constexpr uint32_t SPI_CLOCK_HZ = board::PBCLK_HZ / (2 * (SPI2_BRG + 1));
static_assert(SPI_CLOCK_HZ == 5000000, "the card is clocked at PBCLK / 2 = 5 MHz");
// An SD card in SPI mode takes up to 25 MHz (default speed), MMC up to 20 MHz.
static_assert(SPI_CLOCK_HZ <= 20000000, "SPI clock above what MMC and SD cards accept");

}  // namespace

void SPI_Init() {
  SPI2CONbits.CKE = 1;
  SPI2CONbits.CKP = 0;
  SPI2CONbits.MODE32 = 0;
  SPI2CONbits.MODE16 = 0;
  SPI2BRG = SPI2_BRG;
  SPI2CONbits.MSTEN = 1;
  SPI2CONbits.ON = 1;
}

uint8_t SPI_WriteByte(uint8_t val) {
  SPI2BUF = val;
  while ((IFS1 & pic32::_IFS1_SPI2TXIF_MASK) == 0) {
  }
  IFS1CLR = pic32::_IFS1_SPI2TXIF_MASK;
  // The transmit flag only says the byte went into the shift register.
  while (SPI2STATbits.SPIRBF == 0) {
  }
  return static_cast<uint8_t>(SPI2BUF);
}

uint8_t SPI_ReadByte() {
  // SPI_WriteByte leaves SPI2RXIF set: clear it first, so that the wait
  // below is for this exchange.
  IFS1CLR = pic32::_IFS1_SPI2RXIF_MASK;
  SPI2BUF = 0xFF;
  while ((IFS1 & pic32::_IFS1_SPI2TXIF_MASK) == 0) {
  }
  IFS1CLR = pic32::_IFS1_SPI2TXIF_MASK;
  while ((IFS1 & pic32::_IFS1_SPI2RXIF_MASK) == 0) {
  }
  IFS1CLR = pic32::_IFS1_SPI2RXIF_MASK;
  return static_cast<uint8_t>(SPI2BUF);
}
