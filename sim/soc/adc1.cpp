#include "sim/soc/adc1.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "sim/core/event_types.h"
#include "sim/soc/chipmap.h"

namespace vb {

namespace {
const RegisterEvent kAdcTiming{{"adc-timing", "ADC1", "a conversion set up outside the data sheet's timing",
                                {{"source", FieldKind::String, "the converter"},
                                 {"phase", FieldKind::String, "which time"},
                                 {"measured_ns", FieldKind::Int, "as set up"},
                                 {"min_ns", FieldKind::Int, "the data sheet's minimum"}}}};
}  // namespace

namespace {

constexpr const char* kBufNames[16] = {"ADC1BUF0", "ADC1BUF1", "ADC1BUF2", "ADC1BUF3", "ADC1BUF4", "ADC1BUF5",
                                       "ADC1BUF6", "ADC1BUF7", "ADC1BUF8", "ADC1BUF9", "ADC1BUFA", "ADC1BUFB",
                                       "ADC1BUFC", "ADC1BUFD", "ADC1BUFE", "ADC1BUFF"};

// AD1CON2 bits
constexpr u32 kAlts = 1u << 0, kBufm = 1u << 1, kBufs = 1u << 7, kCscna = 1u << 10, kOffcal = 1u << 12;
// AD1CON3
constexpr u32 kAdrc = 1u << 15;
// AD1CHS
constexpr u32 kCh0na = 1u << 23, kCh0nb = 1u << 31;

constexpr unsigned kSsrcSoftware = 0, kSsrcInt0 = 1, kSsrcTimer3 = 2, kSsrcAuto = 7;

std::vector<SfrReg> regs() {
  std::vector<SfrReg> r = {
      // DONE is R/C: the model ignores a written 1 (on_write).
      SfrReg::with_fields("AD1CON1", 0x00, 0,
                          {{"DONE", 0},
                           {"SAMP", 1},
                           {"ASAM", 2},
                           {"CLRASAM", 4},
                           {"SSRC", 5, 3, Acc::RW, 0b01111000},  // 011..110 reserved
                           {"FORM", 8, 3},
                           {"SIDL", 13},
                           {"ON", 15}}),
      SfrReg::with_fields("AD1CON2", 0x10, 0,
                          {{"ALTS", 0},
                           {"BUFM", 1},
                           {"SMPI", 2, 4},
                           {"BUFS", 7, 1, Acc::R},
                           {"CSCNA", 10},
                           {"OFFCAL", 12},
                           {"VCFG", 13, 3}}),
      SfrReg::with_fields("AD1CON3", 0x20, 0, {{"ADCS", 0, 8}, {"SAMC", 8, 5}, {"ADRC", 15}}),
      SfrReg::with_fields("AD1CHS", 0x40, 0, {{"CH0SA", 16, 4}, {"CH0NA", 23}, {"CH0SB", 24, 4}, {"CH0NB", 31}}),
      SfrReg::with_fields("AD1CSSL", 0x50, 0, {{"CSSL", 0, 16}}),
      SfrReg::with_fields("AD1PCFG", 0x60, 0, {{"PCFG", 0, 16}}),
  };
  for (u32 n = 0; n < 16; ++n)
    r.push_back(SfrReg::with_fields(kBufNames[n], 0x70 + 0x10 * n, 0, {{"ADC1BUF", 0, 32, Acc::R}}, false));
  return r;
}

}  // namespace

Adc1::Adc1(PeripheralContext& ctx) : Peripheral(ctx, chip_peripheral("ADC1"), regs()) {
  set_stable(CON1);  // DONE and SAMP change in the conversion's events
}

Adc1::~Adc1() { cancel(); }

void Adc1::cancel() {
  if (event_) ctx_.sched.cancel(event_);
  event_ = 0;
}

Time Adc1::tad() const {
  u32 con3 = value(CON3);
  if (con3 & kAdrc) return kRcTad;
  return 2 * ctx_.clocks.pbclk_period * ((con3 & 0xFF) + 1);
}

void Adc1::timing(const char* phase, Time measured, Time min) {
  ctx_.events.emit(Event(ctx_.sched.now(), "adc-timing")
                       .add("source", info().name)
                       .add("phase", phase)
                       .add("measured_ns", static_cast<u64>(measured / 1000))
                       .add("min_ns", static_cast<u64>(min / 1000)));
}

void Adc1::apply_pcfg() {
  u32 v = value(PCFG);
  for (const PinUse& u : info().pins) {
    unsigned n = static_cast<unsigned>(std::stoul(u.function + 2));  // "AN14" -> 14
    ctx_.pins.set_analog(u.pin, !((v >> n) & 1));
  }
}

void Adc1::on_reset() {
  cancel();
  state_ = State::Off;
  raw_.fill(0);
  count_ = scan_pos_ = 0;
  alt_b_ = false;
  held_ = 0;
  warned_trigger_ = false;
  apply_pcfg();
}

u32 Adc1::live_value(size_t reg) {
  if (reg >= BUF0) return format(raw_[reg - BUF0]);
  return value(reg);
}

u32 Adc1::on_read(size_t reg, u32 stored) {
  // Each result is formatted as it is read, by the FORM in force then.
  if (reg >= BUF0) return format(raw_[reg - BUF0]);
  return stored;
}

void Adc1::on_write(size_t reg, u32 old_value, u32, u32, SfrOp) {
  if (reg == PCFG) {
    apply_pcfg();
    return;
  }
  if (reg != CON1) return;
  // DONE can only be cleared by software.
  if (!(old_value & kDone)) value(CON1) &= ~kDone;
  const u32 nv = value(CON1);
  const bool was_on = old_value & kOn, on = nv & kOn;
  if (!was_on && !on) return;
  if (was_on && !on) {
    // Off: an unfinished conversion is dropped, the buffer keeps its words.
    cancel();
    state_ = State::Off;
    set_bit(CON1, kSamp, false);
    return;
  }
  if (!was_on) {
    state_ = State::Idle;
    on_time_ = ctx_.sched.now();
    count_ = scan_pos_ = 0;
    alt_b_ = false;
    if (nv & (kAsam | kSamp)) start_sampling();
    return;
  }
  const bool samp_set = !(old_value & kSamp) && (nv & kSamp);
  const bool samp_cleared = (old_value & kSamp) && !(nv & kSamp);
  switch (state_) {
    case State::Converting:
      set_bit(CON1, kSamp, false);  // the sample-and-hold is holding
      break;
    case State::Sampling:
      if (samp_cleared) {
        if (((nv >> 5) & 7) == kSsrcSoftware) {
          end_sampling();
        } else {
          // Manual sampling ended without a conversion.
          cancel();
          state_ = State::Idle;
        }
      }
      break;
    case State::Idle:
      if (samp_set || (!(old_value & kAsam) && (nv & kAsam))) start_sampling();
      break;
    case State::Off:
      break;
  }
}

void Adc1::start_sampling() {
  cancel();
  state_ = State::Sampling;
  sample_start_ = ctx_.sched.now();
  u32 con1 = value(CON1);
  set_bit(CON1, kSamp, true);
  if (con1 & kAsam) set_bit(CON1, kDone, false);  // not persistent in automatic modes
  unsigned ssrc = (con1 >> 5) & 7;
  if (ssrc == kSsrcAuto) {
    unsigned samc = (value(CON3) >> 8) & 31;
    event_ = ctx_.sched.at(sample_start_ + samc * tad(), [this] {
      event_ = 0;
      end_sampling();
    });
  } else if ((ssrc == kSsrcInt0 || ssrc == kSsrcTimer3) && !warned_trigger_) {
    warned_trigger_ = true;
    warn(std::string("conversion trigger ") + (ssrc == kSsrcInt0 ? "INT0" : "Timer3") +
         " is not modelled: sampling never ends");
  }
}

void Adc1::end_sampling() {
  const Time now = ctx_.sched.now();
  const Time t = tad();
  if (t < kMinTad) timing("tad", t, kMinTad);
  const Time min_sample = std::max(t, kMinSample);
  if (now - sample_start_ < min_sample) timing("sample", now - sample_start_, min_sample);
  if (now - on_time_ < kStabilise) timing("stabilise", now - on_time_, kStabilise);
  set_bit(CON1, kSamp, false);
  state_ = State::Converting;
  bool mux_b = false;
  unsigned an = next_input(mux_b);
  bool neg_an1 = value(CHS) & (mux_b ? kCh0nb : kCh0na);
  held_ = convert(an, neg_an1);
  const bool counter = ((value(CON1) >> 5) & 7) == kSsrcAuto;
  event_ = ctx_.sched.at(now + (counter ? 0 : t) + 12 * t, [this] { conversion_done(); });
}

unsigned Adc1::next_input(bool& mux_b) {
  const u32 con2 = value(CON2), chs = value(CHS);
  mux_b = (con2 & kAlts) && alt_b_;
  alt_b_ = (con2 & kAlts) ? !alt_b_ : false;
  if (mux_b) return (chs >> 24) & 15;
  if (!(con2 & kCscna)) return (chs >> 16) & 15;
  const u32 list = value(CSSL) & 0xFFFF;
  if (!list) return (chs >> 16) & 15;
  for (unsigned i = 0; i < 16; ++i) {
    unsigned n = (scan_pos_ + i) % 16;
    if ((list >> n) & 1) {
      scan_pos_ = (n + 1) % 16;
      return n;
    }
  }
  return 0;
}

double Adc1::pin_volts(unsigned an) {
  if ((value(PCFG) >> an) & 1) return 0.0;  // a digital pin's multiplexer input is AVSS
  for (const PinUse& u : info().pins)
    if (static_cast<unsigned>(std::stoul(u.function + 2)) == an) return ctx_.pins.net(u.pin).volts(kAvdd);
  return 0.0;
}

u16 Adc1::convert(unsigned an_pos, bool neg_an1) {
  const unsigned vcfg = (value(CON2) >> 13) & 7;
  // VREF+ is RA10 and VREF- RA9 on this package; codes 1xx are AVDD/AVSS.
  const double vr_plus = (vcfg == 1 || vcfg == 3) ? ctx_.pins.net("RA10").volts(kAvdd) : kAvdd;
  const double vr_minus = (vcfg == 2 || vcfg == 3) ? ctx_.pins.net("RA9").volts(kAvdd) : 0.0;
  if (value(CON2) & kOffcal) return 0;  // both inputs on VR-: an ideal converter has no offset
  const double vin_minus = neg_an1 ? pin_volts(1) : vr_minus;
  const double span = vr_plus - vr_minus;
  if (span <= 0) return 0;
  const double x = std::floor((pin_volts(an_pos) - vin_minus) / span * 1024.0);
  return static_cast<u16>(std::clamp(x, 0.0, 1023.0));
}

u32 Adc1::format(u16 code) const {
  const i32 s = static_cast<i32>(code) - 512;
  switch ((value(CON1) >> 8) & 7) {
    case 0: return code;                                      // integer 16
    case 1: return static_cast<u32>(s) & 0xFFFF;              // signed integer 16
    case 2: return static_cast<u32>(code) << 6;               // fractional 16
    case 3: return (static_cast<u32>(s) << 6) & 0xFFFF;       // signed fractional 16
    case 4: return code;                                      // integer 32
    case 5: return static_cast<u32>(s);                       // signed integer 32
    case 6: return static_cast<u32>(code) << 22;              // fractional 32
    default: return static_cast<u32>(s) << 22;               // signed fractional 32
  }
}

void Adc1::conversion_done() {
  event_ = 0;
  u32 con2 = value(CON2);
  const bool bufm = con2 & kBufm;
  const unsigned base = bufm && (con2 & kBufs) ? 8 : 0, size = bufm ? 8 : 16;
  const unsigned word = base + count_ % size;
  raw_[word] = held_;
  value(BUF0 + word) = format(held_);
  set_bit(CON1, kDone, true);
  if (++count_ >= ((con2 >> 2) & 15) + 1) {
    count_ = 0;
    scan_pos_ = 0;
    alt_b_ = false;
    if (bufm) set_bit(CON2, kBufs, !(con2 & kBufs));
    if (value(CON1) & kClrAsam) set_bit(CON1, kAsam, false);
    ctx_.irq.raise(irq::kAdc1);
  }
  state_ = State::Idle;
  if (value(CON1) & kAsam)
    event_ = ctx_.sched.at(ctx_.sched.now() + tad() / 2, [this] {
      event_ = 0;
      start_sampling();
    });
}

}  // namespace vb
