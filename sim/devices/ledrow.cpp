#include "sim/devices/ledrow.h"

#include "sim/core/event_types.h"

namespace vb {

namespace {
const RegisterEvent kLedsEvent{{"leds", "the LED row", "each change of what a person sees",
                                {{"value", FieldKind::Int, "LED 0 is bit 0; a 1 is lit"}}}};
}  // namespace

LedRow::LedRow(std::string name, std::vector<std::string> pins)
    : Device(std::move(name)), pins_(std::move(pins)), on_time_(pins_.size(), 0) {}

std::vector<DeviceParam> LedRow::params() const {
  return {
      {"window", std::to_string(window_ / us(1)) + "us", "the eye's integration window (set before the run)"},
      {"min_on", std::to_string(min_on_ / us(1)) + "us", "on-time per window for an LED to be seen lit"},
      {"value", std::to_string(seen_), "the row as a person sees it, bit n = LED n (read only)"},
  };
}

void LedRow::set_param(const std::string& param, const std::string& value) {
  const std::string what = name() + "." + param;
  if (param == "value") throw UsageError(what + " is read only");
  if (param != "window" && param != "min_on") throw UsageError("device " + name() + " has no parameter " + param);
  if (attached_) throw UsageError(what + " can only be set before the run starts");
  Time t = parse_duration(what, value);
  if (param == "window") {
    if (t < us(100) || t > sec(1)) throw UsageError(what + ": must be between 100us and 1s: '" + value + "'");
    window_ = t;
  } else {
    min_on_ = t;
  }
  if (min_on_ == 0 || min_on_ > window_)
    throw UsageError(what + ": min_on must be above 0 and at most the window: '" + value + "'");
}

void LedRow::attach(DeviceContext& ctx) {
  attached_ = true;
  sched_ = &ctx.sched;
  events_ = &ctx.events;
  last_ = sched_->now();
  for (size_t i = 0; i < pins_.size(); ++i) {
    Net& n = ctx.net(pins_[i]);
    n.drive(n.add_driver(name() + " " + pins_[i]), Drive::PullDown);
    n.watch([this, i](bool level) { changed(i, level); });
    if (n.level()) on_ |= 1u << i;
  }
  if (on_) changed(pins_.size(), true);  // start a window for the initial state
}

void LedRow::accumulate() {
  Time now = sched_->now();
  for (size_t i = 0; i < pins_.size(); ++i)
    if (on_ & (1u << i)) on_time_[i] += now - last_;
  last_ = now;
}

void LedRow::changed(size_t i, bool level) {
  Time now = sched_->now();
  if (!pending_) {
    // Lines were steady since the last window ended: start the window this
    // change falls in with each LED's steady on-time so far.
    Time start = now / window_ * window_;
    for (size_t k = 0; k < pins_.size(); ++k) on_time_[k] = (on_ & (1u << k)) ? now - start : 0;
    last_ = now;
    pending_ = true;
    sched_->at(start + window_, [this] { evaluate(); });
  } else {
    accumulate();
  }
  moved_ = true;
  if (i < pins_.size()) {
    if (level)
      on_ |= 1u << i;
    else
      on_ &= ~(1u << i);
  }
}

void LedRow::evaluate() {
  accumulate();
  unsigned v = 0;
  for (size_t k = 0; k < pins_.size(); ++k) {
    if (on_time_[k] >= min_on_) v |= 1u << k;
    on_time_[k] = 0;
  }
  if (v != seen_) {
    seen_ = v;
    events_->emit(Event(sched_->now(), "leds").add("value", v));
  }
  if (moved_) {
    // Keep looking while lines move; the next window may still differ.
    moved_ = false;
    sched_->at(sched_->now() + window_, [this] { evaluate(); });
  } else {
    pending_ = false;
  }
}

}  // namespace vb
