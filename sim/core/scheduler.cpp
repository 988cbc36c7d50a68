#include "sim/core/scheduler.h"

namespace vb {

Scheduler::Id Scheduler::at(Time t, Callback cb) {
  if (t < now_) t = now_;
  Id id = ++seq_;
  queue_.push(Entry{t, seq_, id});
  callbacks_.emplace(id, std::move(cb));
  if (t < next_) next_ = t;
  return id;
}

void Scheduler::cancel(Id id) {
  callbacks_.erase(id);
  refresh_next();
}

void Scheduler::refresh_next() {
  while (!queue_.empty() && !callbacks_.count(queue_.top().id)) queue_.pop();
  next_ = queue_.empty() ? kNever : queue_.top().t;
}

void Scheduler::run_due() {
  for (;;) {
    refresh_next();
    if (next_ > now_) return;
    Entry e = queue_.top();
    queue_.pop();
    auto it = callbacks_.find(e.id);
    Callback cb = std::move(it->second);
    callbacks_.erase(it);
    cb();
  }
}

void Scheduler::run_until(Time t) {
  while (next_time() <= t) {
    advance_to(next_time());
    run_due();
  }
  advance_to(t);
}

}  // namespace vb
