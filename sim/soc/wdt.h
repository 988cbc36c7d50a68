// Watchdog timer: LPRC-based period of 1 ms x 2^WDTPS, cleared by writing
// WDTCON.WDTCLR, forced on by DEVCFG1.FWDTEN. Clears only record the time;
// the one scheduled expiry event moves itself on when it finds a later
// clear, so a clear costs no scheduler work.
#pragma once
#include <functional>

#include "sim/core/scheduler.h"
#include "sim/core/sfr.h"

namespace vb {

class Watchdog : public SfrBlock {
 public:
  Watchdog(Scheduler& sched, std::function<void()> expire);
  ~Watchdog() override;
  // DEVCFG1 as loaded; takes effect at the next reset.
  void set_devcfg1(u32 devcfg1) { devcfg1_ = devcfg1; }
  Time period() const;
  bool running() const { return running_; }

  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override;
  void on_reset() override;

 private:
  // Starts or stops the expiry event when WDTCON.ON changed (the common
  // case, a clear while running, returns at once).
  void start_or_stop() {
    if (static_cast<bool>(value(0) & (1u << 15)) != running_) on_changed();
  }
  void on_changed();
  void check();

  Scheduler& sched_;
  std::function<void()> expire_;
  u32 devcfg1_ = 0xFFFFFFFF;
  bool running_ = false;
  Time last_clear_ = 0;
  Scheduler::Id event_ = 0;
};

}  // namespace vb
