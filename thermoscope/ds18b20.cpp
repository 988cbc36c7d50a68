#include "thermoscope/ds18b20.h"

#include "chip/timer1.h"
#include "thermoscope/onewire.h"
#include "thermoscope/tempview.h"

uint8_t temper[2];
uint16_t temper_raw;
uint8_t temper_valid;

namespace {
constexpr uint8_t SKIP_ROM = 0xCC;
constexpr uint8_t CONVERT_T = 0x44;
constexpr uint8_t READ_SCRATCHPAD = 0xBE;
constexpr unsigned SCRATCHPAD_BYTES = 9;  // 8 data bytes, then their CRC

// A read slot lasts at least 60 us at any clock, so this many status polls
// take at least 1.0 s, against the 750 ms of a 12-bit conversion.
constexpr uint32_t CONVERSION_POLLS = 16700;
}  // namespace

uint8_t _18B20_Start_Conversion() {
  if (!_18B20_Reset()) return 0;
  _18B20_Write_1byte(SKIP_ROM);
  _18B20_Write_1byte(CONVERT_T);
  return 1;
}

uint8_t _18B20_Wait_Conversion() {
  // "Done" stays 1 once the conversion has ended; it is taken from two
  // polls in a row, so that one disturbed slot does not end the wait early
  // (a scratchpad read during the conversion returns the previous result,
  // with a good CRC).
  uint32_t ones = 0;
  for (uint32_t i = 0; i < CONVERSION_POLLS; i++) {
    const uint8_t done = Read_18B20_bit();
    Delay_xuS(ONEWIRE_READ_REST_US);
    ones = done ? ones + 1 : 0;
    if (ones == 2) return 1;
  }
  return 0;
}

void _18B20_Read_Temp() {
  // Next display-scan tick 13632 counts from now (PR1 = 0x9C3F).
  TMR1 = 0x6700;

  uint8_t ok = _18B20_Start_Conversion() && _18B20_Wait_Conversion();
  uint8_t pad[SCRATCHPAD_BYTES] = {};
  if (ok && _18B20_Reset()) {
    _18B20_Write_1byte(SKIP_ROM);
    _18B20_Write_1byte(READ_SCRATCHPAD);
    for (unsigned i = 0; i < SCRATCHPAD_BYTES; i++) pad[i] = _18B20_Read_1byte();
    ok = DS18B20_Scratchpad_Valid(pad);
  } else {
    ok = 0;
  }

  if (!ok) {
    temper_valid = 0;
    return;
  }
  const uint8_t a = pad[0];  // reading, low byte
  const uint8_t b = pad[1];  // reading, high byte
  uint8_t split[2];
  Temper_From_Bytes(a, b, split);
  temper[0] = split[0];
  temper[1] = split[1];
  temper_raw = static_cast<uint16_t>((b << 8) | a);
  temper_valid = 1;
}
