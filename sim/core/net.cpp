#include "sim/core/net.h"

namespace vb {

int Net::add_driver(std::string who) {
  slots_.push_back(Slot{std::move(who), Drive::None});
  ++count_[static_cast<unsigned>(Drive::None)];
  resolve();
  return static_cast<int>(slots_.size()) - 1;
}

void Net::drive(int slot, Drive d) {
  Slot& s = slots_.at(slot);
  if (s.d == d) return;
  --count_[static_cast<unsigned>(s.d)];
  ++count_[static_cast<unsigned>(d)];
  s.d = d;
  resolve();
}

bool Net::released() const {
  return !count_[static_cast<unsigned>(Drive::Low)] && !count_[static_cast<unsigned>(Drive::High)];
}

void Net::resolve() {
  const bool low = count_[static_cast<unsigned>(Drive::Low)] != 0, high = count_[static_cast<unsigned>(Drive::High)] != 0,
             pull_up = count_[static_cast<unsigned>(Drive::PullUp)] != 0,
             pull_down = count_[static_cast<unsigned>(Drive::PullDown)] != 0;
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
    if (mirror_) *mirror_ = level ? (*mirror_ | mirror_mask_) : (*mirror_ & ~mirror_mask_);
    for (auto& w : watchers_) w(level);
  }
}

}  // namespace vb
