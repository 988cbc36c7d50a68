#include <gtest/gtest.h>

#include "sim/soc/wdt.h"

using namespace vb;

namespace {

constexpr u32 WDTCON = 0x1F800000, SET = 8, CLR = 4;

struct WdtTest : ::testing::Test {
  Scheduler sched;
  std::vector<Time> expired;
  Watchdog wdt{sched, [this] { expired.push_back(sched.now()); }};
  SfrBus bus;
  void SetUp() override { bus.add(wdt); }
  void boot(u32 devcfg1) {
    wdt.set_devcfg1(devcfg1);
    wdt.reset();
  }
  void run_to(Time t) {
    sched.run_until(t);
  }
};

}  // namespace

TEST_F(WdtTest, ResetValueCopiesPostscaleAndFwdten) {
  boot(0xFF7FEDFB);  // FWDTEN = 0, WDTPS = 11111
  EXPECT_EQ(bus.load(WDTCON, 4), 0x1Fu << 2);
  boot(0xFFFFFFFF);  // erased: always on
  EXPECT_EQ(bus.load(WDTCON, 4), 0x8000u | (0x1Fu << 2));
  // SWDTPS is read-only.
  bus.store(WDTCON + CLR, 4, 0x7C);
  EXPECT_EQ(bus.load(WDTCON, 4) & 0x7C, 0x7Cu);
}

TEST_F(WdtTest, PeriodIsOneMillisecondTimesTwoToTheWdtps) {
  struct {
    u32 ps;
    Time period;
  } cases[] = {{0, ms(1)}, {4, ms(16)}, {20, ms(1) << 20}, {21, ms(1) << 20}, {31, ms(1) << 20}};
  for (auto& c : cases) {
    wdt.set_devcfg1(0xFF60FFFF | (c.ps << 16));
    EXPECT_EQ(wdt.period(), c.period) << c.ps;
  }
}

TEST_F(WdtTest, ExpiresOnePeriodAfterStart) {
  boot(0xFF60CE5B | (1u << 23) | (3u << 16));  // FWDTEN = 1, 8 ms
  run_to(ms(20));
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0], ms(8));
}

TEST_F(WdtTest, ClearsPushTheExpiryBack) {
  boot(0xFF60CE5B | (3u << 16));  // FWDTEN = 0, 8 ms
  bus.store(WDTCON + SET, 4, 0x8000);  // software turns it on
  for (int i = 1; i <= 10; ++i) {
    run_to(ms(5) * i);
    bus.store(WDTCON + SET, 4, 1);  // WDTCLR
  }
  EXPECT_TRUE(expired.empty());
  EXPECT_EQ(bus.load(WDTCON, 4) & 1, 0u);  // WDTCLR does not stay set
  run_to(ms(100));
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0], ms(58));
}

TEST_F(WdtTest, SoftwareControlsItOnlyWithoutFwdten) {
  boot(0xFF60CE5B);  // FWDTEN = 0: off
  run_to(ms(10));
  EXPECT_TRUE(expired.empty());
  EXPECT_FALSE(wdt.running());
  boot(0xFF60CE5B | (1u << 23));  // FWDTEN = 1, 1 ms
  bus.store(WDTCON + CLR, 4, 0x8000);
  EXPECT_EQ(bus.load(WDTCON, 4) & 0x8000, 0x8000u);
  EXPECT_TRUE(wdt.running());
}

TEST_F(WdtTest, ClearsCostNoSchedulerWork) {
  boot(0xFF60CE5B | (1u << 23) | (10u << 16));  // 1024 ms
  run_to(ms(500));
  for (int i = 0; i < 100000; ++i) bus.store(WDTCON + SET, 4, 1);
  // The pending check stays where it was; it moves itself when it runs.
  EXPECT_EQ(sched.next_time(), ms(1024));
  run_to(ms(1024));
  EXPECT_TRUE(expired.empty());
  EXPECT_EQ(sched.next_time(), ms(1524));
  run_to(ms(1600));
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0], ms(1524));
}
