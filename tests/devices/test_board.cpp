#include <gtest/gtest.h>

#include "sim/board/brindlemark.h"
#include "sim/devices/key.h"
#include "sim/devices/ledrow.h"

using namespace vb;

TEST(Board, SetReachesDevicesAndNamesWhatIsWrong) {
  Board b(Board::Options{});
  b.set("key1.bounce=2ms");
  b.set("display.window=30ms");
  struct Case {
    const char* assignment;
    const char* message;
  };
  const Case cases[] = {
      {"nodev.x=1", "unknown device nodev"},
      {"display.colour=red", "device display has no parameter colour"},
      {"display", "--set wants DEVICE.PARAM=VALUE: 'display'"},
      {"key1.=1", "--set wants DEVICE.PARAM=VALUE: 'key1.=1'"},
      {".x=1", "--set wants DEVICE.PARAM=VALUE: '.x=1'"},
  };
  for (const Case& c : cases) {
    try {
      b.set(c.assignment);
      ADD_FAILURE() << c.assignment << " accepted";
    } catch (const UsageError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Board, WiringPullUpsAndAliases) {
  Board b(Board::Options{});
  // Every wiring line is a device reachable by name.
  for (const auto& w : Board::wiring()) EXPECT_EQ(b.device(w.device).name(), w.device);
  // Keys by pin and by name; the pulled-up lines read high with nothing driving.
  for (const char* pin : {"RB2", "RB3", "RB6", "RB7"}) {
    ASSERT_NE(b.key(pin), nullptr) << pin;
    EXPECT_TRUE(b.net(pin).level()) << pin;
  }
  EXPECT_EQ(b.key("key3"), b.key("RB6"));
  EXPECT_EQ(b.key("RB5"), nullptr);
  EXPECT_EQ(&b.net("U1TX"), &b.chip().net("RF8"));
  EXPECT_EQ(&b.net("U1RX"), &b.chip().net("RF2"));
  EXPECT_FALSE(b.has_net("RZ1"));
  EXPECT_THROW(b.net("RZ1"), UsageError);
  b.start();
  // A key press reaches the chip's pin; undriven LED lines read dark.
  b.key("RB2")->press();
  EXPECT_FALSE(b.chip().net("RB2").level());
  EXPECT_FALSE(b.chip().net("RE0").level());
}
