#include "sim/soc/clocks.h"

namespace vb {

unsigned pll_idiv(unsigned c) {
  static const unsigned t[8] = {1, 2, 3, 4, 5, 6, 10, 12};
  return t[c & 7];
}
unsigned pll_mul(unsigned c) {
  static const unsigned t[8] = {15, 16, 17, 18, 19, 20, 21, 24};
  return t[c & 7];
}
unsigned pll_odiv(unsigned c) {
  static const unsigned t[8] = {1, 2, 4, 8, 16, 32, 64, 256};
  return t[c & 7];
}
unsigned frc_div(unsigned c) {
  static const unsigned t[8] = {1, 2, 4, 8, 16, 32, 64, 256};
  return t[c & 7];
}

namespace {
std::string mhz(u64 hz) {
  std::string s = std::to_string(hz / 1000000);
  u64 frac = hz % 1000000;
  if (frac) {
    std::string f = std::to_string(frac + 1000000).substr(1);
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s + " MHz";
}
}  // namespace

ClockSetup derive_clocks(u32 devcfg1, u32 devcfg2, u64 crystal_hz, unsigned frcdiv) {
  ClockSetup c;
  c.fnosc = devcfg1 & 7;
  c.pbdiv = (devcfg1 >> 12) & 3;
  c.pllmult = (devcfg2 >> 4) & 7;
  c.pllodiv = (devcfg2 >> 16) & 7;
  c.frcdiv = frcdiv & 7;
  c.upll_on = !(devcfg2 & (1u << 15));
  if (crystal_hz % pll_idiv((devcfg2 >> 8) & 7) == 0) c.upll_input_hz = crystal_hz / pll_idiv((devcfg2 >> 8) & 7);
  unsigned poscmod = (devcfg1 >> 8) & 3;
  auto need_posc = [&] {
    if (poscmod == 3)
      throw UsageError("configuration selects the primary oscillator (FNOSC " + std::to_string(c.fnosc) +
                       ") but turns it off (POSCMOD 11): the chip would have no clock");
    return crystal_hz;
  };
  u64 src = 0;
  switch (c.fnosc) {
    case 0: src = kFrcHz; break;
    case 1: src = kFrcHz; c.pll = true; break;
    case 2: src = need_posc(); break;
    case 3: src = need_posc(); c.pll = true; break;
    case 4:
      throw UsageError("configuration selects the secondary oscillator (FNOSC 100), which the board does not have");
    case 5: src = kLprcHz; break;
    case 6: src = kFrcHz / 16; break;
    case 7: src = kFrcHz / frc_div(c.frcdiv); break;
  }
  u64 sys = src;
  if (c.pll) {
    c.pll_input_hz = src / pll_idiv(devcfg2 & 7);
    if (c.pll_input_hz < 4'000'000 || c.pll_input_hz > 5'000'000)
      c.warnings.push_back("PLL input " + mhz(c.pll_input_hz) +
                           " is outside the rated 4-5 MHz; the real PLL may not lock (simulated at the nominal rate)");
    sys = c.pll_input_hz * pll_mul(c.pllmult) / pll_odiv(c.pllodiv);
  }
  if (sys > 80'000'000) c.warnings.push_back("SYSCLK " + mhz(sys) + " is above the rated 80 MHz");
  if (sys == 0) throw UsageError("configuration gives a system clock of 0 Hz");
  c.sysclk_hz = sys;
  unsigned pbdiv = 1u << c.pbdiv;
  c.pbclk_hz = sys / pbdiv;
  c.clocks.sysclk_period = (1'000'000'000'000ull + sys / 2) / sys;
  c.clocks.pbclk_period = c.clocks.sysclk_period * pbdiv;
  return c;
}

}  // namespace vb
