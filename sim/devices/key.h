// A push-button key from a chip pin to ground; the board's pull-up holds the
// line high while the key is up, a pressed key pulls it low. A key can
// bounce: with `bounce` above 0 the contact opens and closes a few times
// (at random moments from the board's seeded generator) for that long after
// each press and release before it settles.
// Events: {"type":"key","pin":"RB2","pressed":true} for each press and
// release (the person's action, not each bounce).
#pragma once
#include <string>

#include "sim/core/device.h"

namespace vb {

class Key : public Device {
 public:
  Key(std::string name, std::string pin);

  std::vector<DeviceParam> params() const override;
  void set_param(const std::string& param, const std::string& value) override;
  void attach(DeviceContext& ctx) override;

  const std::string& pin() const { return pin_; }
  bool pressed() const { return pressed_; }
  void press() { set_pressed(true); }
  void release() { set_pressed(false); }
  void set_pressed(bool p);

 private:
  void contact(bool closed) { net_->drive(slot_, closed ? Drive::Low : Drive::None); }

  std::string pin_;
  bool pressed_ = false;
  Time bounce_ = 0;
  DeviceContext* ctx_ = nullptr;
  Net* net_ = nullptr;
  int slot_ = -1;
  u64 generation_ = 0;  // invalidates bounce edges of an earlier action
};

}  // namespace vb
