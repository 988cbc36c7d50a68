// Configuration words of the PIC32MX5xx/6xx/7xx: named fields and their
// encoding into the raw DEVCFG0..3 words, all at compile time.
//
// The words live in boot flash at 0xBFC02FF0 (DEVCFG3), 0xBFC02FF4 (DEVCFG2),
// 0xBFC02FF8 (DEVCFG1) and 0xBFC02FFC (DEVCFG0). Erased flash reads 1, so a
// field is "active" where its code says so; every bit outside the fields is
// written 1, except DEVCFG0 bit 31, which must be 0.
#pragma once

#include <stdint.h>

namespace pic32::devcfg {

// DEVCFG1 2:0, oscillator selected at reset.
enum class Fnosc : uint32_t { FRC = 0, FRCPLL = 1, PRI = 2, PRIPLL = 3, SOSC = 4, LPRC = 5, FRCDIV16 = 6, FRCDIV = 7 };
// DEVCFG1 9:8, primary oscillator mode.
enum class Poscmod : uint32_t { EC = 0, XT = 1, HS = 2, OFF = 3 };
// DEVCFG2 2:0 and 10:8, PLL and USB PLL input dividers.
enum class PllIdiv : uint32_t { DIV_1 = 0, DIV_2, DIV_3, DIV_4, DIV_5, DIV_6, DIV_10, DIV_12 };
// DEVCFG2 6:4, PLL multiplier.
enum class PllMul : uint32_t { MUL_15 = 0, MUL_16, MUL_17, MUL_18, MUL_19, MUL_20, MUL_21, MUL_24 };
// DEVCFG2 18:16, PLL output divider.
enum class PllOdiv : uint32_t { DIV_1 = 0, DIV_2, DIV_4, DIV_8, DIV_16, DIV_32, DIV_64, DIV_256 };
// DEVCFG1 13:12, PBCLK = SYSCLK / divider.
enum class Pbdiv : uint32_t { DIV_1 = 0, DIV_2, DIV_4, DIV_8 };
// DEVCFG1 20:16, watchdog postscale 1:2^n for n = 0..20; codes above 20 act
// as 1:1048576. ALL_ONES is the erased code.
enum class Wdtps : uint32_t { PS_1 = 0, PS_1048576 = 20, ALL_ONES = 31 };
// DEVCFG1 15:14, clock switching and fail-safe clock monitor.
enum class Fcksm : uint32_t { CSECME = 0, CSECMD = 1, CSDCMD = 3 };
// DEVCFG1 23: 1 = watchdog always on; 0 = software decides (WDTCON.ON).
enum class Fwdten : uint32_t { OFF = 0, ON = 1 };
// DEVCFG1 5 and 7: secondary oscillator, two-speed start-up.
enum class Fsoscen : uint32_t { OFF = 0, ON = 1 };
enum class Ieso : uint32_t { OFF = 0, ON = 1 };
// DEVCFG1 10: 1 = no clock output on OSCO. (Sources disagree on the polarity;
// the programmer's decoding, 1 = CLKO off, is taken. It only matters in EC
// mode or with the primary oscillator off.)
enum class Osciofnc : uint32_t { ON = 0, OFF = 1 };
// DEVCFG2 15: 0 = USB PLL on, 1 = off and bypassed.
enum class Upllen : uint32_t { ON = 0, OFF = 1 };
// DEVCFG0 1:0: 11 = background debugger off. The "on" code is 10 by one
// source and 01 by another; 10 is taken.
enum class Debug : uint32_t { ON = 2, OFF = 3 };
// DEVCFG0 3: which PGECx/PGEDx pair the debugger uses. Sources disagree on the
// polarity; PGX1 = 0 follows the board documentation of these images.
enum class Icesel : uint32_t { PGX1 = 0, PGX2 = 1 };
// DEVCFG0 24 and 28.
enum class Bwp : uint32_t { PROTECTED = 0, WRITABLE = 1 };
enum class Cp : uint32_t { ON = 0, OFF = 1 };

struct Config {
  Fnosc FNOSC;
  Poscmod POSCMOD;
  PllIdiv FPLLIDIV;
  PllMul FPLLMUL;
  PllOdiv FPLLODIV;
  Pbdiv FPBDIV;
  Fwdten FWDTEN;
  Wdtps WDTPS;
  Fsoscen FSOSCEN;
  Ieso IESO;
  Osciofnc OSCIOFNC;
  Fcksm FCKSM;
  Upllen UPLLEN;
  PllIdiv UPLLIDIV;
  Debug DEBUG;
  Icesel ICESEL;
  uint32_t PWP;  // 8 bits; 0xFF = no program-flash write protection
  Bwp BWP;
  Cp CP;
};

// The four words in address order, as they are placed at 0xBFC02FF0.
struct Words {
  uint32_t devcfg3;
  uint32_t devcfg2;
  uint32_t devcfg1;
  uint32_t devcfg0;
};
static_assert(sizeof(Words) == 16);

// Bits outside the fields, written 1 (DEVCFG0 bit 31 excluded: it must be 0).
constexpr uint32_t DEVCFG2_UNUSED = 0xFFF87888u;
constexpr uint32_t DEVCFG1_UNUSED = 0xFF600858u;
constexpr uint32_t DEVCFG0_UNUSED = 0x6EF00FF4u;

// Not constexpr: reaching a call to it stops a constant evaluation, so an
// impossible configuration is a compile-time error.
void configuration_error(const char* why);

constexpr uint32_t field(auto code, unsigned shift, unsigned width) {
  const auto raw = static_cast<uint32_t>(code);
  if (raw >= (1u << width)) configuration_error("field code too wide");
  return raw << shift;
}

constexpr uint32_t devcfg2(const Config& c) {
  return DEVCFG2_UNUSED | field(c.FPLLIDIV, 0, 3) | field(c.FPLLMUL, 4, 3) | field(c.UPLLIDIV, 8, 3) |
         field(c.UPLLEN, 15, 1) | field(c.FPLLODIV, 16, 3);
}

constexpr uint32_t devcfg1(const Config& c) {
  return DEVCFG1_UNUSED | field(c.FNOSC, 0, 3) | field(c.FSOSCEN, 5, 1) | field(c.IESO, 7, 1) |
         field(c.POSCMOD, 8, 2) | field(c.OSCIOFNC, 10, 1) | field(c.FPBDIV, 12, 2) | field(c.FCKSM, 14, 2) |
         field(c.WDTPS, 16, 5) | field(c.FWDTEN, 23, 1);
}

constexpr uint32_t devcfg0(const Config& c) {
  return DEVCFG0_UNUSED | field(c.DEBUG, 0, 2) | field(c.ICESEL, 3, 1) | field(c.PWP, 12, 8) |
         field(c.BWP, 24, 1) | field(c.CP, 28, 1);
}

constexpr Words encode(const Config& c) { return {0xFFFFFFFFu, devcfg2(c), devcfg1(c), devcfg0(c)}; }

// ---- clocks that follow from a configuration ------------------------------

constexpr uint32_t divisor(PllIdiv d) {
  constexpr uint32_t table[] = {1, 2, 3, 4, 5, 6, 10, 12};
  return table[static_cast<uint32_t>(d)];
}
constexpr uint32_t multiplier(PllMul m) {
  constexpr uint32_t table[] = {15, 16, 17, 18, 19, 20, 21, 24};
  return table[static_cast<uint32_t>(m)];
}
constexpr uint32_t divisor(PllOdiv d) {
  constexpr uint32_t table[] = {1, 2, 4, 8, 16, 32, 64, 256};
  return table[static_cast<uint32_t>(d)];
}
constexpr uint32_t divisor(Pbdiv d) { return 1u << static_cast<uint32_t>(d); }

constexpr uint32_t FRC_HZ = 8000000;  // nominal internal fast RC oscillator
constexpr uint32_t FRCDIV_AFTER_RESET = 2;

// Frequency at the PLL input (after FPLLIDIV), for the PLL modes.
constexpr uint32_t pll_input_hz(const Config& c, uint32_t crystal_hz) {
  return (c.FNOSC == Fnosc::FRCPLL ? FRC_HZ : crystal_hz) / divisor(c.FPLLIDIV);
}

constexpr uint32_t sysclk_hz(const Config& c, uint32_t crystal_hz) {
  switch (c.FNOSC) {
    case Fnosc::PRIPLL:
    case Fnosc::FRCPLL:
      return pll_input_hz(c, crystal_hz) * multiplier(c.FPLLMUL) / divisor(c.FPLLODIV);
    case Fnosc::PRI: return crystal_hz;
    case Fnosc::FRC: return FRC_HZ;
    case Fnosc::FRCDIV16: return FRC_HZ / 16;
    case Fnosc::FRCDIV: return FRC_HZ / FRCDIV_AFTER_RESET;
    default: configuration_error("clock source without a fixed frequency"); return 0;
  }
}

constexpr uint32_t pbclk_hz(const Config& c, uint32_t crystal_hz) {
  return sysclk_hz(c, crystal_hz) / divisor(c.FPBDIV);
}

constexpr uint32_t usb_pll_input_hz(const Config& c, uint32_t crystal_hz) {
  return crystal_hz / divisor(c.UPLLIDIV);
}

// The reference manual's limits: PLL input 4..5 MHz, SYSCLK at most 80 MHz.
constexpr bool pll_input_in_range(const Config& c, uint32_t crystal_hz) {
  const uint32_t f = pll_input_hz(c, crystal_hz);
  return f >= 4000000 && f <= 5000000;
}
constexpr uint32_t SYSCLK_MAX_HZ = 80000000;

}  // namespace pic32::devcfg

// Emits an image's configuration words; exactly one per image.
#define PIC32_CONFIG_WORDS(config)                                                     \
  extern "C" __attribute__((section(".config_words"), used)) constinit const           \
      pic32::devcfg::Words pic32_config_words = pic32::devcfg::encode(config)
