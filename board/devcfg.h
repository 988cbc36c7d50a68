// Configuration words of every image, by field, with the raw words and clock
// rates they must give. The words are emitted by board/config/<name>.cpp, one
// of which each image links (pic32_image(... CONFIG <name>)).
#pragma once

#include "chip/devcfg.h"

namespace board {

using namespace pic32::devcfg;

// The board's crystal on the primary oscillator.
constexpr uint32_t CRYSTAL_HZ = 4000000;

// bytekeeper, sectorlab, thermoscope, voltprobe, glassdigits, countdigits,
// pinwatch, keypoll: XT crystal through the PLL to SYSCLK 40 MHz, PBCLK 10 MHz.
// The PLL input divider is 1 and the output divider 2 (4 MHz / 1 x 20 / 2):
// dividing the 4 MHz crystal by 2 first would give the PLL 2 MHz, below the
// 4..5 MHz its input needs. Watchdog off, debugger off.
constexpr Config standard_config = {
    .FNOSC = Fnosc::PRIPLL,
    .POSCMOD = Poscmod::XT,
    .FPLLIDIV = PllIdiv::DIV_1,
    .FPLLMUL = PllMul::MUL_20,
    .FPLLODIV = PllOdiv::DIV_2,
    .FPBDIV = Pbdiv::DIV_4,
    .FWDTEN = Fwdten::OFF,
    .WDTPS = Wdtps::ALL_ONES,
    .FSOSCEN = Fsoscen::ON,
    .IESO = Ieso::ON,
    .OSCIOFNC = Osciofnc::OFF,
    .FCKSM = Fcksm::CSDCMD,
    .UPLLEN = Upllen::OFF,
    .UPLLIDIV = PllIdiv::DIV_12,
    .DEBUG = Debug::OFF,
    .ICESEL = Icesel::PGX1,
    .PWP = 0xFF,
    .BWP = Bwp::WRITABLE,
    .CP = Cp::OFF,
};

// clockbanner: the chip's maximum, SYSCLK 80 MHz (4 MHz / 1 x 20 / 1), PBCLK 40 MHz.
constexpr Config clockbanner_config = {
    .FNOSC = Fnosc::PRIPLL,
    .POSCMOD = Poscmod::XT,
    .FPLLIDIV = PllIdiv::DIV_1,
    .FPLLMUL = PllMul::MUL_20,
    .FPLLODIV = PllOdiv::DIV_1,
    .FPBDIV = Pbdiv::DIV_2,
    .FWDTEN = Fwdten::OFF,
    .WDTPS = Wdtps::ALL_ONES,
    .FSOSCEN = Fsoscen::ON,
    .IESO = Ieso::ON,
    .OSCIOFNC = Osciofnc::OFF,
    .FCKSM = Fcksm::CSDCMD,
    .UPLLEN = Upllen::OFF,
    .UPLLIDIV = PllIdiv::DIV_12,
    .DEBUG = Debug::OFF,
    .ICESEL = Icesel::PGX1,
    .PWP = 0xFF,
    .BWP = Bwp::WRITABLE,
    .CP = Cp::OFF,
};

// hostlink: HS crystal, SYSCLK = PBCLK = 80 MHz, USB PLL on with a 4 MHz input,
// no secondary oscillator or two-speed start-up, debugger on.
constexpr Config hostlink_config = {
    .FNOSC = Fnosc::PRIPLL,
    .POSCMOD = Poscmod::HS,
    .FPLLIDIV = PllIdiv::DIV_1,
    .FPLLMUL = PllMul::MUL_20,
    .FPLLODIV = PllOdiv::DIV_1,
    .FPBDIV = Pbdiv::DIV_1,
    .FWDTEN = Fwdten::OFF,
    .WDTPS = Wdtps::PS_1,
    .FSOSCEN = Fsoscen::OFF,
    .IESO = Ieso::OFF,
    .OSCIOFNC = Osciofnc::OFF,
    .FCKSM = Fcksm::CSDCMD,
    .UPLLEN = Upllen::ON,
    .UPLLIDIV = PllIdiv::DIV_1,
    .DEBUG = Debug::ON,
    .ICESEL = Icesel::PGX1,
    .PWP = 0xFF,
    .BWP = Bwp::WRITABLE,
    .CP = Cp::OFF,
};

// textpanel: the clock that erased words would select (FRC through its
// postscaler, 4 MHz after reset; no PLL; PBCLK = SYSCLK / 8), but with the
// watchdog off: textpanel never clears it, and the erased words' always-on
// watchdog would reset it after about 17 minutes. Debug fields as in the
// standard images.
constexpr Config textpanel_config = {
    .FNOSC = Fnosc::FRCDIV,
    .POSCMOD = Poscmod::OFF,
    .FPLLIDIV = PllIdiv::DIV_12,
    .FPLLMUL = PllMul::MUL_24,
    .FPLLODIV = PllOdiv::DIV_256,
    .FPBDIV = Pbdiv::DIV_8,
    .FWDTEN = Fwdten::OFF,
    .WDTPS = Wdtps::ALL_ONES,
    .FSOSCEN = Fsoscen::ON,
    .IESO = Ieso::ON,
    .OSCIOFNC = Osciofnc::OFF,
    .FCKSM = Fcksm::CSDCMD,
    .UPLLEN = Upllen::OFF,
    .UPLLIDIV = PllIdiv::DIV_12,
    .DEBUG = Debug::OFF,
    .ICESEL = Icesel::PGX1,
    .PWP = 0xFF,
    .BWP = Bwp::WRITABLE,
    .CP = Cp::OFF,
};

// ---- the raw words each configuration must produce --------------------------

constexpr bool words_are(const Config& c, uint32_t cfg2, uint32_t cfg1, uint32_t cfg0) {
  const Words w = encode(c);
  return w.devcfg3 == 0xFFFFFFFFu && w.devcfg2 == cfg2 && w.devcfg1 == cfg1 && w.devcfg0 == cfg0;
}

static_assert(words_are(standard_config, 0xFFF9FFD8u, 0xFF7FEDFBu, 0x7FFFFFF7u));
static_assert(words_are(clockbanner_config, 0xFFF8FFD8u, 0xFF7FDDFBu, 0x7FFFFFF7u));
static_assert(words_are(hostlink_config, 0xFFF878D8u, 0xFF60CE5Bu, 0x7FFFFFF6u));
// Erased words with FWDTEN = 0 (DEVCFG1 bit 23) and ICESEL = 0 (DEVCFG0 bit 3),
// DEVCFG0 bit 31 = 0.
static_assert(words_are(textpanel_config, 0xFFFFFFFFu, 0xFF7FFFFFu, 0x7FFFFFF7u));

// ---- clock rates ----------------------------------------------------------------

static_assert(pll_input_in_range(standard_config, CRYSTAL_HZ));
static_assert(pll_input_in_range(clockbanner_config, CRYSTAL_HZ));
static_assert(pll_input_in_range(hostlink_config, CRYSTAL_HZ));
static_assert(usb_pll_input_hz(hostlink_config, CRYSTAL_HZ) == 4000000);

static_assert(sysclk_hz(standard_config, CRYSTAL_HZ) == 40000000);
static_assert(pbclk_hz(standard_config, CRYSTAL_HZ) == 10000000);
static_assert(sysclk_hz(clockbanner_config, CRYSTAL_HZ) == 80000000);
static_assert(pbclk_hz(clockbanner_config, CRYSTAL_HZ) == 40000000);
static_assert(sysclk_hz(hostlink_config, CRYSTAL_HZ) == 80000000);
static_assert(pbclk_hz(hostlink_config, CRYSTAL_HZ) == 80000000);
static_assert(sysclk_hz(textpanel_config, CRYSTAL_HZ) == 4000000);
static_assert(pbclk_hz(textpanel_config, CRYSTAL_HZ) == 500000);

}  // namespace board
