// The SPI port with SPI_WriteByte as first written: it reads SPI2BUF as soon
// as SPI2TXIF is set. Linked into a test build of sectorlab
// (sectorlab_spi_txif) to show what that costs: SPI2TXIF rises when the byte
// enters the shift register, so each call returns the previous exchange's
// byte and the block write's data-response check fails.
#include "chip/int.h"
#include "chip/spi2.h"
#include "sectorlab/spi.h"

void SPI_Init() {
  SPI2CONbits.CKE = 1;
  SPI2CONbits.CKP = 0;
  SPI2CONbits.MODE32 = 0;
  SPI2CONbits.MODE16 = 0;
  SPI2BRG = 0;
  SPI2CONbits.MSTEN = 1;
  SPI2CONbits.ON = 1;
}

uint8_t SPI_WriteByte(uint8_t val) {
  SPI2BUF = val;
  while ((IFS1 & pic32::_IFS1_SPI2TXIF_MASK) == 0) {
  }
  IFS1CLR = pic32::_IFS1_SPI2TXIF_MASK;
  return static_cast<uint8_t>(SPI2BUF);
}

uint8_t SPI_ReadByte() { return SPI_WriteByte(0xFF); }
