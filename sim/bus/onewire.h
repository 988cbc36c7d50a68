// The 1-Wire link layer of a slave device (standard speed), shared by every
// device on a 1-Wire bus; the device itself only sees bits.
//
// The line is an open-drain wired AND: the slave only ever pulls it low or
// lets it go. The link works from the edges it sees (no polling):
//   - a low of >= 480 us (tRSTL) is a reset; the target is told, and
//     `presence_wait` after the line comes back the link answers with a
//     presence pulse of `presence_low`;
//   - every other master falling edge starts a time slot. In a slot where the
//     target listens (write slot) the link samples the line `write_sample`
//     after the falling edge (data sheet: 15..60 us) and hands the bit over;
//     in a slot where the target talks (read slot) it asks for the bit and
//     holds the line low from the falling edge for `read0_hold` to send a 0;
//   - master timing outside the data sheet's limits has the effect it has on
//     the part (a write-0 released before the sampling point is read as a 1)
//     and is reported as {"type":"onewire-timing","phase":P,"measured_ns":N,
//     "min_ns":..,"max_ns":..} with P one of reset-low, reset-high, slot,
//     recovery, write0-low, write1-low, read-init-low;
//   - a master driving the line high while the slave pulls it low is
//     reported as {"type":"contention","net":...,"device":...}.
#pragma once
#include <optional>
#include <string>

#include "sim/core/device.h"

namespace vb {

// What a slave device implements on top of the link.
class OneWireTarget {
 public:
  virtual ~OneWireTarget() = default;
  // A bus reset was seen (the presence pulse follows by itself).
  virtual void bus_reset() = 0;
  // Whether the device takes part in slots at all (addressed since the
  // last reset, not deselected by a ROM command).
  virtual bool selected() const = 0;
  // Whether the next slot is one in which the device talks.
  virtual bool wants_read() const = 0;
  // The bit the device sends in this read slot.
  virtual bool read_bit() = 0;
  // The bit the master wrote in this write slot.
  virtual void write_bit(bool bit) = 0;
};

class OneWireLink {
 public:
  struct Timing {
    Time read0_hold = us(30);
    Time write_sample = us(30);
    Time presence_wait = us(30);
    Time presence_low = us(120);
  };

  OneWireLink(OneWireTarget& target, std::string device) : target_(target), device_(std::move(device)) {}
  OneWireLink(const OneWireLink&) = delete;
  OneWireLink& operator=(const OneWireLink&) = delete;

  // Takes a driver slot on the net and watches it.
  void attach(DeviceContext& ctx, Net& net);
  Timing& timing() { return t_; }
  const Timing& timing() const { return t_; }
  // An absent device neither answers nor listens (the pull-up stays).
  void set_present(bool present);
  bool present() const { return present_; }

 private:
  enum class Owner { None, Master, Self };

  void line_changed(bool level);
  void master_fall(Time now);
  void master_rise(Time now, bool by_self);
  void start_slot();
  void write_sampled();
  void reset_seen(Time now);
  void presence_start();
  void presence_end();
  void pull(bool low);
  void release_read0();
  void report(const char* phase, Time measured, Time min, Time max);

  OneWireTarget& target_;
  std::string device_;
  Timing t_;
  bool present_ = true;
  DeviceContext* ctx_ = nullptr;
  Net* net_ = nullptr;
  int slot_ = -1;

  bool pulling_ = false;
  bool self_edge_ = false;
  Owner low_owner_ = Owner::None;
  Time fall_ = 0, rise_ = 0;
  bool have_rise_ = false;
  Time last_slot_ = 0;
  bool have_slot_ = false;
  bool slot_is_read_ = false;
  Time reset_rise_ = 0;
  bool after_reset_ = false;  // the first slot after a reset is still to come
  bool in_presence_ = false;  // from reset release to end of presence pulse
  // The slave's timers: a write slot's sampling point, the end of a 0 it
  // sends, the start and the end of the presence pulse.
  std::optional<Scheduler::Timer> sample_, release_, presence_start_, presence_end_;
};

}  // namespace vb
