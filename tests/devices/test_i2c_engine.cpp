// The I2C target engine against the I2C specification: what a target sees
// of a transfer, what the master sees of the target's answers, the timing
// limits of standard and fast mode (one event per violated limit, none at
// the limit), the spike filter, and a data bit set up too late.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bus/i2c.h"
#include "tests/support/i2c_master.h"
#include "tests/support/rig.h"

using namespace vb;
using namespace vb::test;

namespace {

// Records what it is told; acknowledges address 0x3C and every byte but
// 0xEE; sends 0xA5, 0x0F, 0x80, ... on reads.
struct Recorder : I2cTarget {
  std::vector<std::string> seen;
  std::vector<u8> to_send{0xA5, 0x0F, 0x80, 0x01};
  size_t next = 0;
  void on_start(bool repeated) override { seen.push_back(repeated ? "Sr" : "S"); }
  void on_stop() override { seen.push_back("P"); }
  bool on_address(u8 a, bool read) override {
    seen.push_back("addr " + std::to_string(a) + (read ? " R" : " W"));
    return a == 0x3C;
  }
  bool on_write(u8 b) override {
    seen.push_back("w " + std::to_string(b));
    return b != 0xEE;
  }
  u8 on_read() override {
    seen.push_back("r");
    return to_send[next++ % to_send.size()];
  }
  void on_master_ack(bool ack) override { seen.push_back(ack ? "ACK" : "NACK"); }
};

struct Bus {
  DeviceRig rig;
  Recorder target;
  I2cEngine engine;
  I2cBitMaster m;
  explicit Bus(I2cTiming limits = I2cTiming::standard_mode(), I2cMasterTiming t = {})
      : engine(target, I2cEngine::Config{"dut", limits}), m(rig, "SCL", "SDA", t) {
    engine.attach(rig.sched, rig.events, rig.net("SCL"), rig.net("SDA"));
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const Event& e : rig.of("i2c-timing")) out.push_back(e.get("phase"));
    return out;
  }
};

using Seen = std::vector<std::string>;

}  // namespace

TEST(I2cEngine, WriteTransferInBusOrder) {
  Bus b;
  EXPECT_TRUE(b.m.write_transfer(0x3C, {0x12, 0x00, 0xFF}));
  EXPECT_EQ(b.target.seen, (Seen{"S", "addr 60 W", "w 18", "w 0", "w 255", "P"}));
  EXPECT_TRUE(b.phases().empty());
}

TEST(I2cEngine, NackedAddressOrByteLeavesTheBus) {
  Bus b;
  // Another address: NACKed, and the bytes after it are never offered.
  b.m.start();
  EXPECT_FALSE(b.m.write(0x50 << 1));
  EXPECT_FALSE(b.m.write(0x12));
  b.m.stop();
  // A byte the target refuses: NACKed; the next byte is not seen.
  b.m.start();
  EXPECT_TRUE(b.m.write(0x3C << 1));
  EXPECT_FALSE(b.m.write(0xEE));
  EXPECT_FALSE(b.m.write(0x01));
  b.m.stop();
  EXPECT_EQ(b.target.seen, (Seen{"S", "addr 80 W", "P", "S", "addr 60 W", "w 238", "P"}));
}

TEST(I2cEngine, ReadTransferMsbFirstWithMasterAcks) {
  Bus b;
  b.m.start();
  ASSERT_TRUE(b.m.write(0x3C << 1));
  ASSERT_TRUE(b.m.write(0x07));
  b.m.start();  // repeated start, then read three bytes
  std::vector<u8> got = b.m.read_transfer(0x3C, 3, true);
  EXPECT_EQ(got, (std::vector<u8>{0xA5, 0x0F, 0x80}));
  EXPECT_EQ(b.target.seen, (Seen{"S", "addr 60 W", "w 7", "Sr", "addr 60 R", "r", "ACK", "r", "ACK", "r",
                                 "NACK", "P"}));
  // After the NACK the target lets SDA go: the master's stop got through.
  EXPECT_TRUE(b.rig.net("SDA").level());
}

TEST(I2cEngine, TimingLimitsOneEventEachAndNoneAtTheLimit) {
  // Each case breaks one limit of the standard-mode table by 10 ns (fast
  // mode: its own limit) and then meets it exactly.
  struct Case {
    const char* phase;
    bool fast;
    Time I2cMasterTiming::*field;
    Time limit;
    Time extra;  // added to the field to get the master's time for the limit
  };
  const Case cases[] = {
      {"tLOW", false, &I2cMasterTiming::low, us(4) + ns(700), 0},
      {"tHIGH", false, &I2cMasterTiming::high, us(4), 0},
      {"tHD:STA", false, &I2cMasterTiming::hd_sta, us(4), 0},
      {"tSU:STA", false, &I2cMasterTiming::su_sta, us(4) + ns(700), 0},
      {"tSU:STO", false, &I2cMasterTiming::su_sto, us(4), 0},
      {"tBUF", false, &I2cMasterTiming::buf, us(4) + ns(700), 0},
      {"tLOW", true, &I2cMasterTiming::low, ns(1300), 0},
      {"tHIGH", true, &I2cMasterTiming::high, ns(600), 0},
      {"tSU:STA", true, &I2cMasterTiming::su_sta, ns(600), 0},
  };
  for (const Case& c : cases) {
    for (Time delta : {ns(10), Time{0}}) {
      SCOPED_TRACE(std::string(c.phase) + (c.fast ? " fast" : " standard") + (delta ? " short" : " at limit"));
      I2cMasterTiming t;
      if (c.fast) t = I2cMasterTiming{ns(1500), ns(800), ns(300), ns(800), ns(800), ns(800), ns(1500)};
      t.*c.field = c.limit - delta;
      Bus b(c.fast ? I2cTiming::fast_mode() : I2cTiming::standard_mode(), t);
      // Two transfers, the second with a repeated start inside: every
      // phase of the table occurs.
      b.m.start();
      b.m.write(0x3C << 1);
      b.m.write(0x01);
      b.m.start();
      b.m.write(0x3C << 1);
      b.m.stop();
      b.m.write_transfer(0x3C, {0x02});
      std::vector<std::string> ph = b.phases();
      if (delta) {
        ASSERT_FALSE(ph.empty());
        for (const std::string& p : ph) EXPECT_EQ(p, c.phase);
        const Event e = b.rig.of("i2c-timing").front();
        EXPECT_EQ(e.get("min_ns"), std::to_string(c.limit / ns(1)));
        EXPECT_EQ(e.get("measured_ns"), std::to_string((c.limit - delta) / ns(1)));
        EXPECT_EQ(e.get("device"), "dut");
      } else {
        EXPECT_TRUE(ph.empty()) << ph.front();
      }
    }
  }
}

TEST(I2cEngine, DataSetUpTooLateIsTakenAtItsOldLevel) {
  // tSU:DAT is 250 ns in standard mode: the data changes 200 ns before SCL
  // rises. A bit that differs from the one before it reads as that one.
  I2cMasterTiming t;
  t.hd_dat = t.low - ns(200);
  Bus b(I2cTiming::standard_mode(), t);
  b.m.start();
  b.m.write(0x3C << 1);  // 0x78 taken as 0x3C: not the target's address
  b.m.stop();
  ASSERT_EQ(b.target.seen.size(), 3u);
  EXPECT_EQ(b.target.seen[1], "addr 30 W");  // 0x78 shifted once: 0x3C -> 0x1E, R/W 0
  EXPECT_FALSE(b.phases().empty());
  for (const std::string& p : b.phases()) EXPECT_EQ(p, "tSU:DAT");
}

TEST(I2cEngine, SpikesShorterThanTheFilterAreNotSeen) {
  Bus b(I2cTiming::fast_mode(), I2cMasterTiming{ns(1500), ns(800), ns(300), ns(800), ns(800), ns(800), ns(1500)});
  b.m.start();
  ASSERT_TRUE(b.m.write(0x3C << 1));
  // A 40 ns high glitch on SCL in the middle of a low phase: no clock.
  b.m.run(ns(500));
  b.m.scl(true, ns(40));
  b.m.scl(false, ns(500));
  // A 40 ns low glitch on SDA while SCL is high would be a start and a stop.
  b.m.timing().high = ns(400);
  b.m.sda(true, ns(300));
  b.m.scl(true, ns(400));
  b.m.sda(false, ns(40));
  b.m.sda(true, ns(400));
  b.m.scl(false, ns(100));
  // The glitches were filtered out: 0x5A arrives whole after the first 1 bit
  // sent by hand above, i.e. the byte is 1 + the top 7 bits of 0x5A.
  for (int i = 6; i >= 0; --i) b.m.bit_out((0x5A >> i) & 1);
  EXPECT_TRUE(!b.m.bit_in());
  b.m.stop();
  EXPECT_EQ(b.target.seen, (Seen{"S", "addr 60 W", "w " + std::to_string(0x80 | 0x5A), "P"}));
}
