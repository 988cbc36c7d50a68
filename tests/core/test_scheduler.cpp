#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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

// Timers and one-shot events share one order: by time, then by the moment
// each was (last) scheduled.
TEST(Scheduler, TimersAndOneShotsFireInOneOrder) {
  Scheduler s;
  std::string log;
  Scheduler::Timer a(s, [&] { log += "a"; });
  Scheduler::Timer b(s, [&] { log += "b"; });
  a.at(100);
  s.at(100, [&] { log += "x"; });
  b.at(100);
  s.at(50, [&] { log += "w"; });
  a.at(100);  // moved: now scheduled after b
  EXPECT_TRUE(a.pending());
  EXPECT_EQ(a.when(), 100u);
  s.run_until(100);
  EXPECT_EQ(log, "wxba");
  EXPECT_FALSE(a.pending());
  EXPECT_EQ(s.pending(), 0u);
}

TEST(Scheduler, MovingOrCancellingATimerTakesItOutOfTheQueue) {
  Scheduler s;
  int fired = 0;
  Scheduler::Timer t(s, [&] { ++fired; });
  t.at(10);
  EXPECT_EQ(s.next_time(), 10u);
  t.at(500);
  EXPECT_EQ(s.next_time(), 500u);
  EXPECT_EQ(s.pending(), 1u);
  t.cancel();
  t.cancel();  // twice is harmless
  EXPECT_EQ(s.next_time(), kNever);
  s.run_until(1000);
  EXPECT_EQ(fired, 0);
  {
    Scheduler::Timer gone(s, [&] { fired += 100; });
    gone.at(1500);
  }  // destroyed: cancelled
  EXPECT_EQ(s.next_time(), kNever);
  t.after(5);
  s.run_until(2000);
  EXPECT_EQ(fired, 1);
}

// A periodic timer rescheduling itself from its callback; that callback also
// moves another timer on (so it never fires while the first runs) and arms a
// third for `now`, which fires in the same run.
TEST(Scheduler, CallbacksRescheduleTheirOwnAndOtherTimers) {
  Scheduler s;
  std::vector<std::pair<char, Time>> seen;
  Scheduler::Timer now_t(s, [&] { seen.emplace_back('n', s.now()); });
  Scheduler::Timer late(s, [&] { seen.emplace_back('l', s.now()); });
  Scheduler::Timer* self = nullptr;
  Scheduler::Timer periodic(s, [&] {
    seen.emplace_back('p', s.now());
    now_t.at(s.now());
    late.at(s.now() + 150);
    if (s.now() < 300) self->after(100);
  });
  self = &periodic;
  periodic.at(100);
  s.run_until(1000);
  const std::vector<std::pair<char, Time>> want = {{'p', 100}, {'n', 100}, {'p', 200}, {'n', 200},
                                                   {'p', 300}, {'n', 300}, {'l', 450}};
  EXPECT_EQ(seen, want);
}

// An id stays tied to its event: once that fired or was cancelled, its
// slot serves a new event, and cancelling the old id leaves the new one be.
TEST(Scheduler, StaleIdsDoNotCancelLaterEvents) {
  Scheduler s;
  int fired = 0;
  auto first = s.at(10, [&] { fired += 1; });
  s.run_until(10);
  auto second = s.at(20, [&] { fired += 10; });
  s.cancel(first);
  auto third = s.at(30, [&] { fired += 100; });
  s.cancel(third);
  auto fourth = s.at(40, [&] { fired += 1000; });
  s.cancel(third);
  s.cancel(0);
  s.cancel(~Scheduler::Id{0});
  EXPECT_NE(second, first);
  EXPECT_NE(fourth, third);
  s.run_until(100);
  EXPECT_EQ(fired, 1011);
}

// A callback may cancel an event due at the same time (it does not fire),
// cancel itself (harmless) and run the scheduler's queries.
TEST(Scheduler, CallbackCancelsEventsDueAtTheSameTime) {
  Scheduler s;
  std::string log;
  Scheduler::Id me = 0, victim = 0;
  Scheduler::Timer timer_victim(s, [&] { log += "T"; });
  me = s.at(50, [&] {
    log += "a";
    s.cancel(victim);
    s.cancel(me);
    timer_victim.cancel();
    EXPECT_EQ(s.next_time(), 50u);  // "c" is still due
  });
  victim = s.at(50, [&] { log += "b"; });
  timer_victim.at(50);
  s.at(50, [&] { log += "c"; });
  s.run_until(60);
  EXPECT_EQ(log, "ac");
}

// Many events in random order (times with repeats), some cancelled or moved:
// they fire as a stable sort by time of the survivors, in scheduling order.
TEST(Scheduler, LargeMixMatchesAStableSort) {
  Scheduler s;
  std::vector<std::unique_ptr<Scheduler::Timer>> timers;
  std::vector<int> fired;
  struct Want {
    Time t;
    u64 order;
    int who;
  };
  std::vector<Want> want;
  u64 order = 0;
  u32 x = 12345;
  auto rnd = [&] {
    x = x * 1103515245u + 12345u;
    return (x >> 8) & 0xFFFF;
  };
  std::vector<std::pair<Scheduler::Id, size_t>> ids;
  for (int i = 0; i < 2000; ++i) {
    Time t = rnd() % 300;
    if (i % 2) {
      ids.emplace_back(s.at(t, [&fired, i] { fired.push_back(i); }), want.size());
    } else {
      timers.push_back(std::make_unique<Scheduler::Timer>(s, [&fired, i] { fired.push_back(i); }));
      timers.back()->at(t);
    }
    want.push_back({t, order++, i});
  }
  // Cancel every third one-shot; move every fourth timer.
  for (size_t k = 0; k < ids.size(); k += 3) {
    s.cancel(ids[k].first);
    want[ids[k].second].who = -1;
  }
  for (size_t k = 0; k < timers.size(); k += 4) {
    Time t = rnd() % 300;
    timers[k]->at(t);
    want[2 * k] = {t, order++, static_cast<int>(2 * k)};
  }
  std::erase_if(want, [](const Want& w) { return w.who < 0; });
  std::sort(want.begin(), want.end(), [](const Want& a, const Want& b) { return a.t != b.t ? a.t < b.t : a.order < b.order; });
  s.run_until(1000);
  std::vector<int> expect;
  for (const Want& w : want) expect.push_back(w.who);
  EXPECT_EQ(fired, expect);
  EXPECT_EQ(s.pending(), 0u);
}
