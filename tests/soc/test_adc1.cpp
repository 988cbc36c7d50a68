// ADC1 through its registers, against the reference manual's 10-bit ADC
// section (register tables 17-1..17-6, the result format tables 17-2 and
// 17-3, DONE operation, buffer fill, scan and alternate modes) and the data
// sheet's conversion timing (12 TAD, TPCS 1 TAD, TCSS 0.5 TAD, AD50/AD57/AD63).
#include <gtest/gtest.h>

#include <cmath>

#include "sim/soc/adc1.h"
#include "sim/soc/chipmap.h"
#include "tests/support/rig.h"

using namespace vb;

namespace {

constexpr u32 CON1 = 0x00, CON2 = 0x10, CON3 = 0x20, CHS = 0x40, CSSL = 0x50, PCFG = 0x60, BUF = 0x70;
constexpr u32 CLR = 4, SET = 8;
constexpr u32 DONE = 1u << 0, SAMP = 1u << 1, ASAM = 1u << 2, CLRASAM = 1u << 4, ON = 1u << 15;
constexpr u32 SSRC_AUTO = 7u << 5;
constexpr u32 BUFM = 1u << 1, ALTS = 1u << 0, CSCNA = 1u << 10, OFFCAL = 1u << 12, BUFS = 1u << 7;
constexpr u32 ADRC = 1u << 15;
constexpr double kLsb = 3.3 / 1024;

u32 smpi(unsigned n) { return n << 2; }
u32 samc(unsigned n) { return n << 8; }
u32 form(unsigned n) { return n << 8; }
u32 ch0sa(unsigned n) { return n << 16; }
u32 ch0sb(unsigned n) { return n << 24; }
// The middle of code n's input range.
double mid(unsigned code) { return (code + 0.5) * kLsb; }

struct Rig : test::PeripheralRig {
  Adc1* adc = nullptr;
  u32 base = chip_peripheral("ADC1").base;
  double volts[16] = {};

  explicit Rig(u64 pbclk_hz = 10'000'000) : PeripheralRig(pbclk_hz) {
    adc = &add<Adc1>();
    for (unsigned n = 0; n < 16; ++n)
      net("RB" + std::to_string(n)).set_voltage_source([this, n] { return volts[n]; });
  }
  u32 rd(u32 off) { return bus.load(base + off, 4); }
  void wr(u32 off, u32 v) { bus.store(base + off, 4, v); }
  u32 buf(unsigned n) { return rd(BUF + 0x10 * n); }
  bool done() { return rd(CON1) & DONE; }
  std::vector<Time> ad1if() const { return irq.times(irq::kAdc1); }
  // Manual sampling, software trigger: sample for `sample`, then convert.
  void sample_and_convert(Time sample) {
    wr(CON1 + SET, SAMP);
    run_for(sample);
    wr(CON1 + CLR, SAMP);
  }
};

TEST(Adc1, RegistersReadAsTheirTablesDeclare) {
  Rig r;
  for (u32 off : {CON1, CON2, CON3, CHS, CSSL, PCFG}) EXPECT_EQ(r.rd(off), 0u) << off;
  struct Case {
    u32 off, written, reads;
  } cases[] = {
      // ON off so that nothing starts; DONE is clear-only, so a written 1 stays 0.
      {CON1, 0xFFFFFFFF & ~ON, 0x27F6},
      {CON2, 0xFFFFFFFF, 0xF43F},  // BUFS is read-only
      {CON3, 0xFFFFFFFF, 0x9FFF},
      {CHS, 0xFFFFFFFF, 0x8F8F0000},
      {CSSL, 0xFFFFFFFF, 0xFFFF},
      {PCFG, 0xFFFFFFFF, 0xFFFF},
  };
  for (const Case& c : cases) {
    r.wr(c.off, c.written);
    EXPECT_EQ(r.rd(c.off), c.reads) << std::hex << c.off;
  }
  r.wr(BUF, 0x155);  // read-only result
  EXPECT_EQ(r.buf(0), 0x80000000u) << "code 0 read as FORM 111 (signed fractional 32)";
  r.wr(CON1, 0);
  EXPECT_EQ(r.buf(0), 0u);
  // Strict mode: reserved trigger sources and aliases of the buffer words.
  EXPECT_THROW(r.wr(CON1, 3u << 5), SimError);
  EXPECT_THROW(r.wr(CON1, 6u << 5), SimError);
  EXPECT_THROW(r.wr(BUF + SET, 1), SimError);
}

TEST(Adc1, PortConfigurationDecidesWhichPinsAreAnalog) {
  Rig r;
  EXPECT_EQ(r.pins.analog.size(), 16u);  // reset: every ANn analog
  r.wr(PCFG, 0xFFFF);
  EXPECT_TRUE(r.pins.analog.empty());
  r.wr(PCFG + CLR, 1u << 14);
  EXPECT_EQ(r.pins.analog, (std::set<std::string>{"RB14"}));
}

// Manual sampling, software trigger: DONE at 1 TAD (TPCS) + 12 TAD after SAMP
// is cleared, persistent until software clears it; AD1IF per SMPI = 0.
TEST(Adc1, ManualConversionTimesAndPersistentDone) {
  Rig r;  // PBCLK 10 MHz, ADCS 0: TAD = 2 TPB = 200 ns
  r.volts[14] = mid(512);
  r.wr(CHS, ch0sa(14));
  r.wr(CON1, ON);
  r.run_for(us(3));
  EXPECT_FALSE(r.rd(CON1) & SAMP) << "ASAM = 0: no sampling until software sets SAMP";
  r.wr(CON1 + SET, SAMP);
  EXPECT_TRUE(r.rd(CON1) & SAMP);
  r.run_for(us(1));
  r.wr(CON1 + CLR, SAMP);
  const Time trigger = r.sched.now();
  r.run_to(trigger + ns(13 * 200) - 1);
  EXPECT_FALSE(r.done());
  EXPECT_TRUE(r.ad1if().empty());
  r.run_to(trigger + ns(13 * 200));
  EXPECT_TRUE(r.done());
  EXPECT_EQ(r.buf(0), 512u);
  EXPECT_EQ(r.ad1if(), std::vector<Time>{trigger + ns(2600)});
  r.run_for(ms(1));
  EXPECT_TRUE(r.done()) << "manual mode: DONE stays set";
  r.wr(CON1 + SET, DONE);  // a written 1 does nothing
  r.wr(CON1 + CLR, DONE);
  EXPECT_FALSE(r.done());
  r.wr(CON1 + SET, DONE);
  EXPECT_FALSE(r.done()) << "software cannot set DONE";
  EXPECT_TRUE(r.of("adc-timing").empty());
}

// Auto-sample with a software trigger: sampling restarts 0.5 TAD after each
// conversion, and DONE is cleared as it does; the latched AD1IF remains.
TEST(Adc1, AutoSampleMakesDoneShortAndAd1ifTheFlagToPoll) {
  Rig r;
  r.volts[14] = mid(300);
  r.wr(CON3, ADRC | samc(31) | 31);  // internal RC: TAD 250 ns nominal
  r.wr(CHS, ch0sa(14));
  r.wr(CON1, ASAM);
  r.wr(CON1 + SET, ON);
  EXPECT_TRUE(r.rd(CON1) & SAMP) << "ASAM: sampling starts with the module";
  r.run_for(us(10));
  r.wr(CON1 + CLR, SAMP);
  const Time trigger = r.sched.now();
  const Time done_at = trigger + ns(13 * 250);  // 3.25 us: 1 TAD then 12 TAD
  r.run_to(done_at - 1);
  EXPECT_FALSE(r.done());
  EXPECT_FALSE(r.rd(CON1) & SAMP) << "holding while converting";
  r.run_to(done_at);
  EXPECT_TRUE(r.done());
  EXPECT_FALSE(r.rd(CON1) & SAMP);
  r.run_to(done_at + ns(125) - 1);
  EXPECT_TRUE(r.done());
  r.run_to(done_at + ns(125));
  EXPECT_FALSE(r.done()) << "not persistent in automatic modes";
  EXPECT_TRUE(r.rd(CON1) & SAMP);
  EXPECT_TRUE(r.irq.flag[irq::kAdc1]);
  EXPECT_EQ(r.buf(0), 300u);
  // No second conversion without a trigger.
  r.run_for(ms(5));
  EXPECT_EQ(r.ad1if().size(), 1u);
}

// Auto-convert: SAMC TAD of sampling, 12 TAD of conversion, 0.5 TAD to the
// next sample; SMPI + 1 results per interrupt, filling ADC1BUF0 upwards.
TEST(Adc1, AutoConvertRunsByItselfAndFillsTheBufferPerSmpi) {
  Rig r;  // TAD 200 ns
  r.wr(CON3, samc(2));
  r.wr(CON2, smpi(3));
  r.wr(CHS, ch0sa(14));
  double v = mid(100);
  r.net("RB14").set_voltage_source([&v] {
    double now = v;
    v += 10 * kLsb;  // each sample 10 codes higher
    return now;
  });
  r.wr(CON1, SSRC_AUTO | ASAM | ON);
  const Time start = r.sched.now();
  const Time period = ns(200 * 2 + 200 * 12 + 100);  // (SAMC + 12 + 0.5) TAD
  r.run_to(start + 8 * period);
  auto irqs = r.ad1if();
  ASSERT_EQ(irqs.size(), 2u);
  EXPECT_EQ(irqs[0], start + 3 * period + ns(2800));
  EXPECT_EQ(irqs[1], start + 7 * period + ns(2800));
  // The second sequence of four overwrote the first: 140, 150, 160, 170.
  for (unsigned n = 0; n < 4; ++n) EXPECT_EQ(r.buf(n), 140u + 10 * n) << n;
  EXPECT_EQ(r.buf(4), 0u);
}

// Result formats, Tables 17-2 and 17-3; the format applies when a word is
// read, so one result reads in all eight forms.
TEST(Adc1, ResultFormatsOfTheReferenceManualTables) {
  struct Row {
    unsigned code;
    u32 f[8];  // FORM 000 .. 111
  } rows[] = {
      {1023, {1023, 0x01FF, 0xFFC0, 0x7FC0, 1023, 0x000001FF, 0xFFC00000, 0x7FC00000}},
      {512, {512, 0x0000, 0x8000, 0x0000, 512, 0x00000000, 0x80000000, 0x00000000}},
      {511, {511, 0xFFFF, 0x7FC0, 0xFFC0, 511, 0xFFFFFFFF, 0x7FC00000, 0xFFC00000}},
      {1, {1, 0xFE01, 0x0040, 0x8040, 1, 0xFFFFFE01, 0x00400000, 0x80400000}},
      {0, {0, 0xFE00, 0x0000, 0x8000, 0, 0xFFFFFE00, 0x00000000, 0x80000000}},
  };
  for (const Row& row : rows) {
    Rig r;
    r.volts[3] = mid(row.code);
    r.wr(CHS, ch0sa(3));
    r.wr(CON1, ON);
    r.sample_and_convert(us(1));
    r.run_for(us(5));
    ASSERT_TRUE(r.done());
    for (unsigned f = 0; f < 8; ++f) {
      r.wr(CON1, ON | form(f));
      EXPECT_EQ(r.buf(0), row.f[f]) << "code " << row.code << " FORM " << f;
    }
  }
}

// code = floor(1024 (Vin+ - Vin-) / (VR+ - VR-)), 0..1023.
TEST(Adc1, TransferFunctionAndInputSelection) {
  struct Case {
    const char* what;
    double an14, an1;
    u32 chs_extra, pcfg;
    unsigned code;
  } cases[] = {
      {"0 V", 0.0, 0, 0, 0, 0},
      {"just below 1 LSB", kLsb * 0.999, 0, 0, 0, 0},
      {"1 LSB", kLsb * 1.0001, 0, 0, 0, 1},
      {"mid-scale 1.65 V", 1.65, 0, 0, 0, 512},
      {"1022.5 LSB", mid(1022), 0, 0, 0, 1022},
      {"full scale 3.3 V", 3.3, 0, 0, 0, 1023},
      {"AN14 digital: the input is AVSS", 2.0, 0, 0, 1u << 14, 0},
      {"differential, AN1 as negative input", 2.0, 1.0, 1u << 23, 0, 310},
      {"differential below zero", 1.0, 2.0, 1u << 23, 0, 0},
  };
  for (const Case& c : cases) {
    Rig r;
    r.volts[14] = c.an14;
    r.volts[1] = c.an1;
    r.wr(PCFG, c.pcfg);
    r.wr(CHS, ch0sa(14) | c.chs_extra);
    r.wr(CON1, ON);
    r.sample_and_convert(us(1));
    r.run_for(us(5));
    EXPECT_EQ(r.buf(0), c.code) << c.what;
  }
  // A pin the port drives as an output converts its output level; OFFCAL
  // connects both inputs to VR-.
  Rig r;
  r.volts[14] = 1.0;
  int slot = r.net("RB14").add_driver("port");
  r.net("RB14").drive(slot, Drive::High);
  r.wr(CHS, ch0sa(14));
  r.wr(CON1, ON);
  r.sample_and_convert(us(1));
  r.run_for(us(5));
  EXPECT_EQ(r.buf(0), 1023u);
  r.wr(CON2, OFFCAL);
  r.sample_and_convert(us(1));
  r.run_for(us(5));
  EXPECT_EQ(r.buf(0), 0u);
}

TEST(Adc1, ScanAlternateAndSplitBuffer) {
  {
    // Scan AN2, AN5, AN14 in ascending order, three per interrupt; each
    // sequence starts again at the first.
    Rig r;
    r.volts[2] = mid(20);
    r.volts[5] = mid(50);
    r.volts[14] = mid(140);
    r.wr(CSSL, (1u << 14) | (1u << 5) | (1u << 2));
    r.wr(CON2, CSCNA | smpi(2));
    r.wr(CON3, samc(1));
    r.wr(CON1, SSRC_AUTO | ASAM | ON);
    r.run_for(us(20));
    ASSERT_GE(r.ad1if().size(), 2u);
    EXPECT_EQ(r.buf(0), 20u);
    EXPECT_EQ(r.buf(1), 50u);
    EXPECT_EQ(r.buf(2), 140u);
  }
  {
    // ALTS: MUX A (AN14), then MUX B (AN5), alternately.
    Rig r;
    r.volts[5] = mid(50);
    r.volts[14] = mid(140);
    r.wr(CHS, ch0sa(14) | ch0sb(5));
    r.wr(CON2, ALTS | smpi(3));
    r.wr(CON3, samc(1));
    r.wr(CON1, SSRC_AUTO | ASAM | ON);
    r.run_for(us(12));
    ASSERT_GE(r.ad1if().size(), 1u);
    EXPECT_EQ(r.buf(0), 140u);
    EXPECT_EQ(r.buf(1), 50u);
    EXPECT_EQ(r.buf(2), 140u);
    EXPECT_EQ(r.buf(3), 50u);
  }
  {
    // BUFM: two 8-word halves; BUFS shows the half being filled.
    Rig r;
    double v = mid(1);
    r.net("RB0").set_voltage_source([&v] {
      double now = v;
      v += kLsb;
      return now;
    });
    r.wr(CON2, BUFM | smpi(1));
    r.wr(CON1, ON);
    auto one = [&r] {
      r.sample_and_convert(us(1));
      r.run_for(us(5));
    };
    one();
    one();  // interrupt: the next pair goes to the upper half
    EXPECT_TRUE(r.rd(CON2) & BUFS);
    one();
    one();
    EXPECT_FALSE(r.rd(CON2) & BUFS);
    EXPECT_EQ(r.ad1if().size(), 2u);
    EXPECT_EQ(r.buf(0), 1u);
    EXPECT_EQ(r.buf(1), 2u);
    EXPECT_EQ(r.buf(8), 3u);
    EXPECT_EQ(r.buf(9), 4u);
  }
}

TEST(Adc1, ClrasamStopsAfterOneSequenceAndOffAbortsAConversion) {
  Rig r;
  r.volts[0] = mid(77);
  r.wr(CON2, smpi(1));
  r.wr(CON3, samc(1));
  r.wr(CON1, SSRC_AUTO | ASAM | CLRASAM | ON);
  r.run_for(ms(1));
  EXPECT_EQ(r.ad1if().size(), 1u);
  EXPECT_FALSE(r.rd(CON1) & ASAM) << "hardware cleared ASAM at the interrupt";
  EXPECT_EQ(r.buf(0), 77u);
  EXPECT_EQ(r.buf(1), 77u);

  Rig s;
  s.volts[0] = mid(500);
  s.wr(CON1, ON);
  s.sample_and_convert(us(1));
  s.run_for(us(1));  // half way through the conversion
  s.wr(CON1 + CLR, ON);
  s.run_for(us(10));
  EXPECT_EQ(s.buf(0), 0u) << "the buffer keeps its last value";
  EXPECT_FALSE(s.done());
  EXPECT_TRUE(s.ad1if().empty());
}

TEST(Adc1, TimingOutsideTheDataSheetIsReported) {
  struct Case {
    const char* phase;
    u64 pbclk_hz;
    u32 adcs;
    Time after_on, sample;
    long long measured_ns, min_ns;
  } cases[] = {
      {"tad", 80'000'000, 0, us(5), us(1), 25, 65},           // 2 TPB at 80 MHz
      {"sample", 10'000'000, 0, us(5), ns(100), 100, 200},    // below 1 TAD
      {"stabilise", 10'000'000, 0, ns(500), ns(500), 1000, 2000},
  };
  for (const Case& c : cases) {
    Rig r(c.pbclk_hz);
    r.wr(CON3, c.adcs);
    r.wr(CON1, ON);
    r.run_for(c.after_on);
    r.sample_and_convert(c.sample);
    r.run_for(us(20));
    auto ev = r.of("adc-timing");
    ASSERT_EQ(ev.size(), 1u) << c.phase;
    EXPECT_EQ(ev[0].get("phase"), c.phase);
    EXPECT_EQ(ev[0].get("measured_ns"), std::to_string(c.measured_ns)) << c.phase;
    EXPECT_EQ(ev[0].get("min_ns"), std::to_string(c.min_ns)) << c.phase;
    EXPECT_TRUE(r.done()) << "the conversion still completes";
  }
}

}  // namespace
