// Timer1 (type A timer) clocked from PBCLK through its prescaler. TMR1 is
// computed from the scheduler time when read; one event is scheduled for
// the next period match and moved on every register write.
#pragma once
#include "sim/soc/peripheral.h"

namespace vb {

class Timer1 : public Peripheral {
 public:
  explicit Timer1(PeripheralContext& ctx);
  ~Timer1() override;
  // PBCLK changed: keep the count, continue at the new rate.
  void clocks_changed() override;
  u32 live_value(size_t reg) override;

  u32 on_read(size_t reg, u32 stored) override;
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override;
  void on_reset() override;

 private:
  u32 count_at(Time t, Time* last_tick) const;
  void rebase(Time t, u32 count);
  void schedule();
  void on_match();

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
