#include "sim/devices/key.h"

#include <algorithm>
#include <vector>

#include "sim/core/event_types.h"

namespace vb {

namespace {
const RegisterEvent kKeyEvent{{"key", "a key", "a press or a release (the person's action, not each bounce)",
                               {{"pin", FieldKind::String, "the key's pin"}, {"pressed", FieldKind::Bool, "down (true) or up"}}}};
}  // namespace

Key::Key(std::string name, std::string pin) : Device(std::move(name)), pin_(std::move(pin)) {}

std::vector<DeviceParam> Key::params() const {
  return {
      {"pressed", pressed_ ? "1" : "0", "1 while the key on " + pin_ + " is held down"},
      {"bounce", std::to_string(bounce_ / us(1)) + "us", "contact bounce after each press and release (0: clean)"},
  };
}

void Key::set_param(const std::string& param, const std::string& value) {
  const std::string what = name() + "." + param;
  if (param == "pressed") {
    set_pressed(parse_bool(what, value));
  } else if (param == "bounce") {
    Time b = parse_duration(what, value);
    if (b > ms(100)) throw UsageError(what + ": at most 100ms: '" + value + "'");
    bounce_ = b;
  } else {
    throw UsageError("device " + name() + " has no parameter " + param);
  }
}

void Key::attach(DeviceContext& ctx) {
  ctx_ = &ctx;
  net_ = &ctx.net(pin_);
  slot_ = net_->add_driver(name());
  contact(pressed_);
  if (pressed_) ctx.events.emit(Event(ctx.sched.now(), "key").add("pin", pin_).add("pressed", true));
}

void Key::set_pressed(bool p) {
  if (!ctx_) {  // before the run: only the initial state
    pressed_ = p;
    return;
  }
  if (p == pressed_) return;
  pressed_ = p;
  ++generation_;
  Scheduler& sched = ctx_->sched;
  ctx_->events.emit(Event(sched.now(), "key").add("pin", pin_).add("pressed", p));
  contact(p);
  if (!bounce_) return;
  // A few spurious opens and closes spread over the bounce time, then the
  // contact settles at its new state.
  std::uniform_int_distribution<int> count(1, 4);
  std::uniform_int_distribution<Time> when(1, bounce_);
  int pairs = count(ctx_->rng);
  std::vector<Time> edges;
  for (int i = 0; i < 2 * pairs; ++i) edges.push_back(when(ctx_->rng));
  std::sort(edges.begin(), edges.end());
  u64 gen = generation_;
  Time now = sched.now();
  for (size_t i = 0; i < edges.size(); ++i) {
    bool closed = (i % 2 == 0) ? !p : p;  // first edge undoes the action
    sched.at(now + edges[i], [this, gen, closed] {
      if (gen == generation_) contact(closed);
    });
  }
}

}  // namespace vb
