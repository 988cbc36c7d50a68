// The HT1621 model against its data sheet, driven by a host that bit-bangs
// the three-wire interface with times of its choosing: frames, commands,
// successive writes, reads, what the glass shows, and the timing and
// protocol faults.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/rig.h"
#include "sim/devices/ht1621.h"

using namespace vb;
using Bench = vb::test::DeviceRig;

namespace {

// A host on CS, WR, DATA and RD, one phase after another.
struct Host {
  Bench& b;
  Time low = ns(4000), high = ns(4000);  // WR phases
  Time rd_phase = ns(7000);
  Time cs_setup = ns(500), cs_gap = us(2);

  void wait(Time dt) { b.run_to(b.sched.now() + dt); }
  void begin() {
    b.set("CS", false);
    wait(cs_setup);
  }
  void end() {
    b.set("CS", true);
    wait(cs_gap);
  }
  // DATA changes together with the falling WR edge: setup = low, hold = high.
  void bit(bool v) {
    b.set("DATA", v);
    b.set("WR", false);
    wait(low);
    b.set("WR", true);
    wait(high);
  }
  // DATA changes `before` the rising edge.
  void late_bit(bool v, Time before) {
    b.set("WR", false);
    wait(low - before);
    b.set("DATA", v);
    wait(before);
    b.set("WR", true);
    wait(high);
  }
  void bits(unsigned value, int n) {
    for (int i = n - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  void command(unsigned code, bool c0 = false) {
    begin();
    bits(0b100, 3);
    bits(code, 8);
    bit(c0);
    end();
  }
  // Bytes bit 7 first, as the firmware sends its codes: two cells each.
  void write_bytes(unsigned addr, const std::vector<u8>& bytes) {
    begin();
    bits(0b101, 3);
    bits(addr, 6);
    for (u8 v : bytes) bits(v, 8);
    end();
  }
  void write_cells(unsigned addr, const std::vector<u8>& cells) {
    begin();
    bits(0b101, 3);
    bits(addr, 6);
    for (u8 c : cells)
      for (int i = 0; i < 4; ++i) bit((c >> i) & 1);  // D0 first
    end();
  }
  // One RD clock with DATA released; returns DATA at the rising edge.
  bool rd_clock() {
    b.drive("DATA", Drive::None);
    b.set("RD", false);
    wait(rd_phase);
    bool v = b.net("DATA").level();
    b.set("RD", true);
    wait(rd_phase);
    return v;
  }
  u8 read_cell() {
    u8 v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<u8>(rd_clock() << i);
    return v;
  }
};

struct Fixture {
  Bench b;
  Ht1621 lcd{"glass", {"CS", "WR", "DATA", "RD"}};
  Host host{b};
  explicit Fixture(const char* ram = "0") {
    for (const char* p : {"CS", "WR", "DATA", "RD"}) b.set(p, true);
    lcd.set_param("ram", ram);
    lcd.attach(b.ctx);
    host.wait(us(10));
  }
  void on() {
    host.command(0x01);  // SYS EN
    host.command(0x03);  // LCD ON
    host.command(0x29);  // BIAS 1/3, 4 commons
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Event& e : b.of_type("lcd")) out.push_back(e.get("text"));
    return out;
  }
  std::vector<Event> faults(const std::string& type) const { return b.of_type(type); }
};

// The glass's own codes (d e g f . c b a from bit 7 down), as the firmware
// has them, and the fixed symbol, the dash and the point.
TEST(Ht1621, GlassShowsTheFirmwaresCodesThroughTheSegmentOrder) {
  const std::vector<u8> segcode = {0xD7, 0x06, 0xE3, 0xA7, 0x36, 0xB5, 0xF5, 0x07,
                                   0xF7, 0xB7, 0x77, 0xF4, 0xD1, 0xE6, 0xF1, 0x71};
  const char* glyphs = "0123456789AbCdEF";
  for (int i = 0; i < 16; ++i) EXPECT_EQ(glass_glyph(segcode[i]), glyphs[i]) << i;
  EXPECT_EQ(glass_glyph(0xD0), 'L');
  EXPECT_EQ(glass_glyph(0x20), '-');
  EXPECT_EQ(glass_glyph(0x00), ' ');
  EXPECT_EQ(glass_glyph(0x01), '?');
  EXPECT_EQ(glass_text({0xD0, 0x06 | 0x08, 0, 0x20, 0xF7, 0x77}), "L1. -8A");

  Fixture f;
  f.on();
  f.host.write_bytes(8, {0xD0, 0xD7, 0x06, 0xE3, 0xA7, 0x36});
  EXPECT_EQ(f.lcd.text(), "L01234");
  // Each byte is two cells, bit 7 into D0 of the first.
  EXPECT_EQ(f.lcd.ram(8), 0b1011);  // 0xD0: bits 7 6 5 4 = 1 1 0 1 -> D0 D1 D2 D3
  EXPECT_EQ(f.lcd.ram(9), 0b0000);
  EXPECT_EQ(f.lcd.ram(12), 0b0000);  // 0x06 high half
  EXPECT_EQ(f.lcd.ram(13), 0b0110);  // 0x06 low half: bits 3 2 1 0 = 0 1 1 0
  auto shown = f.b.of_type("lcd");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().get("text"), "L01234");
  EXPECT_EQ(shown.back().get("codes"), "[208,215,6,227,167,54]");
  auto writes = f.b.of_type("ht1621");
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().get("what"), "write");
  EXPECT_EQ(writes.back().get("addr"), "8");
  EXPECT_EQ(writes.back().get("cells"), "12");
}

TEST(Ht1621, NothingIsVisibleBeforeSysEnAndLcdOn) {
  Fixture f("15");  // every segment of every cell set
  f.host.command(0x03);  // LCD ON without the oscillator
  EXPECT_TRUE(f.texts().empty());
  f.host.command(0x01);  // SYS EN
  ASSERT_EQ(f.texts().size(), 1u);
  EXPECT_EQ(f.texts()[0], "8.8.8.8.8.8.");
  f.host.command(0x02);  // LCD OFF
  EXPECT_EQ(f.texts().back(), "      ");
  f.host.command(0x03);
  EXPECT_EQ(f.texts().back(), "8.8.8.8.8.8.");
  f.host.command(0x00);  // SYS DIS turns the bias generator off too
  EXPECT_EQ(f.texts().back(), "      ");
  f.host.command(0x01);
  EXPECT_EQ(f.texts().back(), "      ");  // LCD ON again needed
  f.host.command(0x03);
  EXPECT_EQ(f.texts().back(), "8.8.8.8.8.8.");
  EXPECT_TRUE(f.faults("ht1621-timing").empty());
  EXPECT_TRUE(f.faults("ht1621-protocol").empty());
}

TEST(Ht1621, SysDisHasNoEffectOnTheExternalClock) {
  Fixture f("15");
  f.on();
  f.host.command(0x1C);  // EXT 256K
  f.host.command(0x00);
  EXPECT_TRUE(f.lcd.system_on());
  EXPECT_EQ(f.lcd.text(), "8.8.8.8.8.8.");
  f.host.command(0x18);  // RC 256K
  f.host.command(0x00);
  EXPECT_FALSE(f.lcd.system_on());
}

TEST(Ht1621, CommandsAreDecodedByBitPositionAndMayFollowOneAnother) {
  Fixture f("15");
  // C0 is free: LCD ON with a 1 in it is still LCD ON.
  f.host.command(0x03, true);
  EXPECT_TRUE(f.lcd.lcd_on());
  // Successive commands: one mode ID, then nine bits per command.
  f.host.begin();
  f.host.bits(0b100, 3);
  f.host.bits(0x01 << 1, 9);  // SYS EN
  f.host.bits(0x25 << 1, 9);  // BIAS 1/3, 3 commons
  f.host.bits(0x88 << 1, 9);  // IRQ EN: accepted
  f.host.end();
  EXPECT_TRUE(f.lcd.system_on());
  EXPECT_EQ(f.lcd.commons(), 3u);
  std::vector<std::string> names;
  for (const Event& e : f.b.of_type("ht1621")) names.push_back(e.get("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"LCD ON", "SYS EN", "BIAS", "IRQ EN"}));
  EXPECT_TRUE(f.faults("ht1621-protocol").empty());
}

TEST(Ht1621, BiasSelectsTheCommonsThatAreDriven) {
  struct Case {
    unsigned code;
    unsigned commons;
    const char* text;
  } cases[] = {
      // RAM all 15: D0 (d, the point), D1 (e, c), D2 (g, b), D3 (f, a).
      {0x28, 4, "8.8.8.8.8.8."},
      {0x24, 3, "d.d.d.d.d.d."},  // D3 undriven: no f, no a (b c d e g reads as d)
      {0x20, 2, "?.?.?.?.?.?."},  // d e . c only
  };
  for (const Case& c : cases) {
    Fixture f("15");
    f.host.command(0x01);
    f.host.command(0x03);
    f.host.command(c.code);
    EXPECT_EQ(f.lcd.commons(), c.commons) << c.code;
    EXPECT_EQ(f.lcd.text(), c.text) << c.code;
  }
  Fixture f("15");
  f.host.command(0x01);
  f.host.command(0x03);
  f.host.command(0x24);
  EXPECT_EQ(f.lcd.codes()[0], 0xEE);  // d e g . c b, no f, no a
  f.host.command(0x20);
  EXPECT_EQ(f.lcd.codes()[0], 0xCC);  // d e . c
}

TEST(Ht1621, ZerosAtEightToNineteenBlankTheGlassAndLeaveTheOtherCells) {
  Fixture f("5");
  f.on();
  f.host.write_bytes(8, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(f.lcd.text(), "      ");
  for (int a = 0; a < Ht1621::kCells; ++a) EXPECT_EQ(f.lcd.ram(a), (a >= 8 && a <= 19) ? 0 : 5) << a;
}

TEST(Ht1621, SuccessiveWriteWrapsAndAddressesAboveThirtyOneAreReported) {
  Fixture f("0");
  f.host.write_cells(30, {1, 2, 3});  // 30, 31, then 0
  EXPECT_EQ(f.lcd.ram(30), 1);
  EXPECT_EQ(f.lcd.ram(31), 2);
  EXPECT_EQ(f.lcd.ram(0), 3);
  EXPECT_TRUE(f.faults("ht1621-protocol").empty());
  f.host.write_cells(33, {9});  // A5 set: the RAM has no such cell
  EXPECT_EQ(f.lcd.ram(1), 9);
  auto p = f.faults("ht1621-protocol");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].get("what"), "address");
}

TEST(Ht1621, CsHighResetsTheInterface) {
  Fixture f("0");
  // A command cut after five of its nine bits does nothing.
  f.host.begin();
  f.host.bits(0b100, 3);
  f.host.bits(0b00000, 5);
  f.host.end();
  // A cell cut after two bits is not stored; the cells before it are.
  f.host.begin();
  f.host.bits(0b101, 3);
  f.host.bits(4, 6);
  f.host.bits(0b1111, 4);
  f.host.bits(0b11, 2);
  f.host.end();
  EXPECT_EQ(f.lcd.ram(4), 15);
  EXPECT_EQ(f.lcd.ram(5), 0);
  // The next frame starts from its mode ID again.
  f.host.command(0x01);
  EXPECT_TRUE(f.lcd.system_on());
  std::vector<std::string> what;
  for (const Event& e : f.faults("ht1621-protocol")) what.push_back(e.get("what"));
  EXPECT_EQ(what, (std::vector<std::string>{"command-cut", "cell-cut"}));
}

TEST(Ht1621, UnknownModeIdIgnoresTheFrame) {
  Fixture f("0");
  f.host.begin();
  f.host.bits(0b111, 3);
  f.host.bits(0x01 << 1, 9);
  f.host.end();
  EXPECT_FALSE(f.lcd.system_on());
  auto p = f.faults("ht1621-protocol");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].get("what"), "mode");
  EXPECT_EQ(p[0].get("bits"), "7");
}

TEST(Ht1621, ReadAndReadModifyWriteSendTheCellsOnRd) {
  Fixture f("0");
  f.host.write_cells(10, {0x5, 0xA, 0xC});
  // Read: 110, address, then four RD clocks per cell, the address advancing.
  f.host.begin();
  f.host.bits(0b110, 3);
  f.host.bits(10, 6);
  EXPECT_EQ(f.host.read_cell(), 0x5);
  EXPECT_EQ(f.host.read_cell(), 0xA);
  EXPECT_EQ(f.host.read_cell(), 0xC);
  f.host.end();
  EXPECT_TRUE(f.b.net("DATA").released()) << "the part lets DATA go after the frame";
  // Read-modify-write: 101, address, then per cell four RD then four WR clocks.
  f.host.begin();
  f.host.bits(0b101, 3);
  f.host.bits(10, 6);
  EXPECT_EQ(f.host.read_cell(), 0x5);
  for (int i = 0; i < 4; ++i) f.host.bit((0x3 >> i) & 1);
  EXPECT_EQ(f.host.read_cell(), 0xA);
  for (int i = 0; i < 4; ++i) f.host.bit((0x9 >> i) & 1);
  f.host.end();
  EXPECT_EQ(f.lcd.ram(10), 0x3);
  EXPECT_EQ(f.lcd.ram(11), 0x9);
  EXPECT_EQ(f.lcd.ram(12), 0xC);
  EXPECT_TRUE(f.faults("ht1621-protocol").empty());
  EXPECT_TRUE(f.faults("ht1621-timing").empty());
}

// Each phase of the data sheet's timing, too short by itself: one event naming
// it with the measured time, and the effect on the bit as on the part.
TEST(Ht1621, EachTimingViolationIsReportedWithItsMeasuredTime) {
  struct Case {
    const char* phase;
    long long measured_ns;
    bool sys_on;  // whether SYS EN still arrives intact
  };
  const Case cases[] = {
      {"wr-low", 2500, true},     // 75 % of the minimum: reported, bit taken
      {"wr-low", 1000, false},    // 30 %: the bit is lost
      {"wr-high", 2500, true},
      {"wr-high", 1000, false},
      {"data-setup", 60, false},  // the bit is taken at DATA's old level
      {"data-hold", 80, true},
      {"cs-setup", 50, true},
      {"cs-hold", 50, true},
      {"cs-high", 200, true},
      {"rd-low", 3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.phase) + " " + std::to_string(c.measured_ns));
    Fixture f("0");
    Host& h = f.host;
    const Time t = ns(c.measured_ns);
    const Time normal = ns(4000);
    const std::string phase = c.phase;
    if (phase == "cs-high") {
      h.cs_gap = t;
      h.command(0x02);  // LCD OFF, then CS high for only t
    }
    if (phase == "cs-setup") h.cs_setup = t;
    // SYS EN: 100, C8..C2 = 0, C1 = 1, C0 = 0; the faulty phase at C2 or C1.
    h.begin();
    h.bits(0b100, 3);
    h.bits(0, 6);
    if (phase == "wr-high") {
      h.high = t;  // C2's high phase, before C1's falling edge
      h.bit(0);
      h.high = normal;
    } else if (phase == "data-hold") {
      // DATA moves on to C1's 1 just t after C2's rising edge.
      f.b.set("DATA", false);
      f.b.set("WR", false);
      h.wait(normal);
      f.b.set("WR", true);
      h.wait(t);
      f.b.set("DATA", true);
      h.wait(normal - t);
    } else {
      h.bit(0);
    }
    if (phase == "wr-low") {
      h.low = t;
      h.bit(1);
      h.low = normal;
    } else if (phase == "data-setup") {
      h.late_bit(1, t);
    } else {
      h.bit(1);
    }
    h.bit(0);
    if (phase == "cs-hold") {
      // one more WR clock, then CS rises just t after it
      f.b.set("WR", false);
      h.wait(normal);
      f.b.set("WR", true);
      h.wait(t);
    }
    if (phase == "rd-low") {
      f.b.set("RD", false);
      h.wait(t);
      f.b.set("RD", true);
      h.wait(normal);
    }
    h.end();
    auto tv = f.faults("ht1621-timing");
    ASSERT_EQ(tv.size(), 1u) << tv[0].json();
    EXPECT_EQ(tv[0].get("phase"), c.phase);
    EXPECT_EQ(tv[0].get("measured_ns"), std::to_string(c.measured_ns));
    EXPECT_EQ(f.lcd.system_on(), c.sys_on);
  }
}

TEST(Ht1621, PowerUpRamComesFromTheBoardsGenerator) {
  auto ram_of = [](u64 seed) {
    Bench b;
    b.rng.seed(seed);
    Ht1621 lcd{"glass", {"CS", "WR", "DATA", ""}};
    b.set("CS", true);
    lcd.attach(b.ctx);
    b.set("CS", false);  // first selected: the power-up content is drawn
    b.set("CS", true);
    std::vector<int> v;
    for (int a = 0; a < Ht1621::kCells; ++a) v.push_back(lcd.ram(a));
    return v;
  };
  auto a = ram_of(1), b = ram_of(1), c = ram_of(2);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_GT(std::set<int>(a.begin(), a.end()).size(), 4u);
}

TEST(Ht1621, ParametersAreCheckedWhenSet) {
  Ht1621 lcd{"glass", {"CS", "WR", "DATA", ""}};
  EXPECT_THROW(lcd.set_param("ram", "16"), UsageError);
  EXPECT_THROW(lcd.set_param("wr_min", "3"), UsageError);
  EXPECT_THROW(lcd.set_param("loss_below", "2"), UsageError);
  EXPECT_THROW(lcd.set_param("text", "x"), UsageError);
  EXPECT_THROW(lcd.set_param("volume", "1"), UsageError);
  lcd.set_param("wr_min", "1.67us");
  bool found = false;
  for (const DeviceParam& p : lcd.params())
    if (p.name == "wr_min") found = p.value == "1670ns";
  EXPECT_TRUE(found);
}

}  // namespace
