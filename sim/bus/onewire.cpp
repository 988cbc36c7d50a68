#include "sim/bus/onewire.h"

#include "sim/core/event_types.h"

namespace vb {

namespace {
const RegisterEvent kContention{{"contention", "a 1-Wire device", "the device pulls the line low while something else drives it high",
                                 {{"net", FieldKind::String, "the pin"}, {"device", FieldKind::String, "the device (ds18b20)"}}}};
const RegisterEvent kOnewireTiming{{"onewire-timing", "a 1-Wire device", "a 1-Wire time outside the data sheet's window",
                                    {{"phase", FieldKind::String, "which time",
                                      {"reset-low", "reset-high", "slot", "recovery", "read-init-low", "write1-low", "write0-low"}},
                                     {"measured_ns", FieldKind::Int, "as measured"},
                                     {"min_ns", FieldKind::Int, "the data sheet's minimum"},
                                     {"max_ns", FieldKind::Int, "its maximum, when it has one"}}}};
}  // namespace

void OneWireLink::attach(DeviceContext& ctx, Net& net) {
  ctx_ = &ctx;
  net_ = &net;
  slot_ = net.add_driver(device_);
  sample_.emplace(ctx.sched, [this] { write_sampled(); });
  release_.emplace(ctx.sched, [this] { release_read0(); });
  presence_start_.emplace(ctx.sched, [this] { presence_start(); });
  presence_end_.emplace(ctx.sched, [this] { presence_end(); });
  net.watch([this](bool level) { line_changed(level); });
  net.watch_contention([this](const Net& n, bool started) {
    if (started && pulling_)
      ctx_->events.emit(Event(ctx_->sched.now(), "contention").add("net", n.name()).add("device", device_));
  });
}

void OneWireLink::set_present(bool present) {
  if (!present && pulling_) pull(false);
  present_ = present;
}

void OneWireLink::report(const char* phase, Time measured, Time min, Time max) {
  Event e(ctx_->sched.now(), "onewire-timing");
  e.add("phase", phase).add("measured_ns", static_cast<u64>(measured / ns(1))).add("min_ns", static_cast<u64>(min / ns(1)));
  if (max) e.add("max_ns", static_cast<u64>(max / ns(1)));
  ctx_->events.emit(e);
}

void OneWireLink::pull(bool low) {
  pulling_ = low;
  self_edge_ = true;
  net_->drive(slot_, low ? Drive::Low : Drive::None);
  self_edge_ = false;
}

void OneWireLink::line_changed(bool level) {
  if (!present_) return;
  Time now = ctx_->sched.now();
  if (!level) {
    if (self_edge_) {
      low_owner_ = Owner::Self;
      return;
    }
    low_owner_ = Owner::Master;
    master_fall(now);
    return;
  }
  Owner o = low_owner_;
  low_owner_ = Owner::None;
  if (o == Owner::Master) master_rise(now, self_edge_);
}

void OneWireLink::master_fall(Time now) {
  fall_ = now;
  if (in_presence_) {
    // The master starts something while the slave is still answering the reset.
    if (after_reset_) {
      after_reset_ = false;
      report("reset-high", now - reset_rise_, us(480), 0);
    }
    return;
  }
  if (after_reset_) {
    after_reset_ = false;
    if (now - reset_rise_ < us(480)) report("reset-high", now - reset_rise_, us(480), 0);
  } else if (have_slot_ && now - last_slot_ < us(60)) {
    report("slot", now - last_slot_, us(60), us(120));
  }
  if (have_rise_ && now - rise_ < us(1)) report("recovery", now - rise_, us(1), 0);
  last_slot_ = now;
  have_slot_ = true;
  // A write slot still waiting for its sampling point keeps the slave's
  // slot timer busy: this edge does not start a new slot.
  if (sample_->pending()) return;
  start_slot();
}

void OneWireLink::start_slot() {
  if (!target_.selected()) {
    slot_is_read_ = false;
    return;
  }
  if (target_.wants_read()) {
    slot_is_read_ = true;
    if (!target_.read_bit()) {
      pull(true);
      release_->after(t_.read0_hold);
    }
    return;
  }
  slot_is_read_ = false;
  sample_->after(t_.write_sample);
}

void OneWireLink::release_read0() {
  pull(false);
}

void OneWireLink::master_rise(Time now, bool by_self) {
  Time low = now - fall_;
  rise_ = now;
  have_rise_ = true;
  if (low >= us(480)) {
    reset_seen(now);
    return;
  }
  if (in_presence_) return;
  if (low > us(120)) {
    // Too long for any slot, too short for a reset.
    report("reset-low", low, us(480), 0);
    return;
  }
  if (!target_.selected()) return;
  if (slot_is_read_) {
    // For a 0 the line rises when the slave lets go (the master had let go
    // before); a later rise is the master's.
    if (!by_self && (low < us(1) || low > us(15))) report("read-init-low", low, us(1), us(15));
  } else if (low <= us(15)) {
    if (low < us(1)) report("write1-low", low, us(1), us(15));
  } else if (low < us(60)) {
    report("write0-low", low, us(60), us(120));
  }
}

void OneWireLink::write_sampled() {
  target_.write_bit(net_->level());
}

void OneWireLink::reset_seen(Time now) {
  for (auto* t : {&sample_, &release_, &presence_start_, &presence_end_}) (*t)->cancel();
  if (pulling_) pull(false);
  have_slot_ = false;
  after_reset_ = true;
  in_presence_ = true;
  reset_rise_ = now;
  target_.bus_reset();
  presence_start_->after(t_.presence_wait);
}

void OneWireLink::presence_start() {
  presence_end_->after(t_.presence_low);
  pull(true);
}

void OneWireLink::presence_end() {
  in_presence_ = false;
  pull(false);
  if (!net_->level() && low_owner_ == Owner::Self) {
    // The master pulled the line low during the presence pulse.
    Time now = ctx_->sched.now();
    low_owner_ = Owner::Master;
    fall_ = now;
    if (after_reset_) {
      after_reset_ = false;
      report("reset-high", now - reset_rise_, us(480), 0);
    }
  }
}

}  // namespace vb
