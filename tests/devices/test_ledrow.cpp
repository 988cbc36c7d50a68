#include <gtest/gtest.h>

#include "tests/support/rig.h"
#include "sim/devices/ledrow.h"

using namespace vb;
using vb::test::DeviceRig;

namespace {
const std::vector<std::string> kPins{"RE0", "RE1", "RE2", "RE3", "RE4", "RE5", "RE6", "RE7"};

struct Fixture {
  DeviceRig b;
  LedRow leds{"leds", kPins};
  Fixture() { leds.attach(b.ctx); }
  void latch(Time t, unsigned v) {
    b.sched.at(t, [this, v] {
      for (int i = 0; i < 8; ++i) b.set(kPins[i], (v >> i) & 1);
    });
  }
  std::vector<std::pair<Time, unsigned>> seen() const {
    std::vector<std::pair<Time, unsigned>> out;
    for (const Event& e : b.of_type("leds")) out.emplace_back(e.t(), std::stoul(e.get("value")));
    return out;
  }
};
}  // namespace

TEST(LedRow, UndrivenLinesAreDarkAndDrivenHighLights) {
  Fixture f;
  f.b.drive("RE5", Drive::None);  // an input pin: the LED holds it low
  EXPECT_FALSE(f.b.net("RE5").level());
  f.latch(ms(3), 0xA5);
  f.b.run_to(ms(100));
  auto s = f.seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].second, 0xA5u);
  EXPECT_EQ(s[0].first, ms(10));  // end of the window the change fell in
  EXPECT_EQ(f.leds.value(), 0xA5u);
  EXPECT_EQ(f.b.sched.next_time(), kNever) << "steady row: nothing scheduled";
}

TEST(LedRow, StepChangesAreSeenOneWindowLater) {
  // A blink like the start-up one: whole-row writes with long pauses.
  Fixture f;
  f.latch(ms(5), 0xFF);
  f.latch(ms(405), 0x00);
  f.latch(ms(805), 0xFF);
  f.latch(ms(1205), 0x00);
  f.b.run_to(sec(2));
  auto s = f.seen();
  // On: at the end of the window it falls in. Off: at the end of the first
  // window with less than 1 ms on (the change falls 5 ms into its window).
  std::vector<std::pair<Time, unsigned>> want{{ms(10), 0xFF}, {ms(420), 0}, {ms(810), 0xFF}, {ms(1220), 0}};
  EXPECT_EQ(s, want);
}

// Faster than the eye: PWM and short flashes are seen by their on-time per
// window, a flicker too short for the eye not at all.
TEST(LedRow, FastSwitchingIsSeenByOnTimePerWindow) {
  struct Case {
    Time period, on;  // repeating pulse on LED 0
    unsigned seen;
  };
  const Case cases[] = {
      {us(500), us(100), 1},  // 20% PWM at 2 kHz: lit (dimly)
      {us(500), us(25), 0},   // 5% PWM: 0.5 ms per window, below 1 ms: dark
      {ms(2), ms(1), 1},
  };
  for (const Case& c : cases) {
    Fixture f;
    for (Time t = ms(1); t < ms(300); t += c.period) {
      f.b.set_at(t, "RE0", true);
      f.b.set_at(t + c.on, "RE0", false);
    }
    f.b.run_to(ms(400));
    auto s = f.seen();
    if (c.seen) {
      ASSERT_EQ(s.size(), 2u) << c.on;  // lit while pulsing, dark when it stops
      EXPECT_EQ(s[0].second, c.seen);
      EXPECT_EQ(s[1].second, 0u);
    } else {
      EXPECT_TRUE(s.empty()) << c.on;
    }
  }
}

TEST(LedRow, FlashOfAMillisecondIsSeenShorterIsNot) {
  for (Time len : {ms(1), us(999)}) {
    Fixture f;
    f.b.set_at(ms(4), "RE3", true);
    f.b.set_at(ms(4) + len, "RE3", false);
    f.b.run_to(ms(100));
    auto s = f.seen();
    if (len >= ms(1)) {
      std::vector<std::pair<Time, unsigned>> want{{ms(10), 8}, {ms(20), 0}};
      EXPECT_EQ(s, want);
    } else {
      EXPECT_TRUE(s.empty());
    }
  }
}
