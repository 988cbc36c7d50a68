// The clock tree as the configuration words set it at reset.
#pragma once
#include <string>
#include <vector>

#include "sim/core/types.h"

namespace vb {

// Clock rates in force, derived by the chip from its configuration words.
struct Clocks {
  Time sysclk_period = 25'000;   // ps; 40 MHz
  Time pbclk_period = 100'000;   // ps; 10 MHz
  u64 sysclk_hz() const { return 1'000'000'000'000ull / sysclk_period; }
  u64 pbclk_hz() const { return 1'000'000'000'000ull / pbclk_period; }
};

struct ClockSetup {
  u64 sysclk_hz = 0;
  u64 pbclk_hz = 0;
  Clocks clocks;           // periods in picoseconds
  unsigned fnosc = 0;      // DEVCFG1.FNOSC (OSCCON.COSC/NOSC)
  unsigned pllmult = 0;    // DEVCFG2.FPLLMUL code (OSCCON.PLLMULT)
  unsigned pllodiv = 0;    // DEVCFG2.FPLLODIV code (OSCCON.PLLODIV)
  unsigned pbdiv = 0;      // DEVCFG1.FPBDIV code (OSCCON.PBDIV)
  unsigned frcdiv = 1;     // OSCCON.FRCDIV code (reset: divide by 2)
  bool pll = false;        // a PLL mode is selected
  u64 pll_input_hz = 0;    // after FPLLIDIV (PLL modes only)
  bool upll_on = false;    // DEVCFG2.UPLLEN = 0: the USB PLL runs
  u64 upll_input_hz = 0;   // the crystal after UPLLIDIV (the USB PLL needs 4 MHz)
  // Conditions outside the data sheet's ratings: the chip may not run as
  // computed (PLL input outside 4-5 MHz, SYSCLK above 80 MHz).
  std::vector<std::string> warnings;
};

constexpr u64 kFrcHz = 8'000'000;    // FRC nominal
constexpr u64 kLprcHz = 31'250;      // LPRC nominal

// Derives the clocks from DEVCFG1/DEVCFG2, the primary crystal and the
// FRC postscaler code. Throws UsageError for a selection the board cannot
// run (primary oscillator off but selected, secondary oscillator).
ClockSetup derive_clocks(u32 devcfg1, u32 devcfg2, u64 crystal_hz, unsigned frcdiv = 1);

// Divisor tables of the configuration fields and OSCCON.FRCDIV.
unsigned pll_idiv(unsigned code);
unsigned pll_mul(unsigned code);
unsigned pll_odiv(unsigned code);
unsigned frc_div(unsigned code);

}  // namespace vb
