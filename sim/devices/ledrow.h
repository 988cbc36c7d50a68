// A row of LEDs, each from a chip pin through a resistor to ground: a line
// driven high lights its LED. The LED and its resistor hold an undriven line
// low (modelled as a pull-down).
//
// What a person sees: time is cut into windows of `window` (10 ms); an LED
// counts as lit for a window in which it was on for at least `min_on` (1 ms).
// A steady change is seen at the end of the window it falls in; an LED
// switched faster than the eye follows (PWM, a short flash) shows lit while
// its on-time per window reaches `min_on`. Each change of the seen row is
// one event {"type":"leds","value":N} (bit n = LED n). Windows are only
// evaluated while lines change.
#pragma once
#include <string>
#include <vector>

#include "sim/core/device.h"

namespace vb {

class LedRow : public Device {
 public:
  LedRow(std::string name, std::vector<std::string> pins);

  std::vector<DeviceParam> params() const override;
  void set_param(const std::string& param, const std::string& value) override;
  void attach(DeviceContext& ctx) override;

  unsigned value() const { return seen_; }  // as a person sees it

 private:
  void changed(size_t i, bool level);
  void accumulate();
  void evaluate();

  std::vector<std::string> pins_;
  Time window_ = ms(10);
  Time min_on_ = ms(1);
  bool attached_ = false;
  Scheduler* sched_ = nullptr;
  EventBus* events_ = nullptr;
  unsigned on_ = 0;    // lines driven (or resolved) high now
  unsigned seen_ = 0;  // what the last window showed
  std::vector<Time> on_time_;
  Time last_ = 0;
  bool pending_ = false;  // an evaluation is scheduled
  bool moved_ = false;    // a line changed in the current window
};

}  // namespace vb
