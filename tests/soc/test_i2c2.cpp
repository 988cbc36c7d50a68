// I2C2 through its registers, against the reference manual's master mode:
// the SCL period from I2C2BRG and PBCLK measured on the net, each sequence
// and the flags it sets and clears, write collisions, receive overflow,
// clock stretching, bus collisions, and the pins while the module is on.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/bus/i2c.h"
#include "sim/devices/eeprom24lc64.h"
#include "sim/soc/chipmap.h"
#include "sim/soc/i2c2.h"
#include "tests/support/rig.h"

using namespace vb;

namespace {

// A slave at 0x50: acknowledges its address and the bytes written to it
// (but not 0xEE), sends 0xC3, 0x5A, ... on reads.
struct Slave : I2cTarget {
  std::vector<std::string> seen;
  std::vector<u8> out{0xC3, 0x5A, 0x0F};
  size_t next = 0;
  void on_start(bool repeated) override { seen.push_back(repeated ? "Sr" : "S"); }
  void on_stop() override { seen.push_back("P"); }
  bool on_address(u8 a, bool read) override {
    seen.push_back(std::string(read ? "R " : "W ") + std::to_string(a));
    return a == 0x50;
  }
  bool on_write(u8 b) override {
    seen.push_back("w " + std::to_string(b));
    return b != 0xEE;
  }
  u8 on_read() override { return out[next++ % out.size()]; }
  void on_master_ack(bool ack) override { seen.push_back(ack ? "ACK" : "NACK"); }
};

constexpr u32 CON = 0x00, STAT = 0x10, BRG = 0x40, TRN = 0x50, RCV = 0x60;
constexpr u32 CLR = 4, SET = 8;

// The module on SCL2/SDA2 with the board's pull-ups, a slave on the bus
// and a third party that can pull SDA low.
struct Rig : test::PeripheralRig {
  Net& scl = net("RA2");
  Net& sda = net("RA3");
  Slave slave;
  I2cEngine engine{slave, I2cEngine::Config{"slave", I2cTiming::standard_mode()}};
  I2c2* i2c = nullptr;
  std::vector<std::pair<Time, bool>> scl_edges, sda_edges;
  int other_sda = -1;

  explicit Rig(u64 pbclk_hz = 10'000'000) : PeripheralRig(pbclk_hz) {
    scl.drive(scl.add_driver("pull-up"), Drive::PullUp);
    sda.drive(sda.add_driver("pull-up"), Drive::PullUp);
    other_sda = sda.add_driver("other");
    i2c = &add<I2c2>();
    engine.attach(sched, events, scl, sda);
    scl.watch([this](bool l) { scl_edges.emplace_back(sched.now(), l); });
    sda.watch([this](bool l) { sda_edges.emplace_back(sched.now(), l); });
  }
  u32 rd(u32 off) { return load(i2c->base() + off); }
  void wr(u32 off, u32 v) { store(i2c->base() + off, v); }
  size_t count(unsigned n) const { return irq.times(n).size(); }
  Time last_raise() const { return irq.raised_at.back().first; }
  bool owned(const char* pin) const { return pins.owned.count(pin) != 0; }
  // Runs until the master event (or the bus collision event) count grows.
  bool wait_event(unsigned irq_no = irq::kI2c2Master, Time limit = ms(2)) {
    size_t n = count(irq_no);
    Time end = sched.now() + limit;
    while (count(irq_no) == n && sched.now() < end) run_for(ns(100));
    return count(irq_no) > n;
  }
  void on(u32 brg = 48) {
    wr(BRG, brg);
    wr(CON + SET, I2c2::ON);
  }
  void action(u32 bit) {
    wr(CON + SET, bit);
    ASSERT_TRUE(wait_event());
  }
  void send(u8 b) {
    wr(TRN, b);
    ASSERT_TRUE(wait_event());
  }
  std::vector<Time> rises_since(Time t) const {
    std::vector<Time> r;
    for (auto& [when, level] : scl_edges)
      if (level && when >= t) r.push_back(when);
    return r;
  }
};

}  // namespace

TEST(I2c2, SclPeriodFromBrgAndPbclk) {
  // Half a period = (I2C2BRG + 2) / PBCLK + 104 ns.
  struct Case {
    u64 pbclk;
    u32 brg;
    Time period;
  };
  const Case cases[] = {
      {10'000'000, 48, ns(10208)},   // the images: 97.96 kHz
      {10'000'000, 98, ns(20208)},
      {40'000'000, 193, ns(9958)},   // 100 kHz nominal at 40 MHz
      {80'000'000, 37, ns(1183)},    // 400 kHz nominal at 80 MHz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pbclk) + " Hz, BRG " + std::to_string(c.brg));
    Rig r(c.pbclk);
    r.on(c.brg);
    r.action(I2c2::SEN);
    const Time t0 = r.sched.now();
    r.send(0x50 << 1);
    std::vector<Time> rises = r.rises_since(t0);
    ASSERT_EQ(rises.size(), 9u);
    for (size_t k = 1; k < rises.size(); ++k) EXPECT_EQ(rises[k] - rises[k - 1], c.period) << k;
    // Each phase is half of it: high from a rise to the next fall.
    for (auto& [t, level] : r.scl_edges)
      if (!level && t > rises[0] && t < rises[8]) {
        Time prev_rise = 0;
        for (Time x : rises)
          if (x < t) prev_rise = x;
        EXPECT_EQ(t - prev_rise, c.period / 2);
      }
  }
}

TEST(I2c2, StartSequenceAndItsFlags) {
  Rig r;
  r.on();
  const Time t0 = r.sched.now();
  r.wr(CON + SET, I2c2::SEN);
  r.run_for(us(1));
  EXPECT_TRUE(r.rd(CON) & I2c2::SEN);  // still running
  EXPECT_EQ(r.count(irq::kI2c2Master), 0u);
  ASSERT_TRUE(r.wait_event());
  EXPECT_FALSE(r.rd(CON) & I2c2::SEN);  // cleared by the module
  // SDA falls one TBRG after SEN with SCL high, SCL one TBRG after that.
  ASSERT_EQ(r.sda_edges.size(), 1u);
  EXPECT_EQ(r.sda_edges[0].first - t0, us(5));
  ASSERT_EQ(r.scl_edges.size(), 1u);
  EXPECT_EQ(r.scl_edges[0].first - r.sda_edges[0].first, us(5));
  EXPECT_EQ(r.last_raise(), r.scl_edges[0].first);  // I2C2MIF at the end
  EXPECT_EQ(r.rd(STAT) & (I2c2::S | I2c2::P), I2c2::S);
  EXPECT_EQ(r.slave.seen, (std::vector<std::string>{"S"}));
}

TEST(I2c2, TransmitSetsTbfTrstatAndAckstatAtTheNinthClock) {
  Rig r;
  r.on();
  r.action(I2c2::SEN);
  r.wr(TRN, 0x50 << 1);
  EXPECT_EQ(r.rd(STAT) & (I2c2::TBF | I2c2::TRSTAT), I2c2::TBF | I2c2::TRSTAT);
  r.run_for(us(85));  // past the 8th bit, inside the acknowledge clock
  EXPECT_EQ(r.rd(STAT) & (I2c2::TBF | I2c2::TRSTAT), I2c2::TRSTAT);
  ASSERT_TRUE(r.wait_event());
  EXPECT_EQ(r.rd(STAT) & (I2c2::TBF | I2c2::TRSTAT | I2c2::ACKSTAT), 0u);  // ACK
  // A byte the slave refuses: ACKSTAT keeps the last acknowledge while the
  // byte runs and turns 1 as its ninth clock ends.
  r.wr(TRN, 0xEE);
  r.run_for(us(85));
  EXPECT_FALSE(r.rd(STAT) & I2c2::ACKSTAT);
  ASSERT_TRUE(r.wait_event());
  const Time mif = r.last_raise();
  EXPECT_TRUE(r.rd(STAT) & I2c2::ACKSTAT);
  EXPECT_FALSE(r.rd(STAT) & I2c2::TRSTAT);
  EXPECT_EQ(r.scl_edges.back(), std::make_pair(mif, false));  // SCL held low from the 9th fall
  EXPECT_EQ(r.slave.seen, (std::vector<std::string>{"S", "W 80", "w 238"}));
}

TEST(I2c2, WriteCollisionWhileBusyAndQueuedActionsIgnored) {
  Rig r;
  r.on();
  // I2C2TRN during the start: IWCOL, nothing sent.
  r.wr(CON + SET, I2c2::SEN);
  r.wr(TRN, 0x12);
  EXPECT_TRUE(r.rd(STAT) & I2c2::IWCOL);
  ASSERT_TRUE(r.wait_event());
  EXPECT_FALSE(r.rd(STAT) & I2c2::TRSTAT);
  // I2C2TRN and PEN during a byte: the byte goes out alone.
  r.wr(TRN, 0x50 << 1);
  r.run_for(us(20));
  r.wr(TRN, 0x34);
  r.wr(CON + SET, I2c2::PEN);
  EXPECT_EQ(r.rd(TRN), u32{0x50 << 1});
  EXPECT_FALSE(r.rd(CON) & I2c2::PEN);
  ASSERT_TRUE(r.wait_event());
  r.run_for(us(100));
  EXPECT_EQ(r.slave.seen, (std::vector<std::string>{"S", "W 80"}));  // no stop, no 0x34
  // IWCOL stays until software clears it; writing 1 does not set it.
  EXPECT_TRUE(r.rd(STAT) & I2c2::IWCOL);
  r.wr(STAT + CLR, I2c2::IWCOL);
  EXPECT_FALSE(r.rd(STAT) & I2c2::IWCOL);
  r.wr(STAT + SET, I2c2::IWCOL | I2c2::BCL | I2c2::I2COV | I2c2::TRSTAT);
  EXPECT_EQ(r.rd(STAT) & (I2c2::IWCOL | I2c2::BCL | I2c2::I2COV | I2c2::TRSTAT), 0u);
}

TEST(I2c2, ReceiveAcknowledgeAndOverflow) {
  Rig r;
  r.on();
  r.action(I2c2::SEN);
  r.send((0x50 << 1) | 1);
  r.action(I2c2::RCEN);
  EXPECT_FALSE(r.rd(CON) & I2c2::RCEN);
  EXPECT_TRUE(r.rd(STAT) & I2c2::RBF);
  // ACK: SDA low through the ninth clock.
  r.wr(CON + CLR, I2c2::ACKDT);
  r.action(I2c2::ACKEN);
  EXPECT_FALSE(r.rd(CON) & I2c2::ACKEN);
  // The second byte arrives with the first still unread: overflow, and
  // I2C2RCV keeps the first.
  r.action(I2c2::RCEN);
  EXPECT_TRUE(r.rd(STAT) & I2c2::I2COV);
  EXPECT_EQ(r.rd(RCV), 0xC3u);
  EXPECT_FALSE(r.rd(STAT) & I2c2::RBF);  // reading I2C2RCV empties it
  r.wr(STAT + CLR, I2c2::I2COV);
  EXPECT_FALSE(r.rd(STAT) & I2c2::I2COV);
  r.wr(CON + SET, I2c2::ACKDT);  // NACK
  r.action(I2c2::ACKEN);
  r.action(I2c2::PEN);
  EXPECT_EQ(r.rd(STAT) & (I2c2::S | I2c2::P), I2c2::P);
  EXPECT_EQ(r.slave.seen, (std::vector<std::string>{"S", "R 80", "ACK", "NACK", "P"}));
}

TEST(I2c2, RepeatedStartAndStop) {
  Rig r;
  r.on();
  r.action(I2c2::SEN);
  r.send(0x50 << 1);
  r.send(0x07);
  r.action(I2c2::RSEN);
  EXPECT_FALSE(r.rd(CON) & I2c2::RSEN);
  r.send((0x50 << 1) | 1);
  r.action(I2c2::RCEN);
  EXPECT_EQ(r.rd(RCV), 0xC3u);
  r.wr(CON + SET, I2c2::ACKDT);
  r.action(I2c2::ACKEN);
  r.action(I2c2::PEN);
  EXPECT_FALSE(r.rd(CON) & I2c2::PEN);
  EXPECT_TRUE(r.scl.level() && r.sda.level());
  EXPECT_EQ(r.slave.seen, (std::vector<std::string>{"S", "W 80", "w 7", "Sr", "R 80", "NACK", "P"}));
  EXPECT_TRUE(r.of("i2c-timing").empty());
}

TEST(I2c2, ClockStretchingIsWaitedFor) {
  Rig r;
  r.on();
  r.action(I2c2::SEN);
  // The slave holds SCL low for 60 us from just after the third bit's
  // falling edge (30.52 us after the write: 5 us low, then 10.208 us a bit).
  r.wr(TRN, 0x50 << 1);
  const Time t0 = r.sched.now();
  r.run_for(us(31));
  r.engine.hold_scl(true);
  r.run_for(us(60));
  r.engine.hold_scl(false);
  ASSERT_TRUE(r.wait_event());
  const Time took = r.last_raise() - t0;
  EXPECT_EQ(r.count(irq::kI2c2Bus), 0u);
  EXPECT_FALSE(r.rd(STAT) & I2c2::ACKSTAT);
  // Nine clocks of 10.208 us, plus the stretch beyond the module's own low
  // phase; the high phase after it is a whole one.
  EXPECT_GT(took, us(5) + 9 * ns(10208) + us(50));
  std::vector<Time> rises = r.rises_since(t0);
  ASSERT_EQ(rises.size(), 9u);
  Time after_stretch = rises[3];
  EXPECT_EQ(after_stretch - t0, us(91));  // when the slave let go
  Time fall_after = 0;
  for (auto& [t, level] : r.scl_edges)
    if (!level && t > after_stretch) {
      fall_after = t;
      break;
    }
  EXPECT_EQ(fall_after - after_stretch, ns(5104));
}

TEST(I2c2, BusCollisions) {
  {
    // SDA held low by someone else: the start cannot begin.
    Rig r;
    r.on();
    r.sda.drive(r.other_sda, Drive::Low);
    r.wr(CON + SET, I2c2::SEN);
    r.run_for(us(20));
    EXPECT_EQ(r.count(irq::kI2c2Bus), 1u);
    EXPECT_TRUE(r.rd(STAT) & I2c2::BCL);
    EXPECT_FALSE(r.rd(CON) & I2c2::SEN);
    EXPECT_EQ(r.count(irq::kI2c2Master), 0u);
  }
  {
    // Another master pulls SDA low while this one sends a 1 bit.
    Rig r;
    r.on();
    r.action(I2c2::SEN);
    r.wr(TRN, 0xFF);
    r.run_for(us(12));
    r.sda.drive(r.other_sda, Drive::Low);
    ASSERT_TRUE(r.wait_event(irq::kI2c2Bus));
    EXPECT_EQ(r.rd(STAT) & (I2c2::BCL | I2c2::TRSTAT | I2c2::TBF), I2c2::BCL);
    r.sda.drive(r.other_sda, Drive::None);
    EXPECT_TRUE(r.scl.level() && r.sda.level());  // both lines let go
    EXPECT_EQ(r.count(irq::kI2c2Master), 1u);  // the start's only
  }
}

TEST(I2c2, OnTakesThePinsAndOffLetsThemGo) {
  Rig r;
  EXPECT_FALSE(r.owned("RA2") || r.owned("RA3"));
  r.on();
  EXPECT_TRUE(r.owned("RA2") && r.owned("RA3"));
  r.action(I2c2::SEN);
  r.wr(TRN, 0x50 << 1);
  r.run_for(us(30));
  r.wr(CON + CLR, I2c2::ON);  // in the middle of the byte
  EXPECT_FALSE(r.owned("RA2") || r.owned("RA3"));
  EXPECT_TRUE(r.scl.level() && r.sda.level());
  EXPECT_EQ(r.rd(STAT), 0u);
  r.run_for(us(200));
  EXPECT_EQ(r.count(irq::kI2c2Master), 1u);  // the byte never finished
  // Off, the enable bits do nothing.
  const size_t edges = r.sda_edges.size() + r.scl_edges.size();
  r.wr(CON + SET, I2c2::SEN);
  r.run_for(us(20));
  EXPECT_FALSE(r.rd(CON) & I2c2::SEN);
  EXPECT_EQ(r.sda_edges.size() + r.scl_edges.size(), edges);
}

TEST(I2c2, WithThe24lc64TheBaudRateDecidesWhatThePartAccepts) {
  // The 24LC64 at 3.3 V takes 400 kHz: tLOW >= 1300 ns, tHIGH >= 600 ns.
  // Half a period is (BRG + 2) x 100 ns + 104 ns at PBCLK 10 MHz.
  struct Case {
    u32 brg;
    bool violations;
  };
  for (const Case& c : {Case{12, false}, Case{48, false}, Case{9, true}}) {
    SCOPED_TRACE("I2C2BRG " + std::to_string(c.brg));
    test::PeripheralRig rig;
    Net& scl = rig.net("RA2");
    Net& sda = rig.net("RA3");
    scl.drive(scl.add_driver("pull-up"), Drive::PullUp);
    sda.drive(sda.add_driver("pull-up"), Drive::PullUp);
    I2c2& i2c = rig.add<I2c2>();
    Eeprom24lc64 part("eeprom", "RA2", "RA3");
    part.attach(rig.ctx);
    auto wr = [&](u32 off, u32 v) { rig.store(i2c.base() + off, v); };
    auto step = [&] {
      size_t n = rig.irq.times(irq::kI2c2Master).size();
      for (int i = 0; i < 100000 && rig.irq.times(irq::kI2c2Master).size() == n; ++i) rig.run_for(ns(100));
    };
    wr(BRG, c.brg);
    wr(CON + SET, I2c2::ON);
    wr(CON + SET, I2c2::SEN);
    step();
    for (u8 b : {u8{0xA0}, u8{0x00}, u8{0x10}, u8{0x5A}}) {
      wr(TRN, b);
      step();
    }
    wr(CON + SET, I2c2::PEN);
    step();
    rig.run_for(ms(6));
    const auto timing = rig.of("i2c-timing");
    if (c.violations) {
      // Every low phase of the clock, 1204 ns (less for the first of a byte,
      // which this rig loads at once after the event), is too short; the high
      // phases (1204 ns >= 600) are not.
      ASSERT_GE(timing.size(), 30u);
      for (const Event& e : timing) {
        EXPECT_EQ(e.get("phase"), "tLOW");
        EXPECT_LE(std::stoi(e.get("measured_ns")), 1204);
      }
    } else {
      EXPECT_TRUE(timing.empty()) << timing.front().json();
      EXPECT_EQ(part.peek(0x0010), 0x5A);
    }
  }
}
