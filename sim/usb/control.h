// Control transfers on endpoint 0, built from transactions on a DevicePort
// the way a host controller runs them: SETUP (DATA0), the data stage in
// packets of bMaxPacketSize0 starting with DATA1 (IN until a short packet
// or wLength bytes; OUT in full packets), then the status stage (DATA1, in
// the other direction, a zero-length packet). NAKs are retried; a
// transaction without an answer is tried three times; a transfer not done
// within its time-out (5 s, as Linux's usb_control_msg) ends as Timeout.
//
// Every departure from the protocol is reported through `violation` with a
// short check name: "setup-nak", "toggle", "babble" (more than wLength or
// than a packet holds), "status-data" (data in a status stage),
// "status-toggle", "timing" (a standard request slower than USB 2.0
// 9.2.6.4 allows), "zlp" (a reply shorter than wLength that ends on a full
// packet and never sends the zero-length packet).
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/scheduler.h"
#include "sim/usb/port.h"

namespace vb::usb {

struct Setup {
  u8 bmRequestType = 0;
  u8 bRequest = 0;
  u16 wValue = 0;
  u16 wIndex = 0;
  u16 wLength = 0;
  std::vector<u8> bytes() const;
};

struct ControlResult {
  enum class Status { Ok, Stall, Timeout, Error } status = Status::Error;
  std::string stage;       // where it ended: "setup", "data", "status"
  std::vector<u8> data;    // the IN data stage
  const char* status_name() const;
};

class ControlPipe {
 public:
  using Violation = std::function<void(const std::string& check, const std::string& message)>;
  using Done = std::function<void(const ControlResult&)>;

  ControlPipe(Scheduler& sched, DevicePort& port, Violation violation);
  ~ControlPipe();

  void set_max_packet(unsigned mps) { mps_ = mps; }
  // Queues a transfer to the device at `address`; transfers run one at a time.
  void submit(u8 address, const Setup& setup, std::vector<u8> out, Done done);
  bool idle() const { return !active_ && queue_.empty(); }
  // Drops every transfer (bus reset, unplug); their callbacks are not called.
  void abort();

  static constexpr Time kSlot = 20'000'000;  // 20 us between transactions
  Time timeout = 5'000'000'000'000ull;        // 5 s

 private:
  struct Job {
    u8 address;
    Setup setup;
    std::vector<u8> out;
    Done done;
  };
  enum class Stage { Setup, DataIn, DataOut, StatusIn, StatusOut };
  void start();
  void step();
  void schedule(Time dt);
  void finish(ControlResult::Status s);
  void retry_nak();
  bool no_answer();
  void check_time(Time limit, const char* what);
  static constexpr Time kDataLimit = 500'000'000'000ull, kStatusLimit = 50'000'000'000ull;

  Scheduler& sched_;
  DevicePort& port_;
  Violation violation_;
  unsigned mps_ = 8;
  std::deque<Job> queue_;
  bool active_ = false;
  Job job_;
  Stage stage_ = Stage::Setup;
  bool toggle_ = false;
  size_t out_pos_ = 0;
  std::vector<u8> in_;
  unsigned errors_ = 0;
  unsigned naks_ = 0;
  Time deadline_ = 0;
  Time mark_ = 0;  // the SETUP or the last data packet
  Scheduler::Id event_ = 0;
};

}  // namespace vb::usb
