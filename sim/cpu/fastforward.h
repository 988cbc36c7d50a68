// Exact fast-forward of busy-wait loops: the loops firmware spends its time
// in (a count of core timer ticks, a status flag polled until a peripheral
// sets it, an idle loop) are recognised at their taken backward branch and
// advanced by whole iterations in one step, ending exactly as if every
// iteration had run. Internal to sim/cpu (Core::skip_loop and
// Core::skip_delay_loop are defined in fastforward.cpp).
#pragma once
#include "sim/core/types.h"

namespace vb::m4k {

// Backward branches whose loop cannot be skipped (an instruction, an access
// or a register carried from one iteration to the next that the
// fast-forward does not model), so that compute loops are not analysed on
// every iteration. A loop is given up after kGiveUp such verdicts in a row
// (the path through a loop may depend on data: a poll that stores once the
// flag is set) while its branch and first word stay what they were; one
// that was skipped starts counting again. A stale entry only costs speed: a
// loop that is skipped is checked in full every time.
class LoopVerdicts {
 public:
  static constexpr unsigned kGiveUp = 8;
  bool given_up(u32 pc, u32 branch_word, u32 head_word) const {
    const Entry& e = e_[slot(pc)];
    return e.nevers >= kGiveUp && e.pc == pc && e.branch == branch_word && e.head == head_word;
  }
  // The quick look before anything is written out: given up at pc (the
  // words are checked by given_up, which may still say no).
  bool gave_up_at(u32 pc) const {
    const Entry& e = e_[slot(pc)];
    return e.pc == pc && e.nevers >= kGiveUp;
  }
  // The loop could not be skipped (never) or was (!never).
  void note(u32 pc, u32 branch_word, u32 head_word, bool never) {
    Entry& e = e_[slot(pc)];
    if (e.pc != pc || e.branch != branch_word || e.head != head_word) e = Entry{pc, branch_word, head_word, 0};
    e.nevers = never ? e.nevers + 1 : 0;
  }
  void clear() {
    for (Entry& e : e_) e = Entry{};
  }

 private:
  struct Entry {
    u32 pc = 1;  // 1: empty (a branch is word aligned)
    u32 branch = 0, head = 0;
    unsigned nevers = 0;
  };
  static constexpr unsigned kSize = 256;
  static unsigned slot(u32 pc) { return (pc >> 2) & (kSize - 1); }
  Entry e_[kSize];
};

}  // namespace vb::m4k
