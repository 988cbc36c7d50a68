#include "sim/soc/timer1.h"

#include "sim/soc/chipmap.h"

namespace vb {

namespace {
enum : size_t { T1CON, TMR1, PR1 };
constexpr u32 kOn = 1u << 15, kTcs = 1u << 1, kTgate = 1u << 7;
constexpr unsigned kPrescale[4] = {1, 8, 64, 256};

std::vector<SfrReg> regs() {
  SfrReg tmr = SfrReg::with_fields("TMR1", 0x10, 0, {{"TMR1", 0, 16}});
  tmr.live = true;  // counts on between accesses
  return {
      SfrReg::with_fields("T1CON", 0x00, 0,
                          {{"TCS", 1},
                           {"TSYNC", 2},
                           {"TCKPS", 4, 2},
                           {"TGATE", 7},
                           {"TWIP", 11, 1, Acc::R},  // only changes in asynchronous mode
                           {"TWDIS", 12},
                           {"SIDL", 13},
                           {"FRZ", 14},
                           {"ON", 15}}),
      tmr,
      SfrReg::with_fields("PR1", 0x20, 0xFFFF, {{"PR1", 0, 16}}),
  };
}
}  // namespace

Timer1::Timer1(PeripheralContext& ctx) : Peripheral(ctx, chip_peripheral("TMR1"), regs()) {}

Timer1::~Timer1() {
  if (event_) ctx_.sched.cancel(event_);
}

u32 Timer1::count_at(Time t, Time* last_tick) const {
  if (!running_ || t < base_time_) {
    if (last_tick) *last_tick = t;
    return base_count_;
  }
  u64 n = (t - base_time_) / tick_;
  if (last_tick) *last_tick = base_time_ + n * tick_;
  u64 c0 = base_count_, period = static_cast<u64>(pr_) + 1;
  if (c0 <= pr_) return static_cast<u32>((c0 + n) % period);
  // Above the period: counts on to 0xFFFF, rolls over to 0, then matches PR1.
  u64 to_wrap = 0x10000 - c0;
  if (n < to_wrap) return static_cast<u32>(c0 + n);
  return static_cast<u32>((n - to_wrap) % period);
}

void Timer1::rebase(Time t, u32 count) {
  base_time_ = t;
  base_count_ = count & 0xFFFF;
  u32 con = value(T1CON);
  // An external clock (TCS=1) or the gate input (TGATE=1) comes from the
  // T1CK pin, which nothing on the board drives: the timer does not count.
  running_ = (con & kOn) && !(con & kTcs) && !(con & kTgate);
  tick_ = ctx_.clocks.pbclk_period * kPrescale[(con >> 4) & 3];
  pr_ = value(PR1);
  schedule();
}

void Timer1::schedule() {
  if (event_) ctx_.sched.cancel(event_);
  event_ = 0;
  if (!running_) return;
  u64 c0 = base_count_;
  u64 ticks = c0 <= pr_ ? pr_ - c0 + 1 : (0x10000 - c0) + pr_ + 1;
  match_time_ = base_time_ + ticks * tick_;
  event_ = ctx_.sched.at(match_time_, [this] { on_match(); });
}

void Timer1::on_match() {
  event_ = 0;
  ctx_.irq.raise(irq::kTimer1);
  // The next period starts at the match itself, however late the event ran.
  base_time_ = match_time_;
  base_count_ = 0;
  schedule();
}

u32 Timer1::live_value(size_t reg) {
  if (reg == TMR1) return count_at(ctx_.sched.now(), nullptr);
  return value(reg);
}

u32 Timer1::on_read(size_t reg, u32 stored) {
  if (reg == TMR1) return count_at(ctx_.sched.now(), nullptr);
  return stored;
}

void Timer1::on_write(size_t reg, u32 old_value, u32 new_value, u32, SfrOp) {
  Time now = ctx_.sched.now();
  Time last_tick;
  u32 c = count_at(now, &last_tick);
  switch (reg) {
    case TMR1:
      // Takes effect at once and clears the prescaler.
      rebase(now, new_value);
      break;
    case PR1:
      rebase(running_ ? last_tick : now, c);
      break;
    case T1CON: {
      bool was_on = old_value & kOn;
      bool same_rate = ((old_value ^ new_value) & (kOn | 0x30 | kTcs | kTgate)) == 0;
      // ON=0 or a new prescale clears the prescaler; otherwise the phase stays.
      rebase(was_on && same_rate && running_ ? last_tick : now, c);
      break;
    }
  }
  value(TMR1) = base_count_;
}

void Timer1::clocks_changed() {
  Time now = ctx_.sched.now();
  rebase(now, count_at(now, nullptr));
}

void Timer1::on_reset() {
  running_ = false;
  base_time_ = ctx_.sched.now();
  base_count_ = 0;
  if (event_) ctx_.sched.cancel(event_);
  event_ = 0;
  tick_ = ctx_.clocks.pbclk_period;
  pr_ = 0xFFFF;
}

}  // namespace vb
