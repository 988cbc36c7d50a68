#include "sim/devices/pot.h"

#include <algorithm>
#include <cstdio>

#include "sim/core/event_types.h"

namespace vb {

namespace {
const RegisterEvent kPot{{"pot", "the potentiometer", "its setting changed at run time",
                          {{"device", FieldKind::String, "the device's name"},
                           {"volts", FieldKind::Number, "the wiper's voltage"}}}};
}  // namespace

namespace {
std::string num(double v) {
  char s[32];
  std::snprintf(s, sizeof s, "%g", v);
  return s;
}
}  // namespace

Potentiometer::Potentiometer(std::string name, std::string pin) : Device(std::move(name)), pin_(std::move(pin)) {}

std::vector<DeviceParam> Potentiometer::params() const {
  return {
      {"volts", num(volts_), "wiper voltage, 0 to 3.3 (AVDD); may change while running"},
      {"noise", num(noise_), "RMS noise in volts added to each sample (seeded), 0 = none"},
  };
}

void Potentiometer::set_param(const std::string& param, const std::string& value) {
  const std::string what = name() + "." + param;
  if (param == "volts") {
    double v = parse_double(what, value);
    if (!(v >= 0 && v <= kSupply)) throw UsageError(what + ": must be between 0 and 3.3: '" + value + "'");
    volts_ = v;
    if (ctx_) ctx_->events.emit(Event(ctx_->sched.now(), "pot").add("device", name()).add("volts", v));
  } else if (param == "noise") {
    double v = parse_double(what, value);
    if (!(v >= 0 && v <= kSupply)) throw UsageError(what + ": must be between 0 and 3.3: '" + value + "'");
    noise_ = v;
  } else {
    throw UsageError("device " + name() + " has no parameter " + param);
  }
}

void Potentiometer::attach(DeviceContext& ctx) {
  ctx_ = &ctx;
  ctx.net(pin_).set_voltage_source([this] { return sample(); });
}

double Potentiometer::sample() {
  if (noise_ == 0 || !ctx_) return volts_;
  return std::clamp(volts_ + noise_ * gauss_(ctx_->rng), 0.0, kSupply);
}

}  // namespace vb
