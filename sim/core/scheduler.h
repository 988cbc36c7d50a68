// Event scheduler: the one source of simulated time.
//
// The CPU advances `now` as it executes (advance()); peripherals and devices
// schedule callbacks at absolute times. Events at the same time fire in the
// order they were scheduled, so runs are deterministic.
//
// Two kinds of event share one queue and one order:
//   - Timer: an object a model owns, with a fixed callback, pending at most
//     once. Scheduling it again moves it (it then counts as scheduled at
//     that moment for the same-time order); nothing is allocated per event.
//   - at()/after(): a one-shot callback, identified by an Id for cancel().
//     Its slot is reused once it fired or was cancelled; the Id carries a
//     generation, so a stale Id never cancels a newer event.
// The queue is a binary heap that knows each entry's position, so a cancel
// or a move takes the entry out at once (nothing lingers until its time).
//
// Quiet timer events (Timer::at_quiet) are for a model's events that change
// nothing anything else can see: a serial line's bit whose level is the same
// as the one before, where the event only schedules the next bit. They keep
// their place in the order (time, then the moment of scheduling) but do not
// bound the CPU: next_time() is the earliest of the other events and of the
// quiet events' `wake` times (nothing a quiet event schedules may be earlier
// than its wake). A quiet event fires in run_due() in its place in the
// order, or, if time has passed it by then, when something outside run_due()
// schedules or cancels (a CPU register access), before that: either way
// before anything that could tell. Its callback runs with now() at its own
// time and must not depend on now() otherwise.
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "sim/core/types.h"

namespace vb {

class Scheduler {
 public:
  using Callback = std::function<void()>;
  using Id = u64;  // 0 is never a valid id

  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  ~Scheduler();

 private:
  static constexpr u32 kIdle = ~u32(0);
  struct Entry {
    Time t = 0;
    u64 seq = 0;
    u32 pos = kIdle;  // index in the heap (| kQuiet: in quiet_), kIdle while not pending
  };
  static constexpr u32 kQuiet = 1u << 31;

 public:
  // A model's own recurring event. The callback is given once; at()/after()
  // (re)schedule it, cancel() takes it out. A timer must outlive neither its
  // scheduler's use of it nor be destroyed from its own callback; destroying
  // it otherwise cancels it.
  class Timer {
   public:
    Timer(Scheduler& s, Callback cb) : s_(&s), cb_(std::move(cb)) {}
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() {
      if (e_.pos != kIdle) s_->remove(e_);
    }

    // Schedules (or moves) the timer to absolute time t (t < now is now).
    void at(Time t) {
      s_->settle();
      if (e_.pos != kIdle) s_->remove(e_);
      s_->place(e_, this, t);
    }
    void after(Time dt) { at(s_->now() + dt); }
    // Schedules (or moves) the timer as a quiet event (see above): its
    // callback changes nothing anything else can see and schedules nothing
    // before `wake` (taken as t if earlier).
    void at_quiet(Time t, Time wake) {
      s_->settle();
      if (e_.pos != kIdle) s_->remove(e_);
      if (s_->quiet_on_)
        s_->place_quiet(e_, this, t, wake);
      else
        s_->place(e_, this, t);
    }
    void cancel() {
      if (e_.pos == kIdle) return;
      s_->settle();  // may fire this very timer (a quiet event time has passed)
      if (e_.pos != kIdle) s_->remove(e_);
    }
    // A pending quiet event that may, after all, change what others see:
    // it becomes an ordinary one in the same place of the order.
    void unquiet() {
      if (quiet()) s_->unquiet(e_);
    }
    bool quiet() const { return e_.pos != kIdle && (e_.pos & kQuiet); }
    bool pending() const { return e_.pos != kIdle; }
    // When it fires (meaningful while pending()).
    Time when() const { return e_.t; }

   private:
    friend class Scheduler;
    Scheduler* s_;
    Callback cb_;
    Entry e_;
  };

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

  // Fires the quiet events time has passed (outside run_due(); scheduling
  // does it anyway): for a model whose quiet events change state it is
  // about to look at when something outside its events calls it.
  void settle() {
    if (quiet_t_ <= now_ && !in_due_) fire_passed();
  }

  // Quiet events as ordinary ones (off) or not (on, the default): a run
  // must come out the same either way; tests compare the two.
  void set_quiet_events(bool on) { quiet_on_ = on; }

  // Events pending (for tests and statistics).
  size_t pending() const { return heap_.size() + quiet_.size(); }

 private:
  // A one-shot event's slot; `owner` of its heap node is null.
  struct Shot {
    Entry e;
    u32 gen = 1;
    Callback cb;
  };
  // The heap holds each entry's key itself, so that its comparisons touch
  // only the heap.
  struct Node {
    Time t;
    u64 seq;
    Entry* e;
    Timer* owner;  // null: the one-shot in shots_[slot]
    u32 slot;
    Time wake;  // quiet events: the earliest time of what they schedule
  };

  void place(Entry& e, Timer* owner, Time t, u32 slot = 0);
  void place_quiet(Entry& e, Timer* owner, Time t, Time wake);
  void remove(Entry& e);
  void remove_quiet(u32 i);
  void unquiet(Entry& e);
  void refresh_quiet();
  // The earliest quiet event due by now (its index in quiet_), or -1.
  int quiet_due() const;
  void fire_quiet(u32 i);
  void fire_passed();
  void sift_up(u32 i);
  void sift_down(u32 i);
  static bool before(const Node& x, const Node& y) { return x.t != y.t ? x.t < y.t : x.seq < y.seq; }
  void set(u32 i, Node n) {
    heap_[i] = n;
    n.e->pos = i;
  }
  void refresh_next() {
    next_ = heap_.empty() ? kNever : heap_[0].t;
    if (quiet_wake_ < next_) next_ = quiet_wake_;
  }

  Time now_ = 0;
  Time next_ = kNever;
  u64 seq_ = 0;
  std::vector<Node> heap_;
  // Quiet events, unordered (there are few at a time), with the earliest
  // time and wake among them.
  std::vector<Node> quiet_;
  Time quiet_t_ = kNever, quiet_wake_ = kNever;
  bool in_due_ = false;  // in run_due() or firing quiet events
  bool quiet_on_ = true;
  // One-shot slots: stable addresses, reused through `free_`.
  std::vector<std::unique_ptr<Shot>> shots_;
  std::vector<u32> free_;
};

}  // namespace vb
