#include "bytekeeper/eeprom.h"

#include "bytekeeper/i2c.h"
#include "chip/cp0.h"
#include "chip/i2c2.h"

namespace {

constexpr uint8_t CONTROL_WRITE = 0xA0;  // 1010 A2 A1 A0 = 000, R/W = 0
constexpr uint8_t CONTROL_READ = 0xA1;

bool Failed() { return I2C_Status != 0; }

// One byte out: load it, wait until ACKSTAT reads 0, wait for the end of the
// byte. ACKSTAT still holds the acknowledge of the previous byte when the
// poll starts, so the poll passes at once after an acknowledged byte and
// otherwise waits for this one's. False when a wait ran out.
bool Byte_Step(uint8_t b) {
  (void)I2C_Write(b);
  const uint32_t start = cp0::count();
  for (;;) {
    const bool late = I2C_Expired(start);
    if (!I2C2STATbits.ACKSTAT) {
      I2C_Note_Wait(I2C_WAIT_ACK, start);
      break;
    }
    if (late) {
      I2C_Fail(I2C_STATUS_ACK);
      return false;
    }
  }
  I2C_Done();
  return !Failed();
}

// Start, control byte for a write, address high and low byte.
bool Address_Phase(uint32_t addr) {
  const uint8_t AddrH = static_cast<uint8_t>((addr >> 8) & 0x1F);
  const uint8_t AddrL = static_cast<uint8_t>(addr & 0xFF);
  I2C_Status = 0;
  I2C_Idle();
  if (Failed()) return false;
  I2C_Start();
  I2C_Done();
  if (Failed()) return false;
  return Byte_Step(CONTROL_WRITE) && Byte_Step(AddrH) && Byte_Step(AddrL);
}

// Repeated start and the control byte for a read. The byte step cannot see
// whether this byte itself was acknowledged (its poll looks at the address
// byte before it), so the acknowledge is checked once its slot is over: a
// device that does not answer would leave the bus released, and the bytes
// "read" would only be the pull-ups.
bool Read_Phase() {
  I2C_Restart();
  I2C_Done();
  if (Failed() || !Byte_Step(CONTROL_READ)) return false;
  if (I2C2STATbits.ACKSTAT) {
    I2C_Fail(I2C_STATUS_NO_ACK);
    return false;
  }
  return true;
}

void Stop() {
  I2C_Stop();
  I2C_Done();
}

}  // namespace

void EE_Write_Byte(uint32_t addr, uint8_t Byte) {
  if (!Address_Phase(addr)) return;
  if (!Byte_Step(Byte)) return;
  Stop();
}

void EE_SEQU_Write(uint32_t addr, uint8_t length, const uint8_t* dptr) {
  if (!Address_Phase(addr)) return;
  while (length != 0) {
    if (!Byte_Step(*dptr)) return;
    dptr++;
    length--;
  }
  Stop();
}

uint8_t EE_Read_Byte(uint32_t addr) {
  if (!Address_Phase(addr) || !Read_Phase()) return 0;
  const uint8_t Byte = I2C_Read();
  if (Failed()) return 0;
  I2C_Done();
  if (Failed()) return 0;
  I2C_NotAck();
  I2C_Done();
  if (Failed()) return 0;
  Stop();
  return Byte;
}

void EE_SEQU_Read(uint32_t addr, uint8_t length, uint8_t* dptr) {
  if (!Address_Phase(addr) || !Read_Phase()) return;
  while (length != 0) {
    *dptr = I2C_Read();
    if (Failed()) return;
    I2C_Done();
    if (Failed()) return;
    dptr++;
    length--;
    if (length == 0)
      I2C_NotAck();
    else
      I2C_Ack();
    I2C_Done();
    if (Failed()) return;
  }
  Stop();
}
