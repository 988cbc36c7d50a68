// Event scheduler: the one source of simulated time.
//
// The CPU advances `now` as it executes (advance()); peripherals and devices
// schedule callbacks at absolute times. Events at the same time fire in the
// order they were scheduled, so runs are deterministic.
#pragma once
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "sim/core/types.h"

namespace vb {

class Scheduler {
 public:
  using Callback = std::function<void()>;
  using Id = u64;  // 0 is never a valid id

  Time now() const { return now_; }
  // Earliest pending event time, kNever when nothing is pending.
  Time next_time() const { return next_; }

  // Schedules cb at absolute time t (t < now is treated as now).
  Id at(Time t, Callback cb);
  Id after(Time dt, Callback cb) { return at(now_ + dt, std::move(cb)); }
  // Cancelling an id that already fired or was cancelled is harmless.
  void cancel(Id id);

  // Moves time forward without firing anything (the CPU's per-instruction
  // step). Callers check next_time() and call run_due() when it is reached.
  void advance(Time dt) { now_ += dt; }
  void advance_to(Time t) {
    if (t > now_) now_ = t;
  }
  // Fires every event whose time is <= now, in order. Events scheduled by a
  // callback for a time <= now fire in the same call.
  void run_due();
  // Without a CPU (device and peripheral runs): fires every event up to and
  // including t, in order, moving time to each, and leaves time at t.
  void run_until(Time t);

 private:
  struct Entry {
    Time t;
    u64 seq;
    Id id;
    bool operator>(const Entry& o) const { return t != o.t ? t > o.t : seq > o.seq; }
  };
  void refresh_next();

  Time now_ = 0;
  Time next_ = kNever;
  u64 seq_ = 0;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
  std::unordered_map<Id, Callback> callbacks_;
};

}  // namespace vb
