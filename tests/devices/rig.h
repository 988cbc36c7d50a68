// A small board for device tests: nets by name, a scheduler, events, and a
// 1-Wire master that times its slots itself (AN126 delays by default).
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/device.h"

namespace vb::test {

struct Rig {
  Scheduler sched;
  EventBus events;
  Rng rng{7};
  std::map<std::string, std::unique_ptr<Net>> nets;
  std::vector<Event> log;
  DeviceContext ctx{sched, events, rng, [this](std::string_view n) -> Net& { return net(n); }};

  Rig() {
    events.listen([this](const Event& e) { log.push_back(e); });
  }
  Net& net(std::string_view n) {
    auto& p = nets[std::string(n)];
    if (!p) p = std::make_unique<Net>(std::string(n));
    return *p;
  }
  void run_for(Time dt) {
    sched.run_until(sched.now() + dt);
  }
  std::vector<Event> of(const std::string& type) const {
    std::vector<Event> out;
    for (const Event& e : log)
      if (e.type() == type) out.push_back(e);
    return out;
  }
};

// Slot timings of a 1-Wire master, AN126 standard speed by default:
// write 1 = low A, wait B; write 0 = low C, wait D; read = low A, sample
// after E, wait F; reset = wait G, low H, sample after I, wait J.
struct OneWireTiming {
  Time a = us(6), b = us(64), c = us(60), d = us(10), e = us(9), f = us(55);
  Time g = 0, h = us(480), i = us(70), j = us(410);
};

class OneWireMaster {
 public:
  OneWireMaster(Rig& rig, const std::string& pin, OneWireTiming t = {})
      : rig_(rig), net_(rig.net(pin)), slot_(net_.add_driver("master")), t_(t) {}
  OneWireTiming& timing() { return t_; }
  Net& net() { return net_; }
  int slot() const { return slot_; }

  bool reset() {
    rig_.run_for(t_.g);
    low(t_.h);
    release(t_.i);
    bool presence = !net_.level();
    rig_.run_for(t_.j);
    return presence;
  }
  void write_bit(bool bit) {
    if (bit) {
      low(t_.a);
      release(t_.b);
    } else {
      low(t_.c);
      release(t_.d);
    }
  }
  bool read_bit() {
    low(t_.a);
    release(t_.e);
    bool v = net_.level();
    rig_.run_for(t_.f);
    return v;
  }
  void write_byte(u8 v) {
    for (int i = 0; i < 8; ++i) write_bit((v >> i) & 1);
  }
  u8 read_byte() {
    u8 v = 0;
    for (int i = 0; i < 8; ++i)
      if (read_bit()) v |= static_cast<u8>(1u << i);
    return v;
  }
  std::vector<u8> read_bytes(size_t n) {
    std::vector<u8> out;
    for (size_t i = 0; i < n; ++i) out.push_back(read_byte());
    return out;
  }
  void low(Time d) {
    net_.drive(slot_, Drive::Low);
    rig_.run_for(d);
  }
  void release(Time d) {
    net_.drive(slot_, Drive::None);
    rig_.run_for(d);
  }

 private:
  Rig& rig_;
  Net& net_;
  int slot_;
  OneWireTiming t_;
};

}  // namespace vb::test
