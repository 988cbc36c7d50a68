// SPI2 (the SD card port: SCK2 RG6, SDI2 RG7, SDO2 RG8).
#pragma once

#include "chip/sfr.h"

namespace pic32 {

struct SPI2CONbits_t {
  uint32_t SRXISEL : 2;  // enhanced buffer mode only
  uint32_t STXISEL : 2;  // enhanced buffer mode only
  uint32_t : 1;
  uint32_t MSTEN : 1;
  uint32_t CKP : 1;
  uint32_t SSEN : 1;
  uint32_t CKE : 1;
  uint32_t SMP : 1;
  uint32_t MODE16 : 1;
  uint32_t MODE32 : 1;
  uint32_t DISSDO : 1;
  uint32_t SIDL : 1;
  uint32_t FRZ : 1;
  uint32_t ON : 1;
  uint32_t ENHBUF : 1;
  uint32_t SPIFE : 1;
  uint32_t : 6;
  uint32_t FRMCNT : 3;
  uint32_t FRMSYPW : 1;
  uint32_t MSSEN : 1;
  uint32_t FRMPOL : 1;
  uint32_t FRMSYNC : 1;
  uint32_t FRMEN : 1;
};

struct SPI2STATbits_t {
  uint32_t SPIRBF : 1;
  uint32_t SPITBF : 1;
  uint32_t : 1;
  uint32_t SPITBE : 1;
  uint32_t : 1;
  uint32_t SPIRBE : 1;
  uint32_t SPIROV : 1;
  uint32_t SRMT : 1;
  uint32_t SPITUR : 1;
  uint32_t : 2;
  uint32_t SPIBUSY : 1;
  uint32_t : 4;
  uint32_t TXBUFELM : 5;
  uint32_t : 3;
  uint32_t RXBUFELM : 5;
  uint32_t : 3;
};

struct Spi2Regs {
  SfrBits<SPI2CONbits_t> spi2con;
  SfrBits<SPI2STATbits_t> spi2stat;
  SfrPlain spi2buf;  // transmit buffer on write, receive buffer on read
  Sfr spi2brg;
};
static_assert(offsetof(Spi2Regs, spi2buf) == 0x20 && offsetof(Spi2Regs, spi2brg) == 0x30);

constexpr uint32_t SPI2_BASE = 0xBF805A00u;

}  // namespace pic32

#define PIC32_SPI2 PIC32_BLOCK(pic32::Spi2Regs, pic32::SPI2_BASE)
#define SPI2CON (PIC32_SPI2.spi2con.val)
#define SPI2CONCLR (PIC32_SPI2.spi2con.clr)
#define SPI2CONSET (PIC32_SPI2.spi2con.set)
#define SPI2CONINV (PIC32_SPI2.spi2con.inv)
#define SPI2CONbits (PIC32_SPI2.spi2con.bits)
#define SPI2STAT (PIC32_SPI2.spi2stat.val)
#define SPI2STATCLR (PIC32_SPI2.spi2stat.clr)
#define SPI2STATSET (PIC32_SPI2.spi2stat.set)
#define SPI2STATINV (PIC32_SPI2.spi2stat.inv)
#define SPI2STATbits (PIC32_SPI2.spi2stat.bits)
#define SPI2BUF (PIC32_SPI2.spi2buf.val)
#define SPI2BRG (PIC32_SPI2.spi2brg.val)
#define SPI2BRGCLR (PIC32_SPI2.spi2brg.clr)
#define SPI2BRGSET (PIC32_SPI2.spi2brg.set)
#define SPI2BRGINV (PIC32_SPI2.spi2brg.inv)
