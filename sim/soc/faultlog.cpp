#include "sim/soc/faultlog.h"

namespace vb {

void FaultLog::report(unsigned code, const char* name, u32 epc, u32 badvaddr) {
  for (Tracked& t : tracked_)
    if (t.code == code && t.epc == epc && t.badvaddr == badvaddr) {
      ++t.repeats;
      return;
    }
  events_.emit(Event(sched_.now(), "fault")
                   .add("exc", name)
                   .add("code", code)
                   .add("epc", static_cast<u64>(epc))
                   .add("badvaddr", static_cast<u64>(badvaddr)));
  if (tracked_.size() < kTracked) tracked_.push_back(Tracked{code, name, epc, badvaddr, 0});
  if (!timer_) timer_ = sched_.after(kInterval, [this] { interval_end(); });
}

void FaultLog::interval_end() {
  timer_ = 0;
  std::vector<Tracked> still;
  for (Tracked& t : tracked_) {
    if (!t.repeats) continue;
    events_.emit(Event(sched_.now(), "fault-repeat")
                     .add("exc", t.name)
                     .add("code", t.code)
                     .add("epc", static_cast<u64>(t.epc))
                     .add("badvaddr", static_cast<u64>(t.badvaddr))
                     .add("count", t.repeats));
    t.repeats = 0;
    still.push_back(t);
  }
  tracked_ = std::move(still);
  if (!tracked_.empty()) timer_ = sched_.after(kInterval, [this] { interval_end(); });
}

}  // namespace vb
