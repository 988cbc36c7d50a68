// The SPI target engine on its nets: the bytes a target sees and sends in
// each mode, and what a chip select cut short means for the target.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "sim/bus/spi.h"
#include "tests/support/rig.h"

using namespace vb;
using namespace vb::test;

namespace {

struct Target : SpiTarget {
  std::deque<u8> replies;
  std::vector<u8> got;
  std::vector<bool> selects;
  unsigned idle_clocks = 0;
  u8 spi_tx() override { return replies.empty() ? 0xFF : replies.front(); }
  void spi_rx(u8 b) override {
    got.push_back(b);
    if (!replies.empty()) replies.pop_front();
  }
  void spi_select(bool s) override { selects.push_back(s); }
  void spi_idle_clock(bool) override { ++idle_clocks; }
};

// A bit-banged master in any mode; `bits` clocks per call (8 = a byte).
struct Master {
  DeviceRig& r;
  SpiMode m;
  Master(DeviceRig& rig, SpiMode mode) : r(rig), m(mode) {
    r.set("SCK", m.cpol);
    r.set("MOSI", true);
    r.set("CS", true);
    r.run_for(ns(100));
  }
  u8 xfer(u8 v, unsigned bits = 8) {
    u8 in = 0;
    for (unsigned i = 0; i < bits; ++i) {
      bool bit = (v >> (7 - i)) & 1;
      if (!m.cpha) r.set("MOSI", bit);
      r.run_for(ns(100));
      r.set("SCK", !m.cpol);  // leading
      if (m.cpha) r.set("MOSI", bit);
      else in = static_cast<u8>((in << 1) | r.net("MISO").level());
      r.run_for(ns(100));
      if (m.cpha) in = static_cast<u8>((in << 1) | r.net("MISO").level());
      r.set("SCK", m.cpol);  // trailing
    }
    return in;
  }
  void cs(bool low) {
    r.set("CS", !low);
    r.run_for(ns(100));
  }
};

}  // namespace

TEST(SpiEngine, ExchangesInEveryMode) {
  for (SpiMode mode : {SpiMode{false, false}, SpiMode{false, true}, SpiMode{true, false}, SpiMode{true, true}}) {
    SCOPED_TRACE(testing::Message() << "CPOL " << mode.cpol << " CPHA " << mode.cpha);
    DeviceRig rig;
    Target t;
    t.replies = {0x81, 0x3C};
    SpiTargetPort port(t, rig.net("SCK"), rig.net("MOSI"), rig.net("MISO"), rig.net("CS"), "t", {mode, false});
    Master m(rig, mode);
    m.cs(true);
    EXPECT_EQ(m.xfer(0xA5), 0x81);
    EXPECT_EQ(m.xfer(0x0F), 0x3C);
    m.cs(false);
    EXPECT_EQ(t.got, (std::vector<u8>{0xA5, 0x0F}));
    EXPECT_EQ(t.selects, (std::vector<bool>{true, false}));
  }
}

TEST(SpiEngine, ByteCutShortByChipSelectIsOfferedAgain) {
  DeviceRig rig;
  Target t;
  t.replies = {0xC6, 0x55};
  SpiTargetPort port(t, rig.net("SCK"), rig.net("MOSI"), rig.net("MISO"), rig.net("CS"), "t", {{}, false});
  Master m(rig, {});
  m.cs(true);
  m.xfer(0x12, 5);  // five clocks, then the master lets go
  m.cs(false);
  EXPECT_TRUE(t.got.empty()) << "no byte for a partial exchange";
  EXPECT_TRUE(rig.net("MISO").released()) << "MISO let go with CS";
  m.cs(true);
  EXPECT_EQ(m.xfer(0x34), 0xC6) << "the cut byte again";
  EXPECT_EQ(m.xfer(0x56), 0x55);
  EXPECT_EQ(t.got, (std::vector<u8>{0x34, 0x56}));
}

TEST(SpiEngine, ClocksWhileDeselectedAndLateRelease) {
  DeviceRig rig;
  Target t;
  t.replies = {0x00};
  SpiTargetPort port(t, rig.net("SCK"), rig.net("MOSI"), rig.net("MISO"), rig.net("CS"), "t", {{}, true});
  Master m(rig, {});
  m.xfer(0xFF, 8);
  EXPECT_EQ(t.idle_clocks, 8u);
  EXPECT_TRUE(t.got.empty());
  m.cs(true);
  m.xfer(0xFF, 3);  // MISO low: the reply's bits are 0
  m.cs(false);
  EXPECT_FALSE(rig.net("MISO").released()) << "still driven until a clock comes";
  m.xfer(0xFF, 1);
  EXPECT_TRUE(rig.net("MISO").released());
}
