// The DS18B20 model against its data sheet: CRC test vectors, the
// temperature table, bus timing, ROM and function commands, and what the
// part does with a master whose timing is out of its limits.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <set>

#include "sim/devices/ds18b20.h"
#include "tests/support/onewire_master.h"
#include "tests/support/rig.h"

using namespace vb;
using namespace vb::test;

namespace {

struct Bus {
  DeviceRig rig{7};
  Ds18b20 dev;
  OneWireMaster m;
  using Params = std::vector<std::pair<std::string, std::string>>;
  explicit Bus(Params params = {}) : m(rig, "RB4") {
    for (auto& [k, v] : params) dev.set_param(k, v);
    dev.attach(rig.ctx);
  }
  std::vector<u8> read_scratchpad(size_t n = 9) {
    EXPECT_TRUE(m.reset());
    m.write_byte(0xCC);
    m.write_byte(0xBE);
    return m.read_bytes(n);
  }
  void convert_and_wait(Time wait = ms(750)) {
    EXPECT_TRUE(m.reset());
    m.write_byte(0xCC);
    m.write_byte(0x44);
    rig.run_for(wait);
  }
  std::vector<Event> timing_events() const { return rig.of("onewire-timing"); }
};

const std::vector<u8> kPowerUp = {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C};

}  // namespace

TEST(Ds18b20Crc, DataSheetVectors) {
  struct Case {
    std::vector<u8> data;
    u8 crc;
  };
  const char* ascii = "123456789";
  const Case cases[] = {
      {std::vector<u8>(ascii, ascii + 9), 0xA1},
      {{0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00}, 0xA2},
      {{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, 0x1C},
      {kPowerUp, 0x00},  // a block followed by its CRC checks to 0
  };
  for (const Case& c : cases) EXPECT_EQ(Ds18b20::crc8(c.data.data(), c.data.size()), c.crc);
}

TEST(Ds18b20Temperature, DataSheetTableEncoding) {
  struct Case {
    double c;
    u16 raw;
  };
  const Case cases[] = {{125, 0x07D0},     {85, 0x0550},      {25.0625, 0x0191}, {10.125, 0x00A2},
                        {0.5, 0x0008},     {0, 0x0000},       {-0.5, 0xFFF8},    {-10.125, 0xFF5E},
                        {-25.0625, 0xFE6F}, {-55, 0xFC90}};
  for (const Case& c : cases) EXPECT_EQ(Ds18b20::encode(c.c, 12), c.raw) << c.c;
  // Lower resolutions leave their undefined low bits 0 here.
  EXPECT_EQ(Ds18b20::encode(25.0625, 9), 0x0190);
  EXPECT_EQ(Ds18b20::encode(10.125, 11), 0x00A2);
  EXPECT_EQ(Ds18b20::encode(10.125, 10), 0x00A4);  // 10.25: the nearer quarter
}

TEST(Ds18b20Bus, PowerUpScratchpadAndPresence) {
  Bus b;
  std::vector<u8> sp = b.read_scratchpad();
  EXPECT_EQ(sp, kPowerUp);
  EXPECT_TRUE(b.timing_events().empty()) << b.timing_events().front().json();
  // The presence pulse: low from 15..60 us after the release for 60..240 us.
  b.m.low(us(480));
  b.m.release(us(14));
  EXPECT_TRUE(b.m.net().level());
  b.m.release(us(50));
  EXPECT_FALSE(b.m.net().level());
  b.m.release(us(200));
  EXPECT_TRUE(b.m.net().level());
}

TEST(Ds18b20Bus, AbsentSensorLeavesTheLineToThePullUp) {
  Bus b(Bus::Params{{"present", "0"}});
  EXPECT_FALSE(b.m.reset());
  b.m.write_byte(0xCC);
  b.m.write_byte(0xBE);
  EXPECT_EQ(b.m.read_bytes(2), (std::vector<u8>{0xFF, 0xFF}));
}

TEST(Ds18b20Bus, ConvertsTheDataSheetTemperatures) {
  const std::pair<double, u16> cases[] = {{125, 0x07D0},   {85, 0x0550},   {25.0625, 0x0191}, {10.125, 0x00A2},
                                          {0.5, 0x0008},   {0, 0x0000},    {-0.5, 0xFFF8},    {-10.125, 0xFF5E},
                                          {-25.0625, 0xFE6F}, {-55, 0xFC90}};
  Bus b;
  for (auto [c, raw] : cases) {
    b.dev.set_param("temp_c", std::to_string(c));
    b.convert_and_wait();
    std::vector<u8> sp = b.read_scratchpad();
    EXPECT_EQ(sp[0] | (sp[1] << 8), raw) << c;
    EXPECT_EQ(Ds18b20::crc8(sp.data(), 9), 0) << c;
    EXPECT_EQ((sp[0] + sp[6]) & 0x0F, 0) << "reserved byte 6 as on genuine parts";
  }
  EXPECT_TRUE(b.timing_events().empty());
}

TEST(Ds18b20Bus, ReadSlotsShowTheConversionBusyThenDone) {
  Bus b(Bus::Params{{"temp_c", "21.5"}, {"conv_min", "750ms"}});
  EXPECT_TRUE(b.m.reset());
  b.m.write_byte(0xCC);
  b.m.write_byte(0x44);
  Time start = b.rig.sched.now();
  EXPECT_FALSE(b.m.read_bit());
  EXPECT_EQ(b.read_scratchpad(2), (std::vector<u8>{0x50, 0x05})) << "the register holds +85 until the end";
  // Poll with read slots the way a master waits; the first 1 comes at 750 ms.
  EXPECT_TRUE(b.m.reset());
  b.m.write_byte(0xCC);
  b.m.write_byte(0x44);
  start = b.rig.sched.now();
  Time done = 0;
  while (!done) {
    if (b.m.read_bit()) done = b.rig.sched.now();
    ASSERT_LT(b.rig.sched.now() - start, sec(1));
  }
  EXPECT_GE(done - start, ms(750));
  EXPECT_LT(done - start, ms(750) + us(200));
  std::vector<u8> sp = b.read_scratchpad(2);
  EXPECT_EQ(sp[0] | (sp[1] << 8), 0x0158);
}

// Conversion lengths are drawn from conv_min..conv_time by the board's
// seeded generator: inside the range, not all equal, and the same for the
// same seed.
TEST(Ds18b20Bus, ConversionLengthsVaryWithinTheRangeAndFollowTheSeed) {
  auto lengths = [](u64 seed) {
    Bus b(Bus::Params{{"conv_min", "600ms"}, {"conv_time", "750ms"}});
    b.rig.rng.seed(seed);
    std::vector<Time> out;
    for (int k = 0; k < 6; ++k) {
      EXPECT_TRUE(b.m.reset());
      b.m.write_byte(0xCC);
      b.m.write_byte(0x44);
      Time start = b.rig.sched.now();
      while (!b.m.read_bit()) EXPECT_LT(b.rig.sched.now() - start, sec(1));
      out.push_back(b.rig.sched.now() - start);
    }
    return out;
  };
  std::vector<Time> a = lengths(1), again = lengths(1), other = lengths(2);
  for (Time t : a) {
    EXPECT_GE(t, ms(600));
    EXPECT_LT(t, ms(750) + us(200));  // one poll slot of slack
  }
  EXPECT_EQ(a, again);
  EXPECT_NE(a, other);
  EXPECT_NE(*std::min_element(a.begin(), a.end()), *std::max_element(a.begin(), a.end()));
}

TEST(Ds18b20Bus, ResolutionSetsQuantisationAndConversionTime) {
  Bus b(Bus::Params{{"temp_c", "25.0625"}, {"conv_min", "750ms"}});
  EXPECT_TRUE(b.m.reset());
  b.m.write_byte(0xCC);
  b.m.write_byte(0x4E);
  b.m.write_byte(0x11);  // TH
  b.m.write_byte(0xE2);  // TL
  b.m.write_byte(0x1F);  // 9-bit
  std::vector<u8> sp = b.read_scratchpad();
  EXPECT_EQ(sp[2], 0x11);
  EXPECT_EQ(sp[3], 0xE2);
  EXPECT_EQ(sp[4], 0x1F);
  EXPECT_EQ(Ds18b20::crc8(sp.data(), 9), 0);
  b.convert_and_wait(ms(93));
  EXPECT_TRUE(b.dev.converting()) << "9-bit conversion takes 93.75 ms";
  b.rig.run_for(ms(1));
  EXPECT_FALSE(b.dev.converting());
  sp = b.read_scratchpad(2);
  EXPECT_EQ(sp[0] | (sp[1] << 8), 0x0190);
}

TEST(Ds18b20Bus, CopyAndRecallTheUserBytes) {
  Bus b;
  EXPECT_TRUE(b.m.reset());
  b.m.write_byte(0xCC);
  b.m.write_byte(0x4E);
  b.m.write_byte(0x12);
  b.m.write_byte(0x34);
  b.m.write_byte(0xFF);  // only R1 R0 stick: 0x7F
  EXPECT_TRUE(b.m.reset());
  b.m.write_byte(0xCC);
  b.m.write_byte(0x48);
  EXPECT_FALSE(b.m.read_bit()) << "copy in progress";
  b.rig.run_for(ms(11));
  EXPECT_TRUE(b.m.read_bit());
  EXPECT_TRUE(b.m.reset());
  b.m.write_byte(0xCC);
  b.m.write_byte(0x4E);
  b.m.write_byte(0x00);
  b.m.write_byte(0x00);
  b.m.write_byte(0x00);
  EXPECT_EQ(b.read_scratchpad(5), (std::vector<u8>{0x50, 0x05, 0x00, 0x00, 0x1F}));
  EXPECT_TRUE(b.m.reset());
  b.m.write_byte(0xCC);
  b.m.write_byte(0xB8);
  EXPECT_EQ(b.read_scratchpad(5), (std::vector<u8>{0x50, 0x05, 0x12, 0x34, 0x7F}));
}

TEST(Ds18b20Rom, ReadMatchAndSearch) {
  Bus b(Bus::Params{{"serial", "0000123456AB"}});
  EXPECT_TRUE(b.m.reset());
  b.m.write_byte(0x33);
  std::vector<u8> rom = b.m.read_bytes(8);
  EXPECT_EQ(rom[0], 0x28) << "family code";
  EXPECT_EQ(rom[1], 0xAB);
  EXPECT_EQ(Ds18b20::crc8(rom.data(), 8), 0);
  // Match ROM: the right code selects it, a wrong one leaves it silent.
  for (bool right : {true, false}) {
    EXPECT_TRUE(b.m.reset());
    b.m.write_byte(0x55);
    for (int i = 0; i < 8; ++i) b.m.write_byte(right || i != 3 ? rom[i] : rom[i] ^ 0x10);
    b.m.write_byte(0xBE);
    EXPECT_EQ(b.m.read_byte(), right ? 0x50 : 0xFF) << right;
  }
  // Search ROM with one device: every bit and its complement differ.
  EXPECT_TRUE(b.m.reset());
  b.m.write_byte(0xF0);
  std::vector<u8> found(8, 0);
  for (int i = 0; i < 64; ++i) {
    bool bit = b.m.read_bit(), comp = b.m.read_bit();
    ASSERT_NE(bit, comp) << "bit " << i;
    if (bit) found[i / 8] |= static_cast<u8>(1u << (i % 8));
    b.m.write_bit(bit);
  }
  EXPECT_EQ(found, rom);
  b.m.write_byte(0xBE);
  EXPECT_EQ(b.m.read_byte(), 0x50) << "selected after the search";
}

TEST(Ds18b20Timing, OutOfSpecMastersGetWhatThePartWouldDo) {
  struct Case {
    const char* name;
    Bus::Params params;
    OneWireTiming t;
    bool presence;
    std::vector<u8> scratch2;  // first two scratchpad bytes read back
    const char* phase;         // timing event expected ("" = none)
  };
  OneWireTiming an126;
  OneWireTiming late_sample = an126;  // sample 20 us after the falling edge
  late_sample.e = us(14);
  late_sample.f = us(50);
  OneWireTiming short_write0 = an126;  // released at 28 us
  short_write0.c = us(28);
  short_write0.d = us(42);
  OneWireTiming short_reset = an126;
  short_reset.h = us(295);
  const Case cases[] = {
      {"an126", {}, an126, true, {0x50, 0x05}, ""},
      {"late sample, typical part", {}, late_sample, true, {0x50, 0x05}, ""},
      {"late sample, 15 us part", {{"read0_hold", "15us"}}, late_sample, true, {0xFF, 0xFF}, ""},
      {"short write-0, typical part", {}, short_write0, true, {0xFF, 0xFF}, "write0-low"},
      {"short write-0, early-sampling part", {{"write_sample", "15us"}}, short_write0, true, {0x50, 0x05},
       "write0-low"},
      {"short reset", {}, short_reset, false, {0xFF, 0xFF}, "reset-low"},
  };
  for (const Case& c : cases) {
    Bus b(c.params);
    b.m.timing() = c.t;
    EXPECT_EQ(b.m.reset(), c.presence) << c.name;
    b.m.write_byte(0xCC);
    b.m.write_byte(0xBE);
    EXPECT_EQ(b.m.read_bytes(2), c.scratch2) << c.name;
    auto ev = b.timing_events();
    if (!*c.phase) {
      EXPECT_TRUE(ev.empty()) << c.name << ": " << ev.front().json();
      continue;
    }
    ASSERT_FALSE(ev.empty()) << c.name;
    EXPECT_EQ(ev.front().get("phase"), c.phase) << c.name;
    if (std::string(c.phase) == "write0-low") {
      EXPECT_EQ(ev.front().get("measured_ns"), "28000");
      EXPECT_EQ(ev.front().get("min_ns"), "60000");
      EXPECT_EQ(ev.front().get("max_ns"), "120000");
    } else {
      EXPECT_EQ(ev.front().get("measured_ns"), "295000");
      EXPECT_EQ(ev.front().get("min_ns"), "480000");
    }
  }
}

TEST(Ds18b20Timing, ShortSlotsAndLongReadInitAreReported) {
  Bus b;
  OneWireTiming t;
  t.a = us(20);  // read init low held past tRDV
  t.e = us(2);
  t.f = us(20);  // slot of 42 us
  b.m.timing() = t;
  b.m.reset();
  b.m.timing() = OneWireTiming{};
  b.m.write_byte(0xCC);
  b.m.write_byte(0xBE);
  b.m.timing() = t;
  b.m.read_byte();
  std::set<std::string> phases;
  for (const Event& e : b.timing_events()) phases.insert(e.get("phase"));
  EXPECT_TRUE(phases.count("read-init-low"));
  EXPECT_TRUE(phases.count("slot"));
}

TEST(Ds18b20Bus, MasterDrivingHighIntoASensorZeroIsContention) {
  Bus b;
  EXPECT_TRUE(b.m.reset());
  b.m.write_byte(0xCC);
  b.m.write_byte(0xBE);
  // Byte 0 is 0x50: bit 0 is a 0, the sensor holds the line low.
  b.m.low(us(2));
  b.m.net().drive(b.m.slot(), Drive::High);
  b.rig.run_for(us(5));
  EXPECT_FALSE(b.m.net().level()) << "wired AND: the sensor's low wins in the model";
  auto c = b.rig.of("contention");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].get("net"), "RB4");
  b.m.release(us(60));
}

TEST(Ds18b20Faults, BitErrorInjection) {
  struct Case {
    const char* setting;
    std::vector<u8> expect;
  };
  const Case cases[] = {
      {"0", {0x50, 0x05, 0x4B}},
      {"1", {0xAF, 0xFA, 0xB4}},  // every read bit flipped
      {"8", {0xD0, 0x85, 0xCB}},  // every 8th: the last bit of each byte
  };
  for (const Case& c : cases) {
    Bus b(Bus::Params{{"bit_errors", c.setting}});
    EXPECT_EQ(b.read_scratchpad(3), c.expect) << c.setting;
  }
  // A probability: deterministic for a seed, and the CRC catches it.
  auto run = [](u64 seed) {
    Bus b(Bus::Params{{"bit_errors", "0.05"}});
    b.rig.rng.seed(seed);
    return b.read_scratchpad();
  };
  auto a = run(1), a2 = run(1);
  EXPECT_EQ(a, a2);
  EXPECT_NE(a, kPowerUp);
  EXPECT_NE(Ds18b20::crc8(a.data(), 9), 0);
}

TEST(Ds18b20Params, RangesFromTheDataSheet) {
  Ds18b20 d;
  const std::pair<const char*, const char*> bad[] = {
      {"temp_c", "126"}, {"temp_c", "-56"}, {"read0_hold", "10us"}, {"read0_hold", "30"},
      {"write_sample", "61us"}, {"presence_low", "50us"}, {"bit_errors", "1.5"}, {"serial", "1000000000000"},
      {"nonsense", "1"}};
  for (auto [k, v] : bad) EXPECT_THROW(d.set_param(k, v), UsageError) << k << "=" << v;
  EXPECT_NO_THROW(d.set_param("read0_hold", "15us"));
  EXPECT_NO_THROW(d.set_param("temp_c", "-55"));
}

TEST(Ds18b20Rom, AlarmSearchAnswersOnlyOutsideThLimits) {
  struct Case {
    double temp;
    u8 th, tl;
    bool answers;
  };
  const Case cases[] = {
      {25, 75, 70, true},      // T <= TL
      {25, 75, 0xF6, false},   // -10 < 25 < 75
      {80, 75, 0xF6, true},    // T >= TH
      {-20, 75, 0xF6, true},   // below TL (signed)
  };
  for (const Case& c : cases) {
    Bus b(Bus::Params{{"temp_c", std::to_string(c.temp)}});
    EXPECT_TRUE(b.m.reset());
    b.m.write_byte(0xCC);
    b.m.write_byte(0x4E);
    b.m.write_byte(c.th);
    b.m.write_byte(c.tl);
    b.m.write_byte(0x7F);
    b.convert_and_wait();
    EXPECT_TRUE(b.m.reset());
    b.m.write_byte(0xEC);
    bool bit = b.m.read_bit(), comp = b.m.read_bit();
    // Family code 0x28: bit 0 is 0, so a device answers 0 then 1; silence reads 1, 1.
    EXPECT_EQ(!bit && comp, c.answers) << c.temp;
    EXPECT_EQ(bit && comp, !c.answers) << c.temp;
  }
}
