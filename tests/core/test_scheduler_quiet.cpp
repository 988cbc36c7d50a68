// Quiet timer events: they keep their place in the order of events but do
// not stop the CPU; a run must come out exactly as with ordinary events.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/core/scheduler.h"

using namespace vb;

TEST(SchedulerQuiet, WakeBoundsTheCpuAndAPassedEventFiresAtItsOwnTimeBeforeOutsideScheduling) {
  Scheduler s;
  std::vector<std::string> log;
  Scheduler::Timer t(s, [&] {
    log.push_back("quiet@" + std::to_string(s.now()));
    s.at(s.now() + 200, [&] { log.push_back("edge@" + std::to_string(s.now())); });
  });
  t.at_quiet(100, 300);
  EXPECT_EQ(s.next_time(), 300u) << "the wake, not the event's own time";
  EXPECT_EQ(s.pending(), 1u);
  EXPECT_TRUE(t.pending());
  EXPECT_EQ(t.when(), 100u);
  // The CPU runs past it and then schedules: the quiet event goes first,
  // with now() at its own time, and what it schedules is ordered before.
  s.advance_to(200);
  s.at(300, [&] { log.push_back("cpu@" + std::to_string(s.now())); });
  EXPECT_EQ(log, (std::vector<std::string>{"quiet@100"}));
  EXPECT_EQ(s.now(), 200u);
  s.advance_to(300);
  s.run_due();
  EXPECT_EQ(log, (std::vector<std::string>{"quiet@100", "edge@300", "cpu@300"}));

  // Cancelled before its time: it never fires and holds nothing.
  t.at_quiet(400, 500);
  t.cancel();
  EXPECT_EQ(s.next_time(), kNever);
  // A wake before the event's own time is taken as that time.
  t.at_quiet(600, 550);
  EXPECT_EQ(s.next_time(), 600u);
  // run_until fires quiet events up to its bound though nothing else is due.
  log.clear();
  s.run_until(650);
  EXPECT_EQ(log, (std::vector<std::string>{"quiet@600"}));
  s.run_until(900);
  EXPECT_EQ(log, (std::vector<std::string>{"quiet@600", "edge@800"}));
}

namespace {

// Random chains of timer events, some of whose steps only schedule the next
// one (quiet-capable), one-shots scheduled "by the CPU" at points between
// events and by events themselves, all on a coarse time grid so that many
// fall at the same time. The CPU stops only where next_time() says, as the
// run loop does. Returns the log of what fired, when.
struct Chains {
  std::string log;
  unsigned stops = 0;

  Chains(u32 seed, bool quiet) {
    std::mt19937 rng(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    Scheduler s;
    s.set_quiet_events(quiet);
    struct Step {
      Time t;
      bool real;
    };
    constexpr unsigned kChains = 4;
    std::vector<std::vector<Step>> steps(kChains);
    for (auto& c : steps) {
      Time t = 1 + pick(5);
      for (int i = 0; i < 120; ++i) {
        c.push_back({t, i == 0 || pick(3) == 0});
        t += 1 + pick(6);
      }
    }
    std::vector<size_t> at(kChains, 0);
    std::vector<std::unique_ptr<Scheduler::Timer>> timers;
    std::function<void(unsigned)> next = [&](unsigned k) {
      size_t i = ++at[k];
      if (i >= steps[k].size()) return;
      if (!steps[k][i].real) {
        size_t j = i;
        while (j < steps[k].size() && !steps[k][j].real) ++j;
        Time wake = j < steps[k].size() ? steps[k][j].t : kNever;
        timers[k]->at_quiet(steps[k][i].t, wake);
      } else {
        timers[k]->at(steps[k][i].t);
      }
    };
    for (unsigned k = 0; k < kChains; ++k) {
      timers.push_back(std::make_unique<Scheduler::Timer>(s, [&, k] {
        if (steps[k][at[k]].real) log += "c" + std::to_string(k) + "@" + std::to_string(s.now()) + " ";
        next(k);
      }));
      timers[k]->at(steps[k][0].t);
    }
    unsigned shots = 0;
    std::function<void(Time, bool)> shot = [&](Time t, bool again) {
      unsigned id = shots++;
      s.at(t, [&, id, again] {
        log += "x" + std::to_string(id) + "@" + std::to_string(s.now()) + " ";
        if (again) shot(s.now() + pick(4), false);
      });
    };
    // The "CPU": acts at points of its own, after the events due by then.
    for (Time cpu = 2; cpu < 500; cpu += 1 + pick(7)) {
      while (s.next_time() <= cpu) {
        s.advance_to(s.next_time());
        ++stops;
        s.run_due();
      }
      s.advance_to(cpu);
      if (pick(2)) shot(cpu + pick(5), pick(3) == 0);
    }
    s.run_until(2000);
    log += "end " + std::to_string(s.pending());
  }
};

}  // namespace

TEST(SchedulerQuiet, SameOrderAsOrdinaryEventsWithTiesAndOutsideScheduling) {
  for (u32 seed = 1; seed <= 40; ++seed) {
    Chains plain(seed, false), quiet(seed, true);
    ASSERT_EQ(quiet.log, plain.log) << "seed " << seed;
    EXPECT_LT(quiet.stops, plain.stops) << "seed " << seed << ": quiet events should not stop the CPU";
  }
}
