#include "sim/core/net.h"

namespace vb {

int Net::add_driver(std::string who) {
  slots_.push_back(Slot{std::move(who), Drive::None});
  resolve();
  return static_cast<int>(slots_.size()) - 1;
}

void Net::drive(int slot, Drive d) {
  Slot& s = slots_.at(slot);
  if (s.d == d) return;
  s.d = d;
  resolve();
}

bool Net::released() const {
  for (const Slot& s : slots_)
    if (s.d == Drive::Low || s.d == Drive::High) return false;
  return true;
}

void Net::resolve() {
  bool low = false, high = false, pull_up = false, pull_down = false;
  for (const Slot& s : slots_) {
    switch (s.d) {
      case Drive::Low: low = true; break;
      case Drive::High: high = true; break;
      case Drive::PullUp: pull_up = true; break;
      case Drive::PullDown: pull_down = true; break;
      case Drive::None: break;
    }
  }
  bool level;
  if (low)
    level = false;
  else if (high)
    level = true;
  else if (pull_up)
    level = true;
  else if (pull_down)
    level = false;
  else
    level = float_level_;

  bool contention = low && high;
  if (contention != contention_) {
    contention_ = contention;
    for (auto& w : contention_watchers_) w(*this, contention);
  }
  if (level != level_) {
    level_ = level;
    for (auto& w : watchers_) w(level);
  }
}

}  // namespace vb
