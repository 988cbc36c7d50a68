// The HD44780 model against its data sheet: power-on reset and busy time,
// instructions written while busy, initialisation by instruction, the 4-bit
// interface, the two-line address map, entry mode and display shift, what the
// glass shows, and write cycles outside the bus timing.
#include <gtest/gtest.h>

#include <string>

#include "sim/devices/hd44780.h"
#include "tests/support/rig.h"

using namespace vb;
using namespace vb::test;

namespace {

// A bus master on D0-D7, RS, R/W and E that times each write cycle itself.
struct Cycle {
  Time tas = ns(100);   // RS, R/W set before E rises
  Time pweh = ns(600);  // E high; the data goes on the bus as E rises
  Time tdsw = ns(600);  // data on the bus before E falls (<= pweh here)
  Time th = ns(50);     // data and RS, R/W held after E falls
  int after = -1;       // then this byte on the bus (-1: unchanged)
  Time low = ns(500);   // E low before the next cycle
};

struct Lcd {
  DeviceRig rig;
  Hd44780 dev;
  static constexpr int RS = 8, RW = 9, E = 10;
  using Params = std::vector<std::pair<std::string, std::string>>;

  explicit Lcd(Params params = {})
      : dev("lcd", Hd44780::Pins{{"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"}, "RS", "RW", "E"}) {
    for (int i = 0; i < 11; ++i) pin(i, false);
    for (auto& [k, v] : params) dev.set_param(k, v);
    dev.attach(rig.ctx);
  }
  // The chip side of the bus drives every line.
  void pin(int i, bool level) {
    static const char* names[11] = {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7", "RS", "RW", "E"};
    rig.set(names[i], level);
  }
  void data(u8 v) {
    for (int i = 0; i < 8; ++i) pin(i, (v >> i) & 1);
  }
  // One write cycle with E idle low.
  void write(bool rs, u8 byte, const Cycle& c = {}) {
    pin(RS, rs);
    pin(RW, false);
    rig.run_for(c.tas);
    pin(E, true);
    rig.run_for(c.pweh - c.tdsw);
    data(byte);
    rig.run_for(c.tdsw);
    pin(E, false);
    rig.run_for(c.th);
    if (c.after >= 0) data(static_cast<u8>(c.after));
    rig.run_for(c.low);
  }
  void command(u8 code, Time wait = us(50)) {
    write(false, code);
    rig.run_for(wait);
  }
  void text(const std::string& s, Time wait = us(50)) {
    for (char ch : s) {
      write(true, static_cast<u8>(ch));
      rig.run_for(wait);
    }
  }
  // The usual start-up after the power-on reset: 8-bit, two lines, display
  // on with the cursor, increment, cleared.
  void start() {
    rig.run_for(ms(15));
    command(0x38);
    command(0x0E);
    command(0x06);
    command(0x01, ms(2));
  }
  size_t count(const std::string& type) const { return rig.of(type).size(); }
  // One read cycle: the chip releases D0-D7, raises E and samples the lines
  // `sample` after the rise (E high for `pweh`).
  u8 read(bool rs, Time sample = ns(400), Time pweh = ns(600)) {
    static const char* names[8] = {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"};
    for (const char* n : names) rig.drive(n, Drive::None);
    pin(RS, rs);
    pin(RW, true);
    rig.run_for(ns(100));
    pin(E, true);
    rig.run_for(sample);
    u8 v = 0;
    for (int i = 0; i < 8; ++i)
      if (rig.net(names[i]).level()) v |= u8(1u << i);
    rig.run_for(pweh - sample);
    pin(E, false);
    rig.run_for(ns(50));
    pin(RW, false);
    rig.run_for(ns(500));
    return v;
  }
  void log_clear() { rig.log.clear(); }
};

TEST(Hd44780, PowerOnResetStateAndBusyTime) {
  Lcd lcd;
  EXPECT_TRUE(lcd.dev.busy());
  EXPECT_TRUE(lcd.dev.eight_bit());
  EXPECT_FALSE(lcd.dev.two_lines());
  EXPECT_FALSE(lcd.dev.display_on());
  EXPECT_EQ(lcd.dev.ddram(0x00), 0x20);  // cleared
  // Inside the 10 ms of the internal reset the controller takes nothing.
  lcd.rig.run_for(ms(9));
  lcd.command(0x0F);
  ASSERT_EQ(lcd.count("lcd-busy"), 1u);
  EXPECT_EQ(lcd.rig.of("lcd-busy")[0].get("byte"), "15");
  EXPECT_FALSE(lcd.dev.display_on());
  lcd.rig.run_for(ms(1));
  lcd.command(0x0C);  // display on
  EXPECT_TRUE(lcd.dev.display_on());
  // Entry mode of the reset: increment. One-line map until a function set.
  lcd.text("A");
  EXPECT_EQ(lcd.dev.ddram(0x00), 'A');
  EXPECT_EQ(lcd.dev.address_counter(), 0x01);
}

TEST(Hd44780, LongerPowerOnBusyTime) {
  Lcd lcd(Lcd::Params{{"por_busy", "40ms"}});
  lcd.rig.run_for(ms(30));
  lcd.command(0x0C);
  EXPECT_FALSE(lcd.dev.display_on());
  EXPECT_EQ(lcd.count("lcd-busy"), 1u);
  lcd.rig.run_for(ms(10));
  lcd.command(0x0C);
  EXPECT_TRUE(lcd.dev.display_on());
}

// Every instruction keeps the controller busy for its execution time; what
// arrives meanwhile is lost. Times scale with 270 kHz / fosc.
TEST(Hd44780, WritesWhileBusyAreIgnored) {
  struct Case {
    const char* fosc;
    bool rs;
    u8 first;
    Time gap;  // from the end of the first cycle to the start of the second
    bool second_taken;
  };
  const Case cases[] = {
      {"270000", false, 0x01, us(1400), false},  // clear: 1.52 ms
      {"270000", false, 0x01, us(1600), true},
      {"270000", false, 0x02, us(1400), false},  // return home: 1.52 ms
      {"270000", true, 'x', us(30), false},      // data write: 37 us
      {"270000", true, 'x', us(40), true},
      {"270000", false, 0x80, us(30), false},  // set DDRAM address: 37 us
      {"135000", true, 'x', us(60), false},    // half the clock: 74 us
      {"135000", true, 'x', us(80), true},
      {"135000", false, 0x01, us(2900), false},  // 3.04 ms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fosc) + " first " + std::to_string(c.first));
    Lcd lcd(Lcd::Params{{"fosc", c.fosc}});
    lcd.rig.run_for(ms(15));
    lcd.command(0x38, ms(1));
    lcd.command(0x0C, ms(1));
    lcd.write(c.rs, c.first);
    lcd.rig.run_for(c.gap);
    lcd.write(true, 'Q');
    lcd.rig.run_for(ms(4));
    EXPECT_EQ(lcd.count("lcd-busy"), c.second_taken ? 0u : 1u);
    // The 'Q' lands at the address the first instruction left, or nowhere.
    const u8 at = c.rs ? 0x01 : 0x00;
    EXPECT_EQ(lcd.dev.ddram(at) == 'Q', c.second_taken);
  }
}

// A supply that rose too slowly leaves the controller uninitialised: only the
// data sheet's sequence (0x3x three times, with its waits) makes it usable.
TEST(Hd44780, InitialisationByInstruction) {
  {
    Lcd lcd(Lcd::Params{{"internal_reset", "0"}});
    lcd.rig.run_for(ms(50));
    for (u8 c : {0x38, 0x0C, 0x06, 0x01}) lcd.command(c, ms(2));
    lcd.text("AB");
    EXPECT_NE(lcd.dev.line1().substr(0, 2), "AB") << "works without the initialisation sequence";
  }
  {
    Lcd lcd(Lcd::Params{{"internal_reset", "0"}});
    lcd.rig.run_for(ms(50));
    lcd.command(0x30, us(4200));
    lcd.command(0x30, us(150));
    lcd.command(0x30, us(50));
    for (u8 c : {0x38, 0x08, 0x01, 0x06, 0x0C}) lcd.command(c, ms(2));
    lcd.text("AB");
    EXPECT_EQ(lcd.dev.line1(), "AB              ");
    EXPECT_EQ(lcd.count("lcd-busy"), 0u);
    EXPECT_TRUE(lcd.dev.two_lines());
  }
  {
    // The second 0x30 too early: the controller is still busy with the first.
    Lcd lcd(Lcd::Params{{"internal_reset", "0"}});
    lcd.rig.run_for(ms(50));
    lcd.command(0x30, ms(1));
    lcd.command(0x30, us(150));
    EXPECT_EQ(lcd.count("lcd-busy"), 1u);
  }
}

TEST(Hd44780, FourBitInterface) {
  Lcd lcd;
  lcd.rig.run_for(ms(15));
  lcd.command(0x20);  // function set, 4-bit: one write while still 8-bit
  EXPECT_FALSE(lcd.dev.eight_bit());
  // From now on D4-D7 carry a high nibble, then a low one; D0-D3 are ignored.
  auto nibbles = [&](bool rs, u8 v) {
    lcd.write(rs, u8((v & 0xF0) | 0x0F));
    lcd.write(rs, u8(v << 4));
    lcd.rig.run_for(us(50));
  };
  nibbles(false, 0x28);  // 4-bit, two lines
  nibbles(false, 0x0C);
  nibbles(false, 0x06);
  nibbles(true, 'H');
  nibbles(true, 'i');
  EXPECT_TRUE(lcd.dev.two_lines());
  EXPECT_EQ(lcd.dev.line1(), "Hi              ");
  EXPECT_EQ(lcd.dev.address_counter(), 0x02);
}

// The address counter after a write, in each mode, at the ends of the map.
TEST(Hd44780, AddressMapAndAutoIncrement) {
  struct Case {
    u8 function;  // 0x38 two lines, 0x30 one line
    u8 entry;     // 0x06 increment, 0x04 decrement
    u8 start;
    u8 next;
  };
  const Case cases[] = {
      {0x38, 0x06, 0x00, 0x01}, {0x38, 0x06, 0x27, 0x40}, {0x38, 0x06, 0x4F, 0x50},
      {0x38, 0x06, 0x67, 0x00}, {0x38, 0x04, 0x40, 0x27}, {0x38, 0x04, 0x00, 0x67},
      {0x30, 0x06, 0x27, 0x28}, {0x30, 0x06, 0x4F, 0x00}, {0x30, 0x04, 0x00, 0x4F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.function) + "/" + std::to_string(c.entry) + " from " + std::to_string(c.start));
    Lcd lcd;
    lcd.rig.run_for(ms(15));
    lcd.command(c.function);
    lcd.command(c.entry);
    lcd.command(u8(0x80 | c.start));
    lcd.text("Z");
    EXPECT_EQ(lcd.dev.ddram(c.start), 'Z');
    EXPECT_EQ(lcd.dev.address_counter(), c.next);
  }
  // Two lines: 0x40 is the first column of line 2.
  Lcd lcd;
  lcd.start();
  lcd.command(0xC0);
  lcd.text("line2");
  lcd.command(0x80);
  lcd.text("line1");
  EXPECT_EQ(lcd.dev.line1(), "line1           ");
  EXPECT_EQ(lcd.dev.line2(), "line2           ");
}

TEST(Hd44780, EntryModeShiftAndShiftInstructions) {
  Lcd lcd;
  lcd.start();
  lcd.command(0x07);  // increment, shift the display with each write
  lcd.command(0x90);  // address 0x10, just right of the visible columns
  lcd.text("AB");
  EXPECT_EQ(lcd.dev.shift(), 2);
  EXPECT_EQ(lcd.dev.line1(), "              AB");
  lcd.command(0x1C);  // display right by one
  EXPECT_EQ(lcd.dev.line1(), "               A");
  lcd.command(0x18);  // display left by one
  lcd.command(0x18);
  EXPECT_EQ(lcd.dev.line1(), "             AB ");
  // Decrement with shift moves the window the other way.
  lcd.command(0x05);
  lcd.text("C");
  EXPECT_EQ(lcd.dev.shift(), 2);
  // Cursor shift moves only the address counter.
  lcd.command(0x10);
  EXPECT_EQ(lcd.dev.shift(), 2);
  // The window wraps over the 40 columns of a line.
  lcd.command(0x02, ms(2));  // return home
  EXPECT_EQ(lcd.dev.shift(), 0);
  lcd.command(0x1C);
  EXPECT_EQ(lcd.dev.shift(), 39);
  lcd.command(0x01, ms(2));  // clear: shift back to 0, increment again
  EXPECT_EQ(lcd.dev.shift(), 0);
  lcd.text("D");
  EXPECT_EQ(lcd.dev.address_counter(), 0x01);
}

// Events: nothing before the display first comes on; then every change of
// what is seen, with the cursor.
TEST(Hd44780, WhatTheGlassShows) {
  Lcd lcd;
  lcd.rig.run_for(ms(15));
  lcd.command(0x38);
  lcd.command(0x80);
  lcd.text("hidden");
  EXPECT_EQ(lcd.count("lcd-text"), 0u);
  lcd.command(0x0E);
  auto ev = lcd.rig.of("lcd-text");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].get("line1"), "hidden          ");
  EXPECT_EQ(ev[0].get("cursor"), "underline");
  EXPECT_EQ(ev[0].get("cursor_visible"), "true");
  // Sixteen characters on line 2 leave the cursor at 0x50, out of view.
  lcd.command(0xC0);
  lcd.text("0123456789abcdef");
  ev = lcd.rig.of("lcd-text");
  EXPECT_EQ(ev.back().get("line2"), "0123456789abcdef");
  EXPECT_EQ(ev.back().get("cursor_addr"), "80");
  EXPECT_EQ(ev.back().get("cursor_visible"), "false");
  // Moving the cursor out of view to another address, and writing there,
  // change nothing a person sees...
  size_t n = ev.size();
  lcd.command(0xD5);
  lcd.text("z");
  EXPECT_EQ(lcd.dev.ddram(0x55), 'z');
  EXPECT_EQ(lcd.count("lcd-text"), n);
  // ... display off blanks the glass; CGRAM writes are not seen.
  lcd.command(0x08);
  EXPECT_EQ(lcd.rig.of("lcd-text").back().get("line1"), "");
  EXPECT_EQ(lcd.rig.of("lcd-text").back().get("on"), "false");
  lcd.command(0x40);
  lcd.text("\x1f");
  EXPECT_EQ(lcd.dev.cgram(0), 0x1F);
  EXPECT_EQ(lcd.count("lcd-text"), n + 1);
}

// Write cycles outside the 2.7-4.5 V timing: one event per violation, and the
// byte taken as the part would take it.
TEST(Hd44780, BusTimingViolations) {
  struct Case {
    const char* name;
    Cycle cycle;
    const char* vcc;
    const char* phase;  // nullptr: no violation
    int taken;          // byte taken for 'A' (0x41) written over 0x00, -1: nothing taken
  };
  Cycle ok;
  Cycle short_e = ok;
  short_e.pweh = short_e.tdsw = ns(300);
  Cycle late_data = ok;
  late_data.tdsw = ns(100);
  Cycle no_hold = ok;
  no_hold.th = ns(5);
  no_hold.after = 0x00;
  Cycle late_rs = ok;
  late_rs.tas = ns(20);
  const Case cases[] = {
      {"clean", ok, "3.3", nullptr, 0x41},
      {"E high 300 ns at 3.3 V", short_e, "3.3", "PWEH", -1},
      {"E high 300 ns at 5 V", short_e, "5", nullptr, 0x41},
      {"data 100 ns before E falls", late_data, "3.3", "tDSW", 0x00},
      {"data 100 ns before E falls at 5 V", late_data, "5", nullptr, 0x41},
      {"data changes 5 ns after E falls", no_hold, "3.3", "tH", 0x00},
      {"RS 20 ns before E rises", late_rs, "3.3", "tAS", 0x41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lcd lcd(Lcd::Params{{"vcc", c.vcc}});
    lcd.rig.run_for(ms(15));
    lcd.command(0x38);
    lcd.command(0x80);
    lcd.data(0x00);
    lcd.rig.run_for(us(1));
    lcd.log_clear();
    lcd.write(true, 'A', c.cycle);
    lcd.rig.run_for(us(100));
    auto timing = lcd.rig.of("lcd-timing");
    if (!c.phase) {
      EXPECT_TRUE(timing.empty()) << timing[0].json();
    } else {
      ASSERT_EQ(timing.size(), 1u);
      EXPECT_EQ(timing[0].get("phase"), c.phase);
    }
    auto bus = lcd.rig.of("lcd-bus");
    if (c.taken < 0) {
      EXPECT_TRUE(bus.empty());
    } else {
      ASSERT_EQ(bus.size(), 1u);
      EXPECT_EQ(bus[0].get("byte"), std::to_string(c.taken));
      EXPECT_EQ(bus[0].get("rs"), "1");
    }
  }
}

TEST(Hd44780, CycleTimeAndReadCycles) {
  Lcd lcd;
  lcd.rig.run_for(ms(15));
  Cycle fast;
  fast.pweh = fast.tdsw = ns(500);
  fast.low = ns(300);  // 100 + 500 + 50 + 300 = 950 ns from rise to rise
  lcd.write(false, 0x38, fast);
  lcd.write(false, 0x38, fast);
  auto timing = lcd.rig.of("lcd-timing");
  ASSERT_EQ(timing.size(), 1u);
  EXPECT_EQ(timing[0].get("phase"), "tcycE");
  EXPECT_EQ(timing[0].get("measured_ns"), "950");
  // A read cycle (R/W = 1) writes nothing.
  lcd.rig.run_for(ms(1));
  lcd.pin(Lcd::RW, true);
  lcd.rig.run_for(ns(100));
  lcd.pin(Lcd::E, true);
  lcd.rig.run_for(ns(600));
  lcd.pin(Lcd::E, false);
  const size_t taken = lcd.count("lcd-bus");
  lcd.rig.run_for(us(1));
  EXPECT_EQ(lcd.count("lcd-read"), 1u);
  EXPECT_EQ(lcd.count("lcd-bus"), taken);
}

TEST(Hd44780, ReadsBusyFlagAddressAndData) {
  Lcd lcd;
  lcd.start();
  lcd.write(true, 'A');
  // Busy after the write; the address counter shows 0 until tADD after it.
  EXPECT_EQ(lcd.read(false), 0x80);
  lcd.rig.run_for(us(36));
  EXPECT_EQ(lcd.read(false), 0x00) << "busy ended, the counter not yet stepped";
  lcd.rig.run_for(us(6));
  EXPECT_EQ(lcd.read(false), 0x01);
  lcd.text("BC");
  // Straight after a write the data register holds the byte written.
  EXPECT_EQ(lcd.read(true), 'C');
  lcd.rig.run_for(us(50));
  // An address set loads it from RAM; each read steps the counter.
  lcd.command(0x80 | 0x01);
  EXPECT_EQ(lcd.read(true), 'B');
  lcd.rig.run_for(us(50));
  EXPECT_EQ(lcd.read(true), 'C');
  lcd.rig.run_for(us(50));
  EXPECT_EQ(lcd.read(false), 0x03);
  EXPECT_EQ(lcd.dev.line1().substr(0, 3), "ABC") << "reads change nothing on the glass";
  // A data read while busy is not taken: the counter stays.
  lcd.command(0x80 | 0x00);
  lcd.rig.run_for(us(50));
  EXPECT_EQ(lcd.read(true), 'A');
  const size_t busy = lcd.count("lcd-busy");
  lcd.read(true);
  EXPECT_EQ(lcd.count("lcd-busy"), busy + 1);
  lcd.rig.run_for(us(50));
  EXPECT_EQ(lcd.read(false), 0x01);
  // CGRAM: the counter shows six bits.
  lcd.command(0x40 | 0x3F);
  lcd.write(true, 0x15);
  lcd.rig.run_for(us(50));
  EXPECT_EQ(lcd.read(false), 0x00) << "0x3F + 1 wraps in CGRAM";
  lcd.command(0x40 | 0x3F);
  EXPECT_EQ(lcd.read(true), 0x15);
  auto reads = lcd.rig.of("lcd-read");
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back().get("byte"), std::to_string(0x15));
  EXPECT_EQ(lcd.count("lcd-timing"), 0u);
}

TEST(Hd44780, ReadTimingNibblesAndContention) {
  Lcd lcd;
  lcd.start();
  lcd.text("Hi");
  lcd.rig.run_for(us(50));
  // The data appear tDDR (360 ns at 3.3 V) after E rises: before, the
  // released lines float high.
  EXPECT_EQ(lcd.read(false, ns(300)), 0xFF);
  EXPECT_EQ(lcd.read(false, ns(370)), 0x02);
  // tDHR after E falls the module lets go again.
  EXPECT_EQ(lcd.dev.address_counter(), 0x02);
  lcd.pin(Lcd::RW, true);
  lcd.rig.run_for(ns(100));
  lcd.pin(Lcd::E, true);
  lcd.rig.run_for(ns(600));
  EXPECT_FALSE(lcd.rig.net("D1").released());
  lcd.pin(Lcd::E, false);
  lcd.rig.run_for(ns(4));
  EXPECT_FALSE(lcd.rig.net("D1").released());
  lcd.rig.run_for(ns(2));
  EXPECT_TRUE(lcd.rig.net("D1").released());
  lcd.rig.run_for(ns(20));  // R/W held for tAH
  lcd.pin(Lcd::RW, false);
  lcd.rig.run_for(us(1));
  // A chip pin driving a data line against the module is contention.
  lcd.rig.set("D1", false);
  lcd.pin(Lcd::RW, true);
  lcd.rig.run_for(ns(100));
  lcd.pin(Lcd::E, true);
  lcd.rig.run_for(ns(400));
  EXPECT_TRUE(lcd.rig.net("D1").contention());
  lcd.rig.run_for(ns(200));
  lcd.pin(Lcd::E, false);
  lcd.rig.run_for(ns(50));
  EXPECT_FALSE(lcd.rig.net("D1").contention());
  lcd.pin(Lcd::RW, false);
  lcd.rig.run_for(us(1));

  // The 4-bit interface: the high nibble on D4-D7, then the low one; D0-D3
  // stay the chip's.
  lcd.command(0x28);  // taken on the 8-bit bus: 4-bit from here on
  lcd.write(false, 0xC0);
  lcd.write(false, 0x50);  // set DDRAM address 0x45 in two nibbles
  lcd.rig.run_for(us(50));
  const u8 high = lcd.read(false), low = lcd.read(false);
  EXPECT_EQ(high >> 4, 0x4);
  EXPECT_EQ(low >> 4, 0x5);
  EXPECT_EQ(high & 0x0F, 0x0F) << "D0-D3 are not driven on the 4-bit interface";
  EXPECT_EQ(lcd.count("lcd-timing"), 0u);
}

}  // namespace

namespace {

// Glyphs of the standard character ROM (A00): ASCII except the yen sign at
// 0x5C and the arrows at 0x7E/0x7F; JIS X 0201 katakana at 0xA1-0xDF.
TEST(Hd44780, CharacterRomGlyphs) {
  struct Case {
    u8 code;
    const char* rom;
    char text;
  };
  const Case cases[] = {
      {0x41, "A", 'A'},           {0x20, " ", ' '},           {0x7D, "}", '}'},
      {0x5C, "\u00a5", '?'},      {0x7E, "\u2192", '?'},      {0x7F, "\u2190", '?'},
      {0xB1, "\uff71", '?'},      {0xA1, "\uff61", '?'},      {0xDF, "\uff9f", '?'},
      {0x00, "\u25a1", '?'},      {0xFF, "?", '?'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lcd_rom_glyph(c.code), c.rom) << int(c.code);
    EXPECT_EQ(lcd_glyph(c.code), c.text) << int(c.code);
  }
}

}  // namespace
