#include "sim/core/scheduler.h"

namespace vb {

Scheduler::~Scheduler() {
  // Timers that outlive the scheduler must not reach back into it.
  for (Node& n : heap_) n.e->pos = kIdle;
  for (Node& n : quiet_) n.e->pos = kIdle;
}

void Scheduler::place(Entry& e, Timer* owner, Time t, u32 slot) {
  if (t < now_) t = now_;
  e.t = t;
  e.seq = ++seq_;
  u32 i = static_cast<u32>(heap_.size());
  heap_.push_back(Node{t, e.seq, &e, owner, slot, t});
  e.pos = i;
  sift_up(i);
  if (t < next_) next_ = t;
}

void Scheduler::place_quiet(Entry& e, Timer* owner, Time t, Time wake) {
  if (t < now_) t = now_;
  if (wake < t) wake = t;
  e.t = t;
  e.seq = ++seq_;
  e.pos = kQuiet | static_cast<u32>(quiet_.size());
  quiet_.push_back(Node{t, e.seq, &e, owner, 0, wake});
  if (t < quiet_t_) quiet_t_ = t;
  if (wake < quiet_wake_) quiet_wake_ = wake;
  if (wake < next_) next_ = wake;
}

void Scheduler::refresh_quiet() {
  quiet_t_ = quiet_wake_ = kNever;
  for (const Node& n : quiet_) {
    if (n.t < quiet_t_) quiet_t_ = n.t;
    if (n.wake < quiet_wake_) quiet_wake_ = n.wake;
  }
}

void Scheduler::remove_quiet(u32 i) {
  quiet_[i].e->pos = kIdle;
  if (i + 1 != quiet_.size()) {
    quiet_[i] = quiet_.back();
    quiet_[i].e->pos = kQuiet | i;
  }
  quiet_.pop_back();
  refresh_quiet();
  refresh_next();
}

void Scheduler::unquiet(Entry& e) {
  Node n = quiet_[e.pos & ~kQuiet];
  remove_quiet(e.pos & ~kQuiet);
  // The same time and sequence number: the same place in the order.
  u32 i = static_cast<u32>(heap_.size());
  heap_.push_back(n);
  e.pos = i;
  sift_up(i);
  refresh_next();
}

int Scheduler::quiet_due() const {
  int best = -1;
  for (u32 i = 0; i < quiet_.size(); ++i)
    if (quiet_[i].t <= now_ && (best < 0 || before(quiet_[i], quiet_[static_cast<u32>(best)]))) best = static_cast<int>(i);
  return best;
}

void Scheduler::fire_quiet(u32 i) {
  Node n = quiet_[i];
  remove_quiet(i);
  // At its own time, as it would have fired had it stopped the CPU.
  const Time saved = now_;
  now_ = n.t;
  n.owner->cb_();
  now_ = saved;
}

namespace {
// Marks a scheduler as firing events for as long as it lives (a callback
// may throw).
struct Firing {
  bool& flag;
  bool outer;
  explicit Firing(bool& f) : flag(f), outer(!f) { flag = true; }
  ~Firing() {
    if (outer) flag = false;
  }
};
}  // namespace

void Scheduler::fire_passed() {
  Firing firing(in_due_);
  for (int q; (q = quiet_due()) >= 0;) fire_quiet(static_cast<u32>(q));
}

void Scheduler::remove(Entry& e) {
  u32 i = e.pos;
  if (i & kQuiet) {
    remove_quiet(i & ~kQuiet);
    return;
  }
  e.pos = kIdle;
  u32 last = static_cast<u32>(heap_.size()) - 1;
  if (i != last) {
    set(i, heap_[last]);
    heap_.pop_back();
    // The moved entry may belong above or below its new place.
    if (i > 0 && before(heap_[i], heap_[(i - 1) / 2]))
      sift_up(i);
    else
      sift_down(i);
  } else {
    heap_.pop_back();
  }
  refresh_next();
}

void Scheduler::sift_up(u32 i) {
  Node n = heap_[i];
  while (i > 0) {
    u32 parent = (i - 1) / 2;
    if (!before(n, heap_[parent])) break;
    set(i, heap_[parent]);
    i = parent;
  }
  set(i, n);
}

void Scheduler::sift_down(u32 i) {
  const u32 size = static_cast<u32>(heap_.size());
  Node n = heap_[i];
  for (;;) {
    u32 child = 2 * i + 1;
    if (child >= size) break;
    if (child + 1 < size && before(heap_[child + 1], heap_[child])) ++child;
    if (!before(heap_[child], n)) break;
    set(i, heap_[child]);
    i = child;
  }
  set(i, n);
}

Scheduler::Id Scheduler::at(Time t, Callback cb) {
  settle();
  u32 slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<u32>(shots_.size());
    shots_.push_back(std::make_unique<Shot>());
  }
  Shot& s = *shots_[slot];
  s.cb = std::move(cb);
  place(s.e, nullptr, t, slot);
  return (u64(s.gen) << 32) | (u64(slot) + 1);
}

void Scheduler::cancel(Id id) {
  settle();
  u64 low = id & 0xFFFFFFFFu;
  if (low == 0 || low > shots_.size()) return;
  u32 slot = static_cast<u32>(low - 1);
  Shot& s = *shots_[slot];
  if (s.gen != (id >> 32) || s.e.pos == kIdle) return;
  remove(s.e);
  ++s.gen;
  s.cb = nullptr;
  free_.push_back(slot);
}

void Scheduler::run_due() {
  Firing firing(in_due_);
  for (;;) {
    const bool due = !heap_.empty() && heap_[0].t <= now_;
    if (quiet_t_ <= now_) {
      int q = quiet_due();
      if (q >= 0 && (!due || before(quiet_[static_cast<u32>(q)], heap_[0]))) {
        fire_quiet(static_cast<u32>(q));
        continue;
      }
    }
    if (!due) break;
    Node top = heap_[0];
    remove(*top.e);
    if (top.owner) {
      top.owner->cb_();
    } else {
      Shot& s = *shots_[top.slot];
      Callback cb = std::move(s.cb);
      s.cb = nullptr;
      ++s.gen;
      free_.push_back(top.slot);
      cb();
    }
  }
}

void Scheduler::run_until(Time t) {
  while (next_time() <= t) {
    advance_to(next_time());
    run_due();
  }
  advance_to(t);
  run_due();  // quiet events up to t
}

}  // namespace vb
