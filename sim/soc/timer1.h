// Timer1 (type A timer) clocked from PBCLK through its prescaler. TMR1 is
// computed from the scheduler time when read; one event is scheduled for
// the next period match and moved on every register write.
#pragma once
#include "sim/core/irq.h"
#include "sim/core/scheduler.h"
#include "sim/core/sfr.h"

namespace vb {

class Timer1 : public SfrBlock {
 public:
  static constexpr u32 kBase = 0x1F800600;
  static constexpr unsigned kIrq = 4;

  Timer1(Scheduler& sched, InterruptSink& irq, const Clocks& clocks);
  ~Timer1() override;
  // PBCLK changed: keep the count, continue at the new rate.
  void clocks_changed();

  u32 on_read(size_t reg, u32 stored) override;
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override;
  void on_reset() override;

 private:
  u32 count_at(Time t, Time* last_tick) const;
  void rebase(Time t, u32 count);
  void schedule();
  void on_match();

  Scheduler& sched_;
  InterruptSink& irq_;
  const Clocks& clocks_;
  // Counting state: count `base_count_` at `base_time_` (a tick boundary).
  bool running_ = false;
  Time tick_ = 1;
  u32 pr_ = 0xFFFF;
  Time base_time_ = 0;
  u32 base_count_ = 0;
  Time match_time_ = 0;
  Scheduler::Id event_ = 0;
};

}  // namespace vb
