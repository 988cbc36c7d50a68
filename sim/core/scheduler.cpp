#include "sim/core/scheduler.h"

namespace vb {

Scheduler::~Scheduler() {
  // Timers that outlive the scheduler must not reach back into it.
  for (Node& n : heap_) n.e->pos = kIdle;
}

void Scheduler::place(Entry& e, Timer* owner, Time t, u32 slot) {
  if (t < now_) t = now_;
  e.t = t;
  e.seq = ++seq_;
  u32 i = static_cast<u32>(heap_.size());
  heap_.push_back(Node{t, e.seq, &e, owner, slot});
  e.pos = i;
  sift_up(i);
  if (t < next_) next_ = t;
}

void Scheduler::remove(Entry& e) {
  u32 i = e.pos;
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
  while (next_ <= now_) {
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
}

}  // namespace vb
