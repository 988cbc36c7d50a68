// Exact fast-forward of busy-wait loops: the loops firmware spends its time
// in (a count of core timer ticks, a status flag polled until a peripheral
// sets it, an idle loop) are recognised at their taken backward branch and
// advanced by whole iterations in one step, ending exactly as if every
// iteration had run. Internal to sim/cpu (Core::skip_loop and
// Core::skip_delay_loop are defined in fastforward.cpp).
#pragma once
#include <algorithm>
#include <memory>

#include "sim/core/types.h"

namespace vb::m4k {

// A value compared with a constant k: unsigned or signed less or greater,
// or equal.
enum CmpRel : u8 { kUlt, kUgt, kSlt, kSgt, kEq };
// Steps of u (from u0, moving by m = +1 or -1 each) after which `u rel k`
// first differs from its value at u0; ~0: never.
u64 steps_until_change(CmpRel rel, u32 u0, u32 k, u32 m);

// What the fast-forward remembers per backward branch, so that loops it
// cannot skip, or can skip only by a few iterations, cost little:
//   - a loop that cannot be skipped (an instruction, an access or a value
//     carried from one iteration to the next that it does not model) is
//     given up after kGiveUp such verdicts in a row (the path through a loop
//     may depend on data: a poll that stores once its flag is set), while
//     its branch and first word stay what they were, unless it was skipped
//     worthwhile before (a main loop whose path changes for a while, when a
//     key is pressed or a transfer runs): that one is only passed over as
//     below;
//   - a loop skipped by fewer than kGain iterations, or not at all for now,
//     is passed over for the next encounters, twice as many each time up to
//     kMaxHold; a worthwhile skip clears that.
// Only speed depends on this (counted in encounters, so deterministic): a
// loop that is analysed is checked in full every time.
class LoopVerdicts {
 public:
  // kGainProven: the same for a loop whose earlier proof still held (far
  // cheaper than an analysis, so shorter skips pay).
  static constexpr unsigned kGiveUp = 8, kGain = 16, kGainProven = 3, kMaxHold = 31;
  // True: do not analyse the loop at pc this time (the words are checked
  // by note()).
  bool pass(u32 pc) {
    Entry& e = e_[slot(pc)];
    if (e.pc != pc) return false;
    if (e.nevers >= kGiveUp) return true;
    if (e.hold) {
      --e.hold;
      return true;
    }
    return false;
  }
  // Given up for good (while the words stay): a block may remember that.
  bool given_up_at(u32 pc) const {
    const Entry& e = e_[slot(pc)];
    return e.pc == pc && e.nevers >= kGiveUp;
  }
  // The loop could not be skipped (never), or `gained` iterations were.
  void note(u32 pc, u32 branch_word, u32 head_word, bool never, u64 gained, bool proven = false) {
    Entry& e = e_[slot(pc)];
    if (e.pc != pc || e.branch != branch_word || e.head != head_word) e = Entry{pc, branch_word, head_word};
    e.nevers = never && !e.skipped ? e.nevers + 1 : 0;
    if (gained >= (proven ? kGainProven : kGain)) {
      e.backoff = 0;
      e.skipped = true;
    } else {
      e.backoff = std::min(2 * e.backoff + 1, kMaxHold);
      e.hold = e.backoff;
    }
  }
  // A loop another fast-forward takes care of (the counting delay loop):
  // not analysed here.
  void leave(u32 pc, u32 branch_word, u32 head_word) {
    e_[slot(pc)] = Entry{pc, branch_word, head_word, kGiveUp, 0, 0, false};
  }
  void clear() {
    for (Entry& e : e_) e = Entry{};
  }

 private:
  struct Entry {
    u32 pc = 1;  // 1: empty (a branch is word aligned)
    u32 branch = 0, head = 0;
    unsigned nevers = 0, backoff = 0, hold = 0;
    bool skipped = false;  // skipped by kGain iterations or more before
  };
  static constexpr unsigned kSize = 256;
  static unsigned slot(u32 pc) { return (pc >> 2) & (kSize - 1); }
  Entry e_[kSize];
};

// The iterations proven skippable, one per slot of branches, with what each
// proof depended on (the words of its path, the registers, RAM and
// registers' values it read, Status, the costs), so that a loop seen before
// is checked against those instead of analysed again (fastforward.cpp).
class ProvenLoops {
 public:
  struct Slot;
  ProvenLoops();
  ~ProvenLoops();
  ProvenLoops(const ProvenLoops&) = delete;
  ProvenLoops& operator=(const ProvenLoops&) = delete;
  Slot& at(u32 pc);
  void clear();

 private:
  static constexpr unsigned kSize = 16;
  std::unique_ptr<Slot[]> s_;
};

}  // namespace vb::m4k
