#include <gtest/gtest.h>

#include "sim/soc/timer1.h"
#include "tests/support/rig.h"

using namespace vb;

namespace {

constexpr u32 T1CON = 0x1F800600, TMR1 = 0x1F800610, PR1 = 0x1F800620;
constexpr u32 CLR = 4, SET = 8, INV = 12;
constexpr u32 ON = 1u << 15;

struct Timer1Test : ::testing::Test {
  test::PeripheralRig rig;  // PBCLK 10 MHz: 100 ns per count
  Scheduler& sched = rig.sched;
  SfrBus& bus = rig.bus;
  Timer1& t1 = rig.add<Timer1>();
  // When T1IF was raised, in order.
  std::vector<Time> t1_raised() const { return rig.irq.times(irq::kTimer1); }
  void run_to(Time t) { sched.run_until(t); }
};

}  // namespace

TEST_F(Timer1Test, ResetValuesAndReadOnlyBits) {
  EXPECT_EQ(bus.load(T1CON, 4), 0u);
  EXPECT_EQ(bus.load(TMR1, 4), 0u);
  EXPECT_EQ(bus.load(PR1, 4), 0xFFFFu);
  bus.store(T1CON, 4, 0xFFFFFFFF & ~ON);
  EXPECT_EQ(bus.load(T1CON, 4), 0x70B6u);  // TWIP (bit 11) is read-only; bits 0, 3, 6, 8-10 absent
}

TEST_F(Timer1Test, PeriodIsPrPlusOneCounts) {
  bus.store(PR1, 4, 39999);  // the display tick: 40000 PBCLK = 4 ms
  bus.store(T1CON, 4, ON);
  run_to(ms(13));
  ASSERT_EQ(t1_raised().size(), 3u);
  EXPECT_EQ(t1_raised()[0], ms(4));
  EXPECT_EQ(t1_raised()[1], ms(8));
  EXPECT_EQ(t1_raised()[2], ms(12));
  EXPECT_EQ(bus.load(TMR1, 4), 10000u);  // 1 ms into the period
}

TEST_F(Timer1Test, CountAndPrescaler) {
  struct {
    u32 tckps;
    unsigned div;
  } cases[] = {{0, 1}, {1, 8}, {2, 64}, {3, 256}};
  for (auto& c : cases) {
    t1.reset();
    Time start = sched.now();
    bus.store(T1CON, 4, ON | (c.tckps << 4));
    run_to(start + us(1000));
    EXPECT_EQ(bus.load(TMR1, 4), (10000u / c.div) % 0x10000u) << c.div;
  }
}

TEST_F(Timer1Test, TmrWriteTakesEffectAtOnceAndMovesTheMatch) {
  bus.store(PR1, 4, 999);  // 100 us period
  bus.store(T1CON, 4, ON);
  run_to(us(50));
  EXPECT_EQ(bus.load(TMR1, 4), 500u);
  bus.store(TMR1, 4, 900);
  EXPECT_EQ(bus.load(TMR1, 4), 900u);
  run_to(us(200));
  ASSERT_GE(t1_raised().size(), 1u);
  EXPECT_EQ(t1_raised()[0], us(60));  // 100 counts after the write
  EXPECT_EQ(t1_raised()[1], us(160));
}

TEST_F(Timer1Test, TmrAbovePeriodRollsOverBeforeMatching) {
  bus.store(PR1, 4, 99);
  bus.store(TMR1, 4, 0xFFF0);
  bus.store(T1CON, 4, ON);
  run_to(us(1));  // 10 counts: 0xFFFA, no match on the way
  EXPECT_EQ(bus.load(TMR1, 4), 0xFFFAu);
  EXPECT_TRUE(t1_raised().empty());
  run_to(us(30));
  ASSERT_EQ(t1_raised().size(), 2u);
  EXPECT_EQ(t1_raised()[0], ns(100) * (16 + 100));  // to 0 in 16 counts, then 100 to the match
  EXPECT_EQ(t1_raised()[1], ns(100) * (16 + 200));
}

TEST_F(Timer1Test, PrWriteKeepsTheCount) {
  bus.store(T1CON, 4, ON);
  run_to(us(10));  // TMR1 = 100
  bus.store(PR1, 4, 149);
  run_to(us(31));
  ASSERT_EQ(t1_raised().size(), 2u);
  EXPECT_EQ(t1_raised()[0], us(15));
  EXPECT_EQ(t1_raised()[1], us(30));
}

TEST_F(Timer1Test, OffStopsCountingAndOnResumes) {
  bus.store(T1CON, 4, ON);
  run_to(us(10));
  bus.store(T1CON + CLR, 4, ON);
  run_to(us(500));
  EXPECT_EQ(bus.load(TMR1, 4), 100u);
  EXPECT_TRUE(t1_raised().empty());
  bus.store(T1CON + SET, 4, ON);
  run_to(us(510));
  EXPECT_EQ(bus.load(TMR1, 4), 200u);
}

TEST_F(Timer1Test, ExternalClockIsNotDrivenSoNoCounting) {
  bus.store(T1CON, 4, ON | 2);  // TCS = 1: T1CK pin
  run_to(ms(1));
  EXPECT_EQ(bus.load(TMR1, 4), 0u);
}

TEST_F(Timer1Test, ResetStopsTheTimer) {
  bus.store(PR1, 4, 9);
  bus.store(T1CON, 4, ON);
  run_to(us(5));
  size_t n = t1_raised().size();
  t1.reset();
  run_to(us(50));
  EXPECT_EQ(t1_raised().size(), n);
  EXPECT_EQ(bus.load(PR1, 4), 0xFFFFu);
}

// The CLR/SET/INV aliases of TMR1 act on the running count, as a read,
// modify and write of the live value would.
TEST_F(Timer1Test, AliasesActOnTheLiveCount) {
  struct Case {
    u32 alias;
    u32 bits;
    u32 expect;  // TMR1 just after the write; the count was 1000 (0x3E8)
  } const cases[] = {
      {SET, 0, 1000}, {SET, 0x1, 1001}, {CLR, 0x8, 1000 - 8}, {INV, 0x3, 1000 ^ 3}, {CLR, 0xFFFF, 0},
  };
  for (const Case& c : cases) {
    t1.reset();
    Time start = sched.now();
    bus.store(T1CON, 4, ON);
    run_to(start + us(100));  // 1000 counts
    ASSERT_EQ(bus.load(TMR1, 4), 1000u);
    bus.store(TMR1 + c.alias, 4, c.bits);
    EXPECT_EQ(bus.load(TMR1, 4), c.expect) << "alias +" << c.alias << " bits " << c.bits;
    run_to(sched.now() + us(10));  // and counts on from there
    EXPECT_EQ(bus.load(TMR1, 4), c.expect + 100) << "alias +" << c.alias;
  }
}
