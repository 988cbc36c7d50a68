// A board net: one electrical node (a chip pin and whatever the board ties
// to it). Every party that can drive the node owns a driver slot; the node's
// digital level is resolved from all slots:
//   - any strong Low together with any strong High: contention (reported to
//     the contention watchers); the level then reads Low (the wired-AND
//     outcome a logic analyser on an open-drain bus shows);
//   - otherwise a strong driver decides;
//   - otherwise a pull-up or pull-down decides;
//   - otherwise the node floats and reads `float_level` (set per net; a
//     floating CMOS input is undefined, the board never relies on it).
// Watchers are told of every change of the resolved level, at the current
// scheduler time, synchronously from drive().
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "sim/core/types.h"

namespace vb {

enum class Drive : u8 { None, Low, High, PullUp, PullDown };

class Net {
 public:
  using Watcher = std::function<void(bool level)>;
  using ContentionWatcher = std::function<void(const Net&, bool started)>;

  explicit Net(std::string name, bool float_level = true)
      : name_(std::move(name)), float_level_(float_level) {}
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  const std::string& name() const { return name_; }

  // Returns a slot index for a new driver named `who` (for messages).
  int add_driver(std::string who);
  void drive(int slot, Drive d);
  Drive driver(int slot) const { return slots_.at(slot).d; }
  const std::string& driver_name(int slot) const { return slots_.at(slot).who; }

  bool level() const { return level_; }
  bool contention() const { return contention_; }
  // True when only pulls (or nothing) act on the node.
  bool released() const;

  void watch(Watcher w) { watchers_.push_back(std::move(w)); }
  // Keeps bit `mask` of *word equal to the level (set now, then on every
  // change, before the watchers hear of it): a port's input register.
  void mirror(u32* word, u32 mask) {
    mirror_ = word;
    mirror_mask_ = mask;
    *word = level_ ? (*word | mask) : (*word & ~mask);
  }
  void watch_contention(ContentionWatcher w) { contention_watchers_.push_back(std::move(w)); }

  // An analog source on the node (a potentiometer's wiper): what a
  // converter reads while no strong driver acts on the node. Called at each
  // sample, so it may change over time or carry noise. One per node.
  using VoltageSource = std::function<double()>;
  void set_voltage_source(VoltageSource s) { source_ = std::move(s); }
  bool has_voltage_source() const { return static_cast<bool>(source_); }
  // The node's voltage for a supply of `vdd` volts: a strong driver's level,
  // else the analog source, else the level the pulls (or floating) give.
  double volts(double vdd) const {
    if (!released() || !source_) return level_ ? vdd : 0.0;
    return source_();
  }

 private:
  struct Slot {
    std::string who;
    Drive d = Drive::None;
  };
  void resolve();
  // How many slots drive each way (indexed by Drive), kept with the slots.
  unsigned count_[5] = {};
  u32* mirror_ = nullptr;
  u32 mirror_mask_ = 0;

  std::string name_;
  bool float_level_;
  bool level_ = true;
  bool contention_ = false;
  std::vector<Slot> slots_;
  std::vector<Watcher> watchers_;
  std::vector<ContentionWatcher> contention_watchers_;
  VoltageSource source_;
};

}  // namespace vb
