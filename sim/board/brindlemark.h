// The Brindlemark V1: a PIC32MX795F512L with its board devices.
//
// The Board owns the simulated time (Scheduler), the event fan-out, the one
// random generator (seeded from --seed) and the chip, and builds its devices
// from the device records in brindlemark.cpp: one record per device with its
// name, the chip pins it connects to and their roles, the board's pull-ups on
// them, and how to make the model. `vboard devices`, the live view and the
// scenario runner read the same records. A device is reached by name for
// parameters (`--set DEVICE.PARAM=VALUE`) or by the pin it sits on.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "sim/core/device.h"
#include "sim/core/events.h"
#include "sim/core/scheduler.h"
#include "sim/core/serial.h"
#include "sim/core/vcd.h"
#include "sim/soc/chip.h"

namespace vb {

class Key;

class Board {
 public:
  struct PinRole {
    std::string pin;   // "RB2"
    std::string role;  // "key", "segment", "one-wire bus pull-up"
  };
  // One board device: what it is, where it sits, how it is made.
  struct Record {
    std::string name;     // "key1": --set key1.pressed=1, events, scenarios
    std::string summary;  // one line for `vboard devices`
    std::vector<PinRole> pins;
    std::vector<PinRole> pulls;  // board resistors to the supply on its nets
    std::function<std::unique_ptr<Device>(const Record&)> make;
  };
  struct Options {
    u64 seed = 1;
    bool strict = true;
    // Records appended to the board's own (tests: a device of their own).
    std::vector<Record> extra_devices = {};
  };
  // One line of the wiring table as `vboard devices` shows it.
  struct Wiring {
    std::string device;
    std::string pins;  // "RD0-RD7 segments a..g, dp; RB8-RB13 digit selects"
  };
  struct Pull {
    std::string pin;
    std::string what;
  };

  explicit Board(Options opt);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Scheduler& sched() { return sched_; }
  EventBus& events() { return events_; }
  Rng& rng() { return rng_; }
  Chip& chip() { return *chip_; }

  const std::vector<std::unique_ptr<Device>>& devices() const { return devices_; }
  // The records of this board (the Brindlemark's plus Options::extra_devices),
  // in the order of devices().
  const std::vector<Record>& records() const { return records_; }
  static const std::vector<Record>& board_records();
  const Record* record(std::string_view name) const;
  // The device wired to a pin (or pin function such as "U1TX") with that
  // role (any role if empty); nullptr if none.
  Device* device_on_pin(std::string_view pin, std::string_view role = {});
  static std::vector<Wiring> wiring();
  static std::vector<Pull> pulls();
  // Peripheral pin aliases as (alias, pin): ("U1TX", "RF8").
  static std::vector<std::pair<std::string, std::string>> aliases();
  // UsageError "unknown device X".
  Device& device(std::string_view name);
  // The first device of type T, or nullptr.
  template <class T>
  T* find() {
    for (auto& d : devices_)
      if (auto* t = dynamic_cast<T*>(d.get())) return t;
    return nullptr;
  }
  // The key on a pin ("RB2") or of that name ("key1"); nullptr if none.
  Key* key(std::string_view pin_or_name);

  // "DEVICE.PARAM=VALUE" (UsageError if malformed or unknown).
  void set(const std::string& assignment);
  void set(std::string_view device, const std::string& param, const std::string& value);

  void load_image(const std::string& path) { chip_->load_image(path); }
  // Attaches every device (once) and powers the chip on.
  void start();
  bool started() const { return started_; }
  void run_until(Time t) { chip_->run_until(t); }
  void stop() { chip_->stop(); }

  // The host end of the serial terminal on UART1, nullptr while none is wired.
  HostSerial* serial();

  // A chip pin ("RB4") or a peripheral alias ("U1TX" = RF8, "U1RX" = RF2).
  bool has_net(std::string_view name) const;
  Net& net(std::string_view name);
  // A VCD of the named pins (comma-separated list), from now on.
  std::unique_ptr<VcdWriter> open_vcd(const std::string& path, const std::string& pins);

 private:
  Scheduler sched_;
  EventBus events_;
  Rng rng_;
  std::unique_ptr<Chip> chip_;
  std::vector<Record> records_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::unique_ptr<DeviceContext> ctx_;
  bool started_ = false;
};

}  // namespace vb
