// ADC1, the 10-bit successive-approximation converter (reference manual,
// section 17 "10-bit ADC"; timing from the data sheet's table "Analog-to-
// Digital Conversion Timing Requirements").
//
// Registers: AD1CON1, AD1CON2, AD1CON3, AD1CHS, AD1CSSL, AD1PCFG and the
// result buffer ADC1BUF0..F (read-only, no CLR/SET/INV).
//
// Sequence. A sample/convert sequence is an acquisition (SAMP = 1: the
// sample-and-hold follows the input) and a conversion of 12 TAD.
//   - Acquisition starts when software sets SAMP, or by itself with
//     ASAM = 1: when ON is set, when ASAM is set while idle, and 0.5 TAD
//     after each conversion (TCSS).
//   - It ends by the trigger SSRC selects: 000 software clearing SAMP; 111
//     the internal counter after SAMC TAD (SAMC = 0 is "not allowed": it is
//     reported and taken as no sampling time); 001 INT0 and 010 Timer3 are
//     not modelled (reported once; the acquisition then never ends). The
//     held voltage is the input's at that moment; with a software trigger
//     the conversion starts 1 TAD later (TPCS), with the counter at once.
//   - At the end of the conversion the result goes to the next buffer word,
//     DONE is set, and after SMPI + 1 conversions AD1IF is raised, the
//     buffer pointer returns to word 0 (BUFM = 0) or the other half is taken
//     (BUFM = 1, BUFS shows the half being filled), the scan starts again at
//     its first input, and CLRASAM clears ASAM. DONE stays set in manual
//     sampling until software clears it; with ASAM = 1 it is cleared when the
//     next acquisition starts, 0.5 TAD after it was set (the reference
//     manual: "not persistent in automatic modes"; AD1IF is the flag to poll).
//   - DONE is readable and clearable only (R/C): a written 1 is ignored.
//     ON = 0 aborts a conversion without touching the buffer.
// Clock. TAD = 2 TPB (ADCS + 1) from PBCLK, or the internal RC oscillator
// with ADRC = 1 (uncalibrated; vboard takes its nominal 250 ns, the
// "internal RC oscillator period" of the sibling data sheets, which give
// about 3 us per conversion as the chip's fact sheet says). A TAD below the
// data sheet's 65 ns, an acquisition shorter than 1 TAD (and 132 ns), and a
// conversion started within 2 us (TDPU) of ON are events
//   {"type":"adc-timing","phase":"tad"|"sample"|"stabilise","measured_ns":N,"min_ns":M}
// and the conversion goes on as if the part met them.
// Inputs. MUX A: CH0SA (or, with CSCNA, the AD1CSSL inputs in ascending
// order), negative input VR- or AN1 (CH0NA); MUX B (CH0SB, CH0NB) on every
// second sample with ALTS. An input whose AD1PCFG bit is 1 (digital) is
// connected to AVSS. The pin's voltage is its net's: a strong driver's level
// (the port driving it), else an analog source such as a potentiometer.
// References: VCFG selects AVDD/AVSS (3.3 V / 0 V) or the VREF+ (RA10) and
// VREF- (RA9) pins. OFFCAL connects both inputs to VR-.
// Transfer: code = floor(1024 (Vin+ - Vin-) / (VR+ - VR-)), limited to
// 0..1023; an ideal converter (no offset, gain or linearity error).
// Format: each 10-bit result is converted when the buffer word is read, per
// the current FORM: integer, signed integer, fractional, signed fractional,
// in 16 or 32 bits.
// AD1PCFG also tells the ports which RBn pins are analog (digital input
// reads 0).
#pragma once
#include <array>

#include "sim/soc/peripheral.h"

namespace vb {

class Adc1 : public Peripheral {
 public:
  // Register indices.
  enum : size_t { CON1, CON2, CON3, CHS, CSSL, PCFG, BUF0 };
  // AD1CON1 bits
  static constexpr u32 kDone = 1u << 0, kSamp = 1u << 1, kAsam = 1u << 2, kClrAsam = 1u << 4, kOn = 1u << 15;
  static constexpr double kAvdd = 3.3;  // the board's analog supply
  static constexpr Time kRcTad = 250'000;  // ps: internal RC oscillator, nominal
  static constexpr Time kMinTad = 65'000;  // ps: AD50
  static constexpr Time kMinSample = 132'000;  // ps: AD57, and at least 1 TAD
  static constexpr Time kStabilise = 2'000'000;  // ps: AD63 TDPU

  explicit Adc1(PeripheralContext& ctx);
  ~Adc1() override;

  u32 on_read(size_t reg, u32 stored) override;
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override;
  void on_reset() override;
  u32 live_value(size_t reg) override;

  // The 10-bit result of buffer word n (before formatting).
  u16 raw(unsigned n) const { return raw_[n & 15]; }
  // TAD in force (ps).
  Time tad() const;

 private:
  enum class State { Off, Idle, Sampling, Converting };

  void apply_pcfg();
  void start_sampling();
  void end_sampling();  // the trigger: hold the input, start the conversion
  void conversion_done();
  void cancel();
  unsigned next_input(bool& mux_b);
  double pin_volts(unsigned an);
  u16 convert(unsigned an_pos, bool neg_an1);
  u32 format(u16 code) const;
  void timing(const char* phase, Time measured, Time min);
  void set_bit(size_t reg, u32 bit, bool on) { value(reg) = on ? (value(reg) | bit) : (value(reg) & ~bit); }

  State state_ = State::Off;
  Time on_time_ = 0;
  Time sample_start_ = 0;
  Scheduler::Id event_ = 0;
  std::array<u16, 16> raw_{};
  unsigned count_ = 0;     // conversions since the last interrupt (the next buffer word)
  unsigned scan_pos_ = 0;  // next AD1CSSL input to try
  bool alt_b_ = false;     // the next sample is MUX B's (ALTS)
  u16 held_ = 0;           // the code of the input held for this conversion
  bool warned_trigger_ = false;
};

}  // namespace vb
