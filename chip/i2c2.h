// I2C2 (the EEPROM bus: SCL2 on RA2, SDA2 on RA3).
#pragma once

#include "chip/sfr.h"

namespace pic32 {

// SEN, RSEN, PEN, RCEN and ACKEN are cleared by the module when their
// sequence has finished.
struct I2C2CONbits_t {
  uint32_t SEN : 1;
  uint32_t RSEN : 1;
  uint32_t PEN : 1;
  uint32_t RCEN : 1;
  uint32_t ACKEN : 1;
  uint32_t ACKDT : 1;
  uint32_t STREN : 1;
  uint32_t GCEN : 1;
  uint32_t SMEN : 1;
  uint32_t DISSLW : 1;
  uint32_t A10M : 1;
  uint32_t STRICT : 1;
  uint32_t SCLREL : 1;
  uint32_t SIDL : 1;
  uint32_t FRZ : 1;
  uint32_t ON : 1;
  uint32_t : 16;
};

struct I2C2STATbits_t {
  uint32_t TBF : 1;
  uint32_t RBF : 1;
  uint32_t R_W : 1;
  uint32_t S : 1;
  uint32_t P : 1;
  uint32_t D_A : 1;
  uint32_t I2COV : 1;
  uint32_t IWCOL : 1;
  uint32_t ADD10 : 1;
  uint32_t GCSTAT : 1;
  uint32_t BCL : 1;
  uint32_t : 3;
  uint32_t TRSTAT : 1;
  uint32_t ACKSTAT : 1;  // 0 = ACK received
  uint32_t : 16;
};

struct I2c2Regs {
  SfrBits<I2C2CONbits_t> i2c2con;
  SfrBits<I2C2STATbits_t> i2c2stat;
  Sfr i2c2add;
  Sfr i2c2msk;
  Sfr i2c2brg;
  Sfr i2c2trn;
  SfrPlain i2c2rcv;  // read-only, no aliases
};
static_assert(offsetof(I2c2Regs, i2c2brg) == 0x40 && offsetof(I2c2Regs, i2c2trn) == 0x50 &&
              offsetof(I2c2Regs, i2c2rcv) == 0x60);

constexpr uint32_t I2C2_BASE = 0xBF805400u;

}  // namespace pic32

#define PIC32_I2C2 PIC32_BLOCK(pic32::I2c2Regs, pic32::I2C2_BASE)
#define I2C2CON (PIC32_I2C2.i2c2con.val)
#define I2C2CONCLR (PIC32_I2C2.i2c2con.clr)
#define I2C2CONSET (PIC32_I2C2.i2c2con.set)
#define I2C2CONINV (PIC32_I2C2.i2c2con.inv)
#define I2C2CONbits (PIC32_I2C2.i2c2con.bits)
#define I2C2STAT (PIC32_I2C2.i2c2stat.val)
#define I2C2STATCLR (PIC32_I2C2.i2c2stat.clr)
#define I2C2STATSET (PIC32_I2C2.i2c2stat.set)
#define I2C2STATINV (PIC32_I2C2.i2c2stat.inv)
#define I2C2STATbits (PIC32_I2C2.i2c2stat.bits)
#define I2C2ADD (PIC32_I2C2.i2c2add.val)
#define I2C2ADDCLR (PIC32_I2C2.i2c2add.clr)
#define I2C2ADDSET (PIC32_I2C2.i2c2add.set)
#define I2C2ADDINV (PIC32_I2C2.i2c2add.inv)
#define I2C2MSK (PIC32_I2C2.i2c2msk.val)
#define I2C2MSKCLR (PIC32_I2C2.i2c2msk.clr)
#define I2C2MSKSET (PIC32_I2C2.i2c2msk.set)
#define I2C2MSKINV (PIC32_I2C2.i2c2msk.inv)
#define I2C2BRG (PIC32_I2C2.i2c2brg.val)
#define I2C2BRGCLR (PIC32_I2C2.i2c2brg.clr)
#define I2C2BRGSET (PIC32_I2C2.i2c2brg.set)
#define I2C2BRGINV (PIC32_I2C2.i2c2brg.inv)
#define I2C2TRN (PIC32_I2C2.i2c2trn.val)
#define I2C2TRNCLR (PIC32_I2C2.i2c2trn.clr)
#define I2C2TRNSET (PIC32_I2C2.i2c2trn.set)
#define I2C2TRNINV (PIC32_I2C2.i2c2trn.inv)
#define I2C2RCV (PIC32_I2C2.i2c2rcv.val)
