// Exact fast-forward of busy-wait loops: the loops firmware spends its time
// in (a count of core timer ticks, a status flag polled until a peripheral
// sets it, an idle loop) are recognised at their taken backward branch and
// advanced by whole iterations in one step, ending exactly as if every
// iteration had run. Internal to sim/cpu (Core::skip_loop and
// Core::skip_delay_loop are defined in fastforward.cpp).
#pragma once
#include "sim/core/types.h"

namespace vb::m4k {

// Backward branches whose loop can never be skipped (an instruction, an
// access or a register carried from one iteration to the next that the
// fast-forward does not model): not analysed again while the branch and
// the loop's first word stay what they were. A stale entry only costs
// speed; a loop that is skipped is checked in full every time.
class LoopVerdicts {
 public:
  bool rejected(u32 pc, u32 branch_word, u32 head_word) const {
    const Entry& e = e_[slot(pc)];
    return e.pc == pc && e.branch == branch_word && e.head == head_word;
  }
  void reject(u32 pc, u32 branch_word, u32 head_word) { e_[slot(pc)] = Entry{pc, branch_word, head_word}; }
  void clear() {
    for (Entry& e : e_) e = Entry{};
  }

 private:
  struct Entry {
    u32 pc = 1;  // 1: empty (a branch is word aligned)
    u32 branch = 0, head = 0;
  };
  static constexpr unsigned kSize = 256;
  static unsigned slot(u32 pc) { return (pc >> 2) & (kSize - 1); }
  Entry e_[kSize];
};

}  // namespace vb::m4k
