#include "sim/soc/faultlog.h"

#include "sim/core/event_types.h"

namespace vb {

namespace {
const std::vector<EventField> kFaultFields = {
    {"exc", FieldKind::String, "the exception's mnemonic (AdEL, AdES, IBE, DBE, Sys, Bp, RI, CpU, Ov, Tr)"},
    {"code", FieldKind::Int, "Cause.ExcCode"},
    {"epc", FieldKind::Int, "the faulting instruction's address"},
    {"badvaddr", FieldKind::Int, "BadVAddr (address errors)"}};
std::vector<EventField> with_count(std::vector<EventField> f) {
  f.push_back({"count", FieldKind::Int, "how many times in the window"});
  return f;
}
const RegisterEvent kFault{{"fault", "the chip", "a CPU exception other than an interrupt, the first time it happens",
                            kFaultFields}};
const RegisterEvent kFaultRepeat{{"fault-repeat", "the chip", "the same exception again, per 10 ms while it repeats",
                                  with_count(kFaultFields)}};
}  // namespace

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
