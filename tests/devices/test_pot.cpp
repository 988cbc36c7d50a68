// The potentiometer on an analog input: the voltage its net shows a
// converter, its parameters, and its seeded noise.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/devices/pot.h"
#include "tests/support/rig.h"

using namespace vb;

namespace {

TEST(Potentiometer, SetsTheVoltageOfItsNetUnlessADriverWins) {
  test::DeviceRig rig;
  Potentiometer pot("pot", "RB14");
  pot.set_param("volts", "1.2");
  pot.attach(rig.ctx);
  Net& n = rig.net("RB14");
  EXPECT_DOUBLE_EQ(n.volts(3.3), 1.2);
  rig.set("RB14", true);  // a port driving the pin as an output
  EXPECT_DOUBLE_EQ(n.volts(3.3), 3.3);
  rig.set("RB14", false);
  EXPECT_DOUBLE_EQ(n.volts(3.3), 0.0);
  rig.drive("RB14", Drive::None);
  pot.set_param("volts", "3.3");
  EXPECT_DOUBLE_EQ(n.volts(3.3), 3.3);
  auto ev = rig.of("pot");
  ASSERT_EQ(ev.size(), 1u) << "a change while running is an event";
  EXPECT_EQ(ev[0].get("volts"), "3.3");
  // A net without a source reads as its level.
  EXPECT_DOUBLE_EQ(rig.net("RB13").volts(3.3), 3.3);
}

TEST(Potentiometer, ParametersAreChecked) {
  Potentiometer pot("pot", "RB14");
  for (const char* bad : {"-0.1", "3.31", "x", ""}) EXPECT_THROW(pot.set_param("volts", bad), UsageError) << bad;
  EXPECT_THROW(pot.set_param("noise", "-1"), UsageError);
  EXPECT_THROW(pot.set_param("ohms", "10"), UsageError);
  pot.set_param("volts", "0");
  pot.set_param("volts", "3.3");
  EXPECT_EQ(pot.params()[0].value, "3.3");
}

TEST(Potentiometer, NoiseIsSeededAndStaysWithinTheSupply) {
  auto samples = [](u64 seed, const char* volts) {
    test::DeviceRig rig(seed);
    Potentiometer pot("pot", "RB14");
    pot.set_param("volts", volts);
    pot.set_param("noise", "0.05");
    pot.attach(rig.ctx);
    std::vector<double> v;
    for (int i = 0; i < 2000; ++i) v.push_back(rig.net("RB14").volts(3.3));
    return v;
  };
  auto a = samples(1, "1.65"), b = samples(1, "1.65"), c = samples(2, "1.65");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  double sum = 0, sq = 0;
  for (double x : a) sum += x, sq += x * x;
  double mean = sum / a.size(), sd = std::sqrt(sq / a.size() - mean * mean);
  EXPECT_NEAR(mean, 1.65, 0.01);
  EXPECT_NEAR(sd, 0.05, 0.005);
  for (double x : samples(3, "3.3")) {
    ASSERT_LE(x, 3.3);
    ASSERT_GE(x, 0.0);
  }
}

}  // namespace
