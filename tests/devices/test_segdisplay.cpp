#include <gtest/gtest.h>

#include "tests/support/rig.h"
#include "sim/devices/segdisplay.h"

using namespace vb;
using vb::test::DeviceRig;

namespace {

const SevenSegDisplay::Pins kPins{{"RD0", "RD1", "RD2", "RD3", "RD4", "RD5", "RD6", "RD7"},
                                  {"RB8", "RB9", "RB10", "RB11", "RB12", "RB13"}};

// Drives the display the way a timer-interrupt scan does: each tick puts one
// digit's code on the segment lines, then writes the six selects one after
// another (`gap` apart), the current digit's low and the others high. The
// previous digit therefore stays selected for a moment with the new code.
struct Scan {
  DeviceRig& b;
  std::vector<u8> codes;
  Time tick = ms(4);
  Time gap = us(1);
  Time brief = 0;        // if set: `brief_digit` is deselected this long after its select
  int brief_digit = -1;
  int step = 0;
  bool running = true;

  void start(Time t) {
    b.sched.at(t, [this] { fire(); });
  }
  void fire() {
    if (!running) return;
    Time now = b.sched.now();
    u8 code = codes[step];
    for (int s = 0; s < 8; ++s) b.set(kPins.segments[s], (code >> s) & 1);
    for (int d = 0; d < 6; ++d) b.set_at(now + gap * (d + 1), kPins.selects[d], d != step);
    if (step == brief_digit) b.set_at(now + gap * 6 + brief, kPins.selects[step], true);
    step = (step + 1) % 6;
    b.sched.at(now + tick, [this] { fire(); });
  }
};

struct Fixture {
  DeviceRig b;
  SevenSegDisplay dpy{"display", kPins};
  Fixture() {
    // Lines idle high (every segment off, no digit selected) as after the
    // port set-up.
    for (auto& p : kPins.segments) b.set(p, true);
    for (auto& p : kPins.selects) b.set(p, true);
    dpy.attach(b.ctx);
  }
  std::vector<Event> shown() const { return b.of_type("display"); }
};

std::vector<int> ints(const std::vector<u8>& v) { return {v.begin(), v.end()}; }
std::string codes_text(const std::vector<u8>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s + "]";
}

}  // namespace

TEST(SegGlyph, DecodesTheFirmwareCodes) {
  const u8 hex[16] = {0xC0, 0xF9, 0xA4, 0xB0, 0x99, 0x92, 0x82, 0xF8,
                      0x80, 0x90, 0x88, 0x83, 0xC6, 0xA1, 0x86, 0x8E};
  const char* glyphs = "0123456789AbCdEF";
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(seg_glyph(hex[i]), glyphs[i]) << i;
    EXPECT_EQ(seg_glyph(hex[i] & 0x7F), glyphs[i]) << "point ignored, " << i;
  }
  EXPECT_EQ(seg_glyph(0xBF), '-');
  EXPECT_EQ(seg_glyph(0x87), 't');
  EXPECT_EQ(seg_glyph(0x8C), 'P');
  EXPECT_EQ(seg_glyph(0xFF), ' ');
  EXPECT_EQ(seg_glyph(0xFE), '?');  // segment a alone
  EXPECT_EQ(seg_glyph(0xC1), '?');  // a 0 missing its top bar
  EXPECT_EQ(seg_text({0x87, 0x8C, 0xBF, 0xA4, 0x92 & 0x7F, 0x92}), "tP-25.5");
  EXPECT_EQ(seg_text({0x7F, 0xFF}), " . ");
}

// A steady scan shows exactly the codes being scanned, as a single event:
// the digits coming up one by one at the start are not reported.
TEST(SevenSegDisplay, SteadyScanShowsTheScannedDigits) {
  struct Case {
    std::vector<u8> codes;
    const char* text;
    Time tick;
    Time start = us(300);
  };
  const Case cases[] = {
      {{0xC0, 0xF9, 0xA4, 0xB0, 0x99, 0x92}, "012345", ms(4)},
      {{0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, "------", ms(4)},
      {{0x87, 0x8C, 0xBF, 0xA4, 0x92 & 0x7F, 0x92}, "tP-25.5", ms(4)},
      {{0xFF, 0x80 & 0x7F, 0xFF, 0xFE, 0x88, 0x8E}, " 8. ?AF", ms(4)},
      {{0xFF, 0x80 & 0x7F, 0xFF, 0xFE, 0x88, 0x8E}, " 8. ?AF", ms(4), us(150'300)},  // after a dark spell
      {{0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xF9}, "000001", ms(1)},  // faster scan
      {{0x83, 0xC6, 0xA1, 0x86, 0x8E, 0x90}, "bCdEF9", us(4500)},
  };
  for (const Case& c : cases) {
    Fixture f;
    Scan scan{f.b, c.codes};
    scan.tick = c.tick;
    scan.start(c.start);
    f.b.run_to(ms(500));
    auto ev = f.shown();
    ASSERT_EQ(ev.size(), 1u) << c.text << ": " << (ev.empty() ? "" : ev[0].get("text"));
    EXPECT_EQ(ev[0].get("text"), c.text);
    EXPECT_EQ(ev[0].get("codes"), codes_text(c.codes));
    EXPECT_LE(ev[0].t(), c.start + ms(26 + 6 + 1)) << c.text << ": seen within a window and the settle time";
    EXPECT_EQ(f.dpy.text(), c.text);
    EXPECT_EQ(ints(f.dpy.codes()), ints(c.codes));
  }
}

// A new buffer reaches each digit at its next scan slot; while the window
// slides over the change a digit briefly blends both codes. The blend is too
// short to be seen: the only picture reported after the change is the new one.
TEST(SevenSegDisplay, ChangedBufferIsSeenWithoutBlends) {
  struct Case {
    std::vector<u8> from, to;
    const char* before;
    const char* after;
    Time at;  // offset of the change into a tick
  };
  const Case cases[] = {
      {{0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0}, {0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xF9}, "000000", "000001", us(2700)},
      {{0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0x90}, {0xC0, 0xC0, 0xC0, 0xC0, 0xF9, 0xC0}, "000009", "000010", us(100)},
      {{0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9}, {0xA4, 0xA4, 0xA4, 0xA4, 0xA4, 0xA4}, "111111", "222222", us(3900)},
      {{0xC0, 0x90, 0x90, 0x90, 0x90, 0x90}, {0xC0, 0x88, 0xC0, 0xC0, 0xC0, 0xC0}, "099999", "0A0000", us(1000)},
  };
  for (const Case& c : cases) {
    Fixture f;
    Scan scan{f.b, c.from};
    scan.start(us(300));
    f.b.run_to(ms(200));
    f.b.sched.at(ms(200) + us(300) + c.at, [&] { scan.codes = c.to; });
    f.b.run_to(ms(400));
    auto ev = f.shown();
    ASSERT_EQ(ev.size(), 2u) << c.after << ": " << ev.back().json();
    EXPECT_EQ(ev[0].get("text"), c.before);
    EXPECT_EQ(ev[1].get("text"), c.after);
    EXPECT_LE(ev[1].t(), ms(200) + ms(24 + 26 + 6));
  }
}

// Ghosts: the previous digit still selected while the next code is out, or a
// digit that is selected only for a moment, stay below what the eye sees.
TEST(SevenSegDisplay, GhostsDoNotShow) {
  struct Case {
    Time gap;
    int brief_digit;
    Time brief;
    const char* text;
  };
  const Case cases[] = {
      {us(1), -1, 0, "123456"},     // firmware-like select sequence
      {us(40), -1, 0, "123456"},    // a slow one: 200 us overlap per tick
      {us(1), 3, us(50), "123 56"}, // digit 3 selected for 50 us of its 4 ms
      {us(1), 0, us(300), " 23456"},
  };
  for (const Case& c : cases) {
    Fixture f;
    Scan scan{f.b, {0xF9, 0xA4, 0xB0, 0x99, 0x92, 0x82}};
    scan.gap = c.gap;
    scan.brief_digit = c.brief_digit;
    scan.brief = c.brief;
    scan.start(us(300));
    f.b.run_to(ms(400));
    auto ev = f.shown();
    ASSERT_FALSE(ev.empty());
    for (const Event& e : ev) EXPECT_EQ(e.get("text"), c.text) << "gap " << c.gap << ": " << e.json();
  }
}

TEST(SevenSegDisplay, StoppedScanGoesDarkAfterTheWindow) {
  struct Case {
    const char* how;
    bool deselect;  // all selects high, else all segments high (digit held)
  };
  for (const Case c : {Case{"selects released", true}, Case{"segments off", false}}) {
    Fixture f;
    Scan scan{f.b, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}};
    scan.start(us(300));
    f.b.run_to(ms(200));
    Time stop = ms(200) + us(1500);
    f.b.sched.at(stop, [&] {
      scan.running = false;
      if (c.deselect)
        for (auto& p : kPins.selects) f.b.set(p, true);
      else
        for (auto& p : kPins.segments) f.b.set(p, true);
    });
    f.b.run_to(ms(600));
    auto ev = f.shown();
    ASSERT_GE(ev.size(), 2u) << c.how;
    EXPECT_EQ(ev.front().get("text"), "888888");
    EXPECT_EQ(ev.back().get("text"), "      ") << c.how;
    EXPECT_EQ(ev.back().get("codes"), "[255,255,255,255,255,255]");
    EXPECT_GT(ev.back().t(), stop);
    EXPECT_LE(ev.back().t(), stop + ms(26 + 6 + 2)) << c.how;
    // Once dark and idle the model schedules nothing more.
    EXPECT_EQ(f.b.sched.next_time(), kNever) << c.how;
  }
}

TEST(SevenSegDisplay, HeldDigitStaysLit) {
  // A scan that stops with one digit selected leaves that digit lit.
  Fixture f;
  Scan scan{f.b, {0xC0, 0xF9, 0xA4, 0xB0, 0x99, 0x92}};
  scan.start(us(300));
  f.b.sched.at(ms(100) + us(300) + us(100), [&] { scan.running = false; });  // stops after digit 1's tick
  f.b.run_to(ms(400));
  EXPECT_EQ(f.dpy.text(), " 1    ");
}

TEST(SevenSegDisplay, ParametersAreCheckedAndFixedAtAttach) {
  SevenSegDisplay d("display", kPins);
  EXPECT_THROW(d.set_param("window", "2.5ms"), UsageError);
  EXPECT_THROW(d.set_param("window", "30"), UsageError);
  EXPECT_THROW(d.set_param("threshold", "1.5"), UsageError);
  EXPECT_THROW(d.set_param("text", "000000"), UsageError);
  EXPECT_THROW(d.set_param("colour", "red"), UsageError);
  d.set_param("window", "40ms");
  d.set_param("threshold", "0.5");
  bool found = false;
  for (auto& p : d.params())
    if (p.name == "window") found = p.value == "40000us";
  EXPECT_TRUE(found);
  DeviceRig b;
  d.attach(b.ctx);
  EXPECT_THROW(d.set_param("window", "20ms"), UsageError);
}
