// The interface between board devices and the rest of vboard.
//
// A device sees pin levels (Net watchers) and time (Scheduler), drives pins
// (its own driver slots on Nets), schedules events and reports what a person
// or an analyser would observe (EventBus). It knows nothing of the CPU, the
// bus or the chip's registers: adding a device touches no CPU or bus code,
// only one file for the model and one line of board wiring.
#pragma once
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/events.h"
#include "sim/core/net.h"
#include "sim/core/scheduler.h"
#include "sim/core/types.h"

namespace vb {

using Rng = std::mt19937_64;  // seeded from --seed; the only randomness

struct DeviceContext {
  Scheduler& sched;
  EventBus& events;
  Rng& rng;
  // The board net of a chip pin ("RB4", "RD0") or a board-only node.
  // Throws SimError for an unknown name.
  std::function<Net&(std::string_view)> net;
};

struct DeviceParam {
  std::string name;   // "temp_c"
  std::string value;  // current value as text
  std::string help;   // one line
};

class Device {
 public:
  explicit Device(std::string name) : name_(std::move(name)) {}
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& name() const { return name_; }

  // Parameters for --set NAME.PARAM=VALUE and `vboard devices`.
  virtual std::vector<DeviceParam> params() const { return {}; }
  // Throws UsageError naming the device and parameter for an unknown
  // parameter or a malformed value. May be called before attach() and, for
  // parameters that make sense at run time (a temperature, a key), after.
  virtual void set_param(const std::string& param, const std::string& value) {
    (void)value;
    throw UsageError("device " + name_ + " has no parameter " + param);
  }
  // Called once, after the parameters from the command line are set.
  virtual void attach(DeviceContext& ctx) = 0;

 private:
  std::string name_;
};

// Parsing helpers for parameter values; throw UsageError with `what` named.
double parse_double(const std::string& what, const std::string& text);
long long parse_int(const std::string& what, const std::string& text);
// A number in lo..hi (so that it converts safely to what the model keeps).
double parse_double_in(const std::string& what, const std::string& text, double lo, double hi);
bool parse_bool(const std::string& what, const std::string& text);
// "30us", "1.5ms", "2s", "500ns" -> picoseconds, below 2^63 (about 106 days).
Time parse_duration(const std::string& what, const std::string& text);

}  // namespace vb
