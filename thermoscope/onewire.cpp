#include "thermoscope/onewire.h"

#include "board/imageclock.h"
#include "chip/cp0.h"
#include "chip/ports.h"
#include "chip/wdt.h"

namespace {

// The core timer counts at SYSCLK / 2.
constexpr uint32_t COUNT_HZ = board::SYSCLK_HZ / 2;
static_assert(COUNT_HZ % 1000000 == 0, "the core timer must count whole ticks per microsecond");
constexpr uint32_t COUNTS_PER_US = COUNT_HZ / 1000000;

constexpr uint32_t RB4 = 1u << 4;

// Phase lengths in microseconds, from the DS18B20's standard-speed timing.
// Each is the wait between two pin operations and is met at any clock; the
// instructions around it (about 1 us per phase at 40 MHz with the flash wait
// states of reset, half that at 80 MHz) only lengthen a phase. The budget of
// every phase is in docs/thermoscope.md.
constexpr uint32_t RESET_LOW_US = 500;        // >= 480
constexpr uint32_t PRESENCE_SAMPLE_US = 67;   // every device is low 60..75 us after release
constexpr uint32_t RESET_HIGH_US = 500;       // >= 480 from release to the next slot
constexpr uint32_t WRITE1_LOW_US = 2;         // 1..15
constexpr uint32_t WRITE_SLOT_US = 64;        // write-0 low 60..120; slot >= 60
constexpr uint32_t READ_LOW_US = 1;           // >= 1
constexpr uint32_t READ_SAMPLE_US = 5;        // sampled ~8..12 us after the falling edge, < 15
constexpr uint32_t RECOVERY_US = 3;           // >= 1 between slots
static_assert(READ_LOW_US + READ_SAMPLE_US + ONEWIRE_READ_REST_US >= 60,
              "a read slot is at least 60 us; the device lets go by then");

// Interrupts off for a time-critical stretch; restores the previous state.
inline uint32_t bus_critical_begin() { return cp0::di(); }
inline void bus_critical_end(uint32_t status) {
  if (status & cp0::STATUS_IE) cp0::ei();
}

}  // namespace

// Inlined into the slots below, so that the instructions between two pin
// operations are the few of the wait itself; callers elsewhere get the
// out-of-line copy.
[[gnu::always_inline]] void Delay_xuS(uint32_t DelayTime) {
  const uint32_t start = cp0::count();
  const uint32_t counts = DelayTime * COUNTS_PER_US;
  WDTCONSET = 1;  // WDTCLR
  while (cp0::count() - start < counts) {
  }
}

uint8_t _18B20_Reset() {
  TRISBCLR = RB4;
  LATBCLR = RB4;  // line low
  // An interrupt here only lengthens the pulse, which has no maximum for an
  // externally powered device short of 960 us.
  Delay_xuS(RESET_LOW_US);
  const uint32_t status = bus_critical_begin();
  TRISBSET = RB4;  // released: the device answers 15..60 us later for 60..240 us
  Delay_xuS(PRESENCE_SAMPLE_US);
  const uint8_t present = (PORTB & RB4) == 0;
  bus_critical_end(status);
  Delay_xuS(RESET_HIGH_US - PRESENCE_SAMPLE_US);
  // A line held low reads as a presence; it shows up later as a scratchpad of
  // zeros, which the transaction refuses.
  return present;
}

void Write_18B20_bit(uint8_t Bitval) {
  const uint32_t status = bus_critical_begin();
  TRISBCLR = RB4;
  LATBCLR = RB4;  // slot starts
  if (Bitval == 1) {
    Delay_xuS(WRITE1_LOW_US);
    LATBSET = RB4;  // driven high for the rest of the slot
    // The line is high well before the device samples (15..60 us); a longer
    // slot is harmless from here on.
    bus_critical_end(status);
  }
  Delay_xuS(WRITE_SLOT_US);
  TRISBSET = RB4;  // released
  bus_critical_end(status);
  Delay_xuS(RECOVERY_US);
}

uint8_t Read_18B20_bit() {
  const uint32_t status = bus_critical_begin();
  TRISBCLR = RB4;
  LATBCLR = RB4;  // slot starts
  Delay_xuS(READ_LOW_US);
  TRISBSET = RB4;  // released: the device now holds the line low for a 0
  Delay_xuS(READ_SAMPLE_US);
  const uint8_t bit = (PORTB & RB4) ? 1 : 0;
  bus_critical_end(status);
  return bit;
}

void _18B20_Write_1byte(uint8_t val) {
  for (unsigned i = 0; i < 8; i++) Write_18B20_bit((val >> i) & 1);
}

uint8_t _18B20_Read_1byte() {
  uint8_t value = 0;
  for (unsigned i = 0; i < 8; i++) {
    if (Read_18B20_bit()) value |= static_cast<uint8_t>(1u << i);
    Delay_xuS(ONEWIRE_READ_REST_US);  // rest of the slot, then recovery
  }
  return value;
}
