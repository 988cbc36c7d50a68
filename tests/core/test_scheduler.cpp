#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/core/scheduler.h"

using namespace vb;

TEST(Scheduler, FiresInTimeThenInsertionOrder) {
  Scheduler s;
  std::string log;
  s.at(300, [&] { log += "c"; });
  s.at(100, [&] { log += "a"; });
  s.at(300, [&] { log += "d"; });
  s.at(200, [&] { log += "b"; });
  EXPECT_EQ(s.next_time(), 100u);
  s.advance_to(250);
  s.run_due();
  EXPECT_EQ(log, "ab");
  EXPECT_EQ(s.next_time(), 300u);
  s.advance_to(300);
  s.run_due();
  EXPECT_EQ(log, "abcd");
  EXPECT_EQ(s.next_time(), kNever);
}

TEST(Scheduler, CancelledEventsNeverFireAndDoNotHoldNextTime) {
  Scheduler s;
  int fired = 0;
  auto id = s.at(50, [&] { ++fired; });
  s.at(80, [&] { fired += 10; });
  s.cancel(id);
  EXPECT_EQ(s.next_time(), 80u);
  s.cancel(id);  // twice is harmless
  s.advance_to(100);
  s.run_due();
  EXPECT_EQ(fired, 10);
}

TEST(Scheduler, CallbackMayScheduleAtNowAndItFiresInTheSameRun) {
  Scheduler s;
  std::string log;
  s.at(10, [&] {
    log += "x";
    s.at(5, [&] { log += "y"; });  // in the past: treated as now
    s.after(1, [&] { log += "z"; });
  });
  s.advance_to(10);
  s.run_due();
  EXPECT_EQ(log, "xy");
  EXPECT_EQ(s.next_time(), 11u);
}

TEST(Scheduler, RunUntilFiresUpToAndIncludingTheBoundAtEachEventsTime) {
  Scheduler s;
  std::vector<Time> seen;
  s.at(100, [&] { seen.push_back(s.now()); });
  s.at(200, [&] {
    seen.push_back(s.now());
    s.after(50, [&] { seen.push_back(s.now()); });  // 250: past the bound
  });
  s.run_until(200);
  EXPECT_EQ(seen, (std::vector<Time>{100, 200}));
  EXPECT_EQ(s.now(), 200u);
  s.run_until(300);
  EXPECT_EQ(seen, (std::vector<Time>{100, 200, 250}));
  EXPECT_EQ(s.now(), 300u);
}
