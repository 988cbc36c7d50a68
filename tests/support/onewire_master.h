// A 1-Wire master for device tests that times its slots itself (AN126
// standard-speed delays by default), on a DeviceRig's net.
#pragma once
#include <string>
#include <vector>

#include "tests/support/rig.h"

namespace vb::test {

// Slot timings of a 1-Wire master, AN126 standard speed by default:
// write 1 = low A, wait B; write 0 = low C, wait D; read = low A, sample
// after E, wait F; reset = wait G, low H, sample after I, wait J.
struct OneWireTiming {
  Time a = us(6), b = us(64), c = us(60), d = us(10), e = us(9), f = us(55);
  Time g = 0, h = us(480), i = us(70), j = us(410);
};

class OneWireMaster {
 public:
  OneWireMaster(DeviceRig& rig, const std::string& pin, OneWireTiming t = {})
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
  DeviceRig& rig_;
  Net& net_;
  int slot_;
  OneWireTiming t_;
};

}  // namespace vb::test
