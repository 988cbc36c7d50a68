// Guest exceptions as events, so that a runaway guest (one exception per
// instruction, tens of millions a second) costs little: the first time a
// fault (exception, EPC, BadVAddr) happens it is a "fault" event of its own;
// the same fault again within an interval is only counted, and the count
// is reported at the interval's end as
//   {"type":"fault-repeat","exc":"RI","code":10,"epc":N,"badvaddr":N,"count":N}
// An interval without repeats ends the coalescing of that fault.
#pragma once
#include <vector>

#include "sim/core/events.h"
#include "sim/core/scheduler.h"

namespace vb {

class FaultLog {
 public:
  static constexpr Time kInterval = ms(10);
  static constexpr size_t kTracked = 8;  // different faults coalesced at once

  FaultLog(Scheduler& sched, EventBus& events) : sched_(sched), events_(events) {}
  void report(unsigned code, const char* name, u32 epc, u32 badvaddr);

 private:
  struct Tracked {
    unsigned code;
    const char* name;
    u32 epc, badvaddr;
    u64 repeats;
  };
  void interval_end();

  Scheduler& sched_;
  EventBus& events_;
  std::vector<Tracked> tracked_;
  Scheduler::Id timer_ = 0;
};

}  // namespace vb
