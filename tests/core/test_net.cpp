#include <gtest/gtest.h>

#include <vector>

#include "sim/core/net.h"

using namespace vb;

TEST(Net, ResolvesStrongOverPullOverFloat) {
  struct Case {
    Drive a, b;
    bool level;
    bool contention;
  };
  const Case cases[] = {
      {Drive::None, Drive::None, true, false},      // floats at its float level
      {Drive::PullUp, Drive::None, true, false},
      {Drive::PullDown, Drive::None, false, false},
      {Drive::PullUp, Drive::Low, false, false},    // open-drain pull-down beats the pull-up
      {Drive::PullDown, Drive::High, true, false},
      {Drive::High, Drive::Low, false, true},       // fight: reported, reads low
      {Drive::High, Drive::High, true, false},
  };
  for (const Case& c : cases) {
    Net n("X");
    int a = n.add_driver("a"), b = n.add_driver("b");
    n.drive(a, c.a);
    n.drive(b, c.b);
    EXPECT_EQ(n.level(), c.level) << int(c.a) << "," << int(c.b);
    EXPECT_EQ(n.contention(), c.contention) << int(c.a) << "," << int(c.b);
  }
}

TEST(Net, WatchersSeeEveryLevelChangeOnceAndContentionEdges) {
  Net n("RB4");
  int pull = n.add_driver("pull-up"), chip = n.add_driver("chip"), dev = n.add_driver("sensor");
  n.drive(pull, Drive::PullUp);
  std::vector<int> seen;
  std::vector<int> fights;
  n.watch([&](bool l) { seen.push_back(l); });
  n.watch_contention([&](const Net&, bool on) { fights.push_back(on); });
  n.drive(chip, Drive::Low);
  n.drive(chip, Drive::Low);  // no change, no notification
  n.drive(chip, Drive::None);
  n.drive(dev, Drive::Low);
  n.drive(chip, Drive::High);  // master drives high into the sensor's low
  n.drive(dev, Drive::None);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(fights, (std::vector<int>{1, 0}));
  EXPECT_FALSE(n.released());
  n.drive(chip, Drive::None);
  EXPECT_TRUE(n.released());
}
