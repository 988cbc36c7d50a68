#include "bytekeeper/i2c.h"

#include "board/imageclock.h"
#include "chip/cp0.h"
#include "chip/i2c2.h"
#include "chip/int.h"
#include "chip/ports.h"

uint8_t I2C_Status = 0;

namespace {

// Baud-rate generator: each half of the SCL period is (BRG + 2) PBCLK
// periods plus the module's 104 ns input delay.
constexpr uint32_t BRG = 48;
constexpr uint64_t HALF_PERIOD_PS = (BRG + 2) * (1000000000000ull / board::PBCLK_HZ) + 104000;
constexpr uint32_t SCL_HZ = static_cast<uint32_t>(1000000000000ull / (2 * HALF_PERIOD_PS));
static_assert(SCL_HZ <= 100000, "standard mode: SCL at most 100 kHz");
static_assert(SCL_HZ >= 95000, "the bus clock should stay close to 100 kHz");

// The core timer counts at SYSCLK / 2.
constexpr uint32_t COUNTS_PER_US = board::SYSCLK_HZ / 2 / 1000000;
static_assert(board::SYSCLK_HZ / 2 % 1000000 == 0, "whole core-timer counts per microsecond");
constexpr uint32_t WAIT_COUNTS = I2C_WAIT_US * COUNTS_PER_US;

constexpr uint32_t RA2 = 1u << 2;  // SCL2

// SEN, RSEN, PEN, RCEN, ACKEN: the sequences the module clears when done.
constexpr uint32_t SEQUENCE_BITS = 0x1F;
constexpr uint32_t TRSTAT = 1u << 14;
constexpr uint32_t BCL = 1u << 10;

// Ends whatever the module was doing and leaves both lines released.
void Release() {
  if ((I2C2CON & SEQUENCE_BITS) == 0 && (I2C2STAT & TRSTAT) == 0) {
    I2C2CONbits.PEN = 1;
    const uint32_t start = cp0::count();
    for (;;) {
      const bool late = I2C_Expired(start);
      if (!I2C2CONbits.PEN) {
        IFS1CLR = pic32::_IFS1_I2C2MIF_MASK;
        I2C2STATCLR = BCL;
        return;
      }
      if (late) break;
    }
  }
  // The module cannot finish a stop (or is still inside a sequence, which
  // it would not interrupt for one): switching it off abandons everything
  // and lets both lines go. RA2 is made an input meanwhile, so the port
  // does not drive SCL while it is not the module's.
  TRISASET = RA2;
  I2C2CONbits.ON = 0;
  I2C2CONbits.ON = 1;
  TRISACLR = RA2;
  IFS1CLR = pic32::_IFS1_I2C2MIF_MASK;
  I2C2STATCLR = BCL;
  I2C_Status |= I2C_STATUS_RESTART;
}

}  // namespace

bool I2C_Expired(uint32_t start) { return cp0::count() - start >= WAIT_COUNTS; }

#ifdef BYTEKEEPER_MEASURE_WAITS
uint32_t I2C_Wait_Longest[4];
void I2C_Note_Wait(I2C_Wait_Kind kind, uint32_t start) {
  const uint32_t took = cp0::count() - start;
  if (took > I2C_Wait_Longest[kind]) I2C_Wait_Longest[kind] = took;
}
#endif

void I2C_Fail(uint8_t what) {
  I2C_Status |= what;
  Release();
}

void I2C_Init() {
  TRISAbits.TRISA2 = 0;  // SCL2
  TRISAbits.TRISA3 = 1;  // SDA2
  I2C2BRG = BRG;
  I2C2CONbits.ON = 1;
}

void I2C_Idle() {
  const uint32_t start = cp0::count();
  for (;;) {
    // The time is taken before the test, so a bit found clear after an
    // interrupt has run past the bound still counts as done.
    const bool late = I2C_Expired(start);
    if (!I2C2CONbits.SEN && !I2C2CONbits.PEN && !I2C2CONbits.RCEN && !I2C2CONbits.RSEN &&
        !I2C2CONbits.ACKEN && !I2C2STATbits.TRSTAT) {
      I2C_Note_Wait(I2C_WAIT_IDLE, start);
      return;
    }
    if (late) {
      I2C_Fail(I2C_STATUS_IDLE);
      return;
    }
  }
}

void I2C_Start() { I2C2CONbits.SEN = 1; }

void I2C_Restart() { I2C2CONbits.RSEN = 1; }

void I2C_Stop() { I2C2CONbits.PEN = 1; }

void I2C_Done() {
  const uint32_t start = cp0::count();
  for (;;) {
    const bool late = I2C_Expired(start);
    if (IFS1bits.I2C2MIF) {
      IFS1CLR = pic32::_IFS1_I2C2MIF_MASK;
      I2C_Note_Wait(I2C_WAIT_DONE, start);
      return;
    }
    if (late) {
      I2C_Fail(I2C_STATUS_DONE);
      return;
    }
  }
}

void I2C_Ack() {
  I2C2CONbits.ACKDT = 0;
  I2C2CONbits.ACKEN = 1;
}

void I2C_NotAck() {
  I2C2CONbits.ACKDT = 1;
  I2C2CONbits.ACKEN = 1;
}

uint8_t I2C_Read() {
  I2C2CONbits.RCEN = 1;
  const uint32_t start = cp0::count();
  for (;;) {
    const bool late = I2C_Expired(start);
    if (!I2C2CONbits.RCEN) {
      I2C_Note_Wait(I2C_WAIT_READ, start);
      break;
    }
    if (late) {
      I2C_Fail(I2C_STATUS_READ);
      break;
    }
  }
  I2C2STATbits.I2COV = 0;
  return static_cast<uint8_t>(I2C2RCV & 0xFF);
}

int8_t I2C_Write(uint8_t Byte) {
  I2C2TRN = Byte;
  return I2C2STATbits.IWCOL ? -1 : 0;
}
