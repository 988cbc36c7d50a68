#include "hostlink/Temperature.h"

#include "board/imageclock.h"
#include "chip/cp0.h"
#include "chip/ports.h"
#include "hostlink/templogic.h"
#include "thermoscope/ds18b20.h"

char tempString[15];

namespace {

constexpr uint32_t RB2 = 1u << 2;
constexpr uint32_t RB4 = 1u << 4;
// The core timer counts at SYSCLK / 2; a press must hold 10 ms.
constexpr uint32_t COUNTS_PER_MS = board::SYSCLK_HZ / 2 / 1000;
static_assert(board::SYSCLK_HZ / 2 % 1000 == 0);
constexpr uint32_t SETTLE_COUNTS = 10 * COUNTS_PER_MS;

KeyDebounce key;

bool key_down() { return (PORTB & RB2) == 0; }

}  // namespace

void InitTempSensor() {
  TRISBSET = RB4;  // one-wire line released to its pull-up
  LATBCLR = RB4;   // and pulled low only through TRISB from now on
  Celsius_Text(0, 0, temper, tempString);
  Key_Debounce_Init(&key, false, cp0::count());
}

void AcquireTemperature() { _18B20_Read_Temp(); }

void UpdateCelsiusASCII() { Celsius_Text(temper_valid, temper_raw, temper, tempString); }

BOOL SwitchIsPressed() { return Key_Debounce_Step(&key, key_down(), cp0::count(), SETTLE_COUNTS) ? TRUE : FALSE; }
