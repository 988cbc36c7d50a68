// ADC1 (10-bit) and the analog/digital pin selection.
#pragma once

#include "chip/sfr.h"

namespace pic32 {

struct AD1CON1bits_t {
  uint32_t DONE : 1;
  uint32_t SAMP : 1;
  uint32_t ASAM : 1;
  uint32_t : 1;
  uint32_t CLRASAM : 1;
  uint32_t SSRC : 3;  // 000: clearing SAMP starts the conversion; 111: auto
  uint32_t FORM : 3;  // 000: 16-bit unsigned integer
  uint32_t : 2;
  uint32_t SIDL : 1;
  uint32_t FRZ : 1;
  uint32_t ON : 1;
  uint32_t : 16;
};

struct AD1CON2bits_t {
  uint32_t ALTS : 1;
  uint32_t BUFM : 1;
  uint32_t SMPI : 4;  // interrupt after SMPI + 1 conversions
  uint32_t : 1;
  uint32_t BUFS : 1;
  uint32_t : 2;
  uint32_t CSCNA : 1;
  uint32_t : 1;
  uint32_t OFFCAL : 1;
  uint32_t VCFG : 3;
  uint32_t : 16;
};

struct AD1CON3bits_t {
  uint32_t ADCS : 8;  // Tad = 2 * Tpb * (ADCS + 1)
  uint32_t SAMC : 5;  // auto-sample time in Tad
  uint32_t : 2;
  uint32_t ADRC : 1;  // 1 = internal RC clock
  uint32_t : 16;
};

struct AD1CHSbits_t {
  uint32_t : 16;
  uint32_t CH0SA : 4;
  uint32_t : 3;
  uint32_t CH0NA : 1;
  uint32_t CH0SB : 4;
  uint32_t : 3;
  uint32_t CH0NB : 1;
};

// AD1PCFG bit n: 1 = ANn is a digital pin, 0 = analog (the reset state).
struct AD1PCFGbits_t {
  PIC32_BITS16(PCFG);
};

struct AD1CSSLbits_t {
  PIC32_BITS16(CSSL);
};

struct Adc1Regs {
  SfrBits<AD1CON1bits_t> ad1con1;
  SfrBits<AD1CON2bits_t> ad1con2;
  SfrBits<AD1CON3bits_t> ad1con3;
  uint32_t unused_30[4];
  SfrBits<AD1CHSbits_t> ad1chs;
  SfrBits<AD1CSSLbits_t> ad1cssl;
  SfrBits<AD1PCFGbits_t> ad1pcfg;
  SfrPlain adc1buf[16];  // results, read-only, no aliases
};
static_assert(offsetof(Adc1Regs, ad1chs) == 0x40 && offsetof(Adc1Regs, ad1pcfg) == 0x60 &&
              offsetof(Adc1Regs, adc1buf) == 0x70 && sizeof(Adc1Regs) == 0x170);

constexpr uint32_t ADC1_BASE = 0xBF809000u;
static_assert(ADC1_BASE + offsetof(Adc1Regs, adc1buf) + 15 * sizeof(SfrPlain) == 0xBF809160u);  // ADC1BUFF

}  // namespace pic32

#define PIC32_ADC1 PIC32_BLOCK(pic32::Adc1Regs, pic32::ADC1_BASE)
#define AD1CON1 (PIC32_ADC1.ad1con1.val)
#define AD1CON1CLR (PIC32_ADC1.ad1con1.clr)
#define AD1CON1SET (PIC32_ADC1.ad1con1.set)
#define AD1CON1INV (PIC32_ADC1.ad1con1.inv)
#define AD1CON1bits (PIC32_ADC1.ad1con1.bits)
#define AD1CON2 (PIC32_ADC1.ad1con2.val)
#define AD1CON2CLR (PIC32_ADC1.ad1con2.clr)
#define AD1CON2SET (PIC32_ADC1.ad1con2.set)
#define AD1CON2INV (PIC32_ADC1.ad1con2.inv)
#define AD1CON2bits (PIC32_ADC1.ad1con2.bits)
#define AD1CON3 (PIC32_ADC1.ad1con3.val)
#define AD1CON3CLR (PIC32_ADC1.ad1con3.clr)
#define AD1CON3SET (PIC32_ADC1.ad1con3.set)
#define AD1CON3INV (PIC32_ADC1.ad1con3.inv)
#define AD1CON3bits (PIC32_ADC1.ad1con3.bits)
#define AD1CHS (PIC32_ADC1.ad1chs.val)
#define AD1CHSCLR (PIC32_ADC1.ad1chs.clr)
#define AD1CHSSET (PIC32_ADC1.ad1chs.set)
#define AD1CHSINV (PIC32_ADC1.ad1chs.inv)
#define AD1CHSbits (PIC32_ADC1.ad1chs.bits)
#define AD1CSSL (PIC32_ADC1.ad1cssl.val)
#define AD1CSSLCLR (PIC32_ADC1.ad1cssl.clr)
#define AD1CSSLSET (PIC32_ADC1.ad1cssl.set)
#define AD1CSSLINV (PIC32_ADC1.ad1cssl.inv)
#define AD1CSSLbits (PIC32_ADC1.ad1cssl.bits)
#define AD1PCFG (PIC32_ADC1.ad1pcfg.val)
#define AD1PCFGCLR (PIC32_ADC1.ad1pcfg.clr)
#define AD1PCFGSET (PIC32_ADC1.ad1pcfg.set)
#define AD1PCFGINV (PIC32_ADC1.ad1pcfg.inv)
#define AD1PCFGbits (PIC32_ADC1.ad1pcfg.bits)
#define ADC1BUF0 (PIC32_ADC1.adc1buf[0].val)
#define ADC1BUF1 (PIC32_ADC1.adc1buf[1].val)
#define ADC1BUF2 (PIC32_ADC1.adc1buf[2].val)
#define ADC1BUF3 (PIC32_ADC1.adc1buf[3].val)
#define ADC1BUF4 (PIC32_ADC1.adc1buf[4].val)
#define ADC1BUF5 (PIC32_ADC1.adc1buf[5].val)
#define ADC1BUF6 (PIC32_ADC1.adc1buf[6].val)
#define ADC1BUF7 (PIC32_ADC1.adc1buf[7].val)
#define ADC1BUF8 (PIC32_ADC1.adc1buf[8].val)
#define ADC1BUF9 (PIC32_ADC1.adc1buf[9].val)
#define ADC1BUFA (PIC32_ADC1.adc1buf[10].val)
#define ADC1BUFB (PIC32_ADC1.adc1buf[11].val)
#define ADC1BUFC (PIC32_ADC1.adc1buf[12].val)
#define ADC1BUFD (PIC32_ADC1.adc1buf[13].val)
#define ADC1BUFE (PIC32_ADC1.adc1buf[14].val)
#define ADC1BUFF (PIC32_ADC1.adc1buf[15].val)
