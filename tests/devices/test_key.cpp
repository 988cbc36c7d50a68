#include <gtest/gtest.h>

#include "tests/support/rig.h"
#include "sim/devices/key.h"

using namespace vb;
using vb::test::DeviceRig;

namespace {
struct Fixture {
  DeviceRig b;
  Key key{"key1", "RB2"};
  std::vector<std::pair<Time, bool>> levels;
  Fixture() {
    Net& n = b.net("RB2");
    n.drive(n.add_driver("board pull-up"), Drive::PullUp);
    b.drive("RB2", Drive::None);  // the chip's pin is an input
  }
  void attach() {
    key.attach(b.ctx);
    b.net("RB2").watch([this](bool l) { levels.emplace_back(b.sched.now(), l); });
  }
};
}  // namespace

TEST(Key, PressPullsTheLineLowAndReportsTheAction) {
  Fixture f;
  f.attach();
  EXPECT_TRUE(f.b.net("RB2").level());
  f.b.run_to(ms(10));
  f.key.press();
  EXPECT_FALSE(f.b.net("RB2").level());
  f.key.press();  // already down: nothing new
  f.b.run_to(ms(20));
  f.key.set_param("pressed", "0");
  EXPECT_TRUE(f.b.net("RB2").level());
  auto ev = f.b.of_type("key");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].json(), R"({"t_ns":10000000,"type":"key","pin":"RB2","pressed":true})");
  EXPECT_EQ(ev[1].json(), R"({"t_ns":20000000,"type":"key","pin":"RB2","pressed":false})");
  EXPECT_THROW(f.key.set_param("pressed", "maybe"), UsageError);
  EXPECT_THROW(f.key.set_param("colour", "1"), UsageError);
}

TEST(Key, PressedBeforeTheRunStartsDown) {
  Fixture f;
  f.key.set_param("pressed", "1");
  f.attach();
  EXPECT_FALSE(f.b.net("RB2").level());
  ASSERT_EQ(f.b.of_type("key").size(), 1u);
}

TEST(Key, BounceTogglesWithinTheBounceTimeAndSettles) {
  for (u64 seed : {1, 2, 3}) {
    Fixture f;
    f.b.rng.seed(seed);
    f.key.set_param("bounce", "2ms");
    f.attach();
    f.b.run_to(ms(10));
    f.key.press();
    f.b.run_to(ms(50));
    f.key.release();
    f.b.run_to(ms(100));
    ASSERT_GE(f.levels.size(), 6u) << "press and release each bounce at least once";
    size_t after_press = 0;
    for (auto [t, l] : f.levels) {
      bool in_press = t >= ms(10) && t <= ms(12);
      bool in_release = t >= ms(50) && t <= ms(52);
      EXPECT_TRUE(in_press || in_release) << "edge at " << t;
      after_press += in_press;
    }
    EXPECT_EQ(after_press % 2, 1u) << "odd number of edges: the press ends low";
    EXPECT_TRUE(f.b.net("RB2").level());
    EXPECT_EQ(f.b.of_type("key").size(), 2u) << "one event per action, not per bounce";
  }
}

TEST(Key, ReleaseDuringBounceCancelsThePressBounce) {
  Fixture f;
  f.key.set_param("bounce", "5ms");
  f.attach();
  f.key.press();
  f.key.release();
  f.b.run_to(ms(20));
  EXPECT_TRUE(f.b.net("RB2").level()) << "the release's own edges end high, the press's are dropped";
}

TEST(Key, BounceFollowsTheSeed) {
  auto edges = [](u64 seed) {
    Fixture f;
    f.b.rng.seed(seed);
    f.key.set_param("bounce", "5ms");
    f.attach();
    f.key.press();
    f.b.run_to(ms(10));
    return f.levels;
  };
  EXPECT_EQ(edges(1), edges(1));
  EXPECT_NE(edges(1), edges(2));
}
