#include "sim/soc/wdt.h"

#include "sim/soc/chipmap.h"

namespace vb {

namespace {
constexpr u32 kOn = 1u << 15, kClr = 1u << 0;
bool fwdten(u32 devcfg1) { return (devcfg1 >> 23) & 1; }
}  // namespace

Watchdog::Watchdog(Scheduler& sched, std::function<void()> expire)
    : SfrBlock("WDT", chip_peripheral("WDT").base, {{"WDTCON", 0x00, 0, 0x807D, 0x8001}}), sched_(sched), expire_(std::move(expire)) {
  // A repeated store leaves WDTCON as the first one did (WDTCLR does not
  // stay set, ON can change only once) and only its time counts.
  set_repeatable(0);
}

Watchdog::~Watchdog() {
  if (event_) sched_.cancel(event_);
}

Time Watchdog::period() const {
  unsigned ps = (devcfg1_ >> 16) & 31;
  if (ps > 20) ps = 20;  // codes above 10100 act as 1:1048576
  return ms(1) << ps;
}

void Watchdog::on_write(size_t, u32, u32, u32, SfrOp) {
  u32& v = value(0);
  if (fwdten(devcfg1_)) v |= kOn;  // software cannot turn it off
  if (v & kClr) {
    last_clear_ = sched_.now();
    v &= ~kClr;  // the clear bit does not stay set
  }
  start_or_stop();
}

void Watchdog::on_reset() {
  u32& v = value(0);
  v = (((devcfg1_ >> 16) & 31) << 2) | (fwdten(devcfg1_) ? kOn : 0);
  running_ = false;
  if (event_) sched_.cancel(event_);
  event_ = 0;
  start_or_stop();
}

void Watchdog::on_changed() {
  bool on = value(0) & kOn;
  running_ = on;
  if (event_) sched_.cancel(event_);
  event_ = 0;
  if (on) {
    last_clear_ = sched_.now();
    event_ = sched_.at(last_clear_ + period(), [this] { check(); });
  }
}

void Watchdog::check() {
  event_ = 0;
  Time due = last_clear_ + period();
  if (sched_.now() < due) {
    event_ = sched_.at(due, [this] { check(); });
    return;
  }
  running_ = false;
  expire_();
}

}  // namespace vb
