// A bit-banged I2C master for device tests: it drives SCL and SDA of a
// DeviceRig (open drain, with the pull-ups a board has) with timing it is told, so a
// test can put a device through its data sheet's cases and limits.
#pragma once
#include <string>
#include <vector>

#include "sim/core/net.h"
#include "tests/support/rig.h"

namespace vb::test {

// When the master changes a line, measured from the edge before it. The
// defaults are a 100 kHz standard-mode master with every limit met.
struct I2cMasterTiming {
  Time low = us(5);       // SCL low
  Time high = us(5);      // SCL high
  Time hd_dat = ns(300);  // SCL fall to the data change
  Time su_sta = us(5);    // SCL high before a repeated start
  Time hd_sta = us(5);    // start to the SCL fall
  Time su_sto = us(5);    // SCL high before the stop
  Time buf = us(5);       // after the stop
};

class I2cBitMaster {
 public:
  I2cBitMaster(DeviceRig& rig, const std::string& scl, const std::string& sda, I2cMasterTiming t = {})
      : rig_(rig), scl_(rig.net(scl)), sda_(rig.net(sda)), t_(t) {
    scl_.drive(scl_.add_driver(scl + " pull-up"), Drive::PullUp);
    sda_.drive(sda_.add_driver(sda + " pull-up"), Drive::PullUp);
    scl_slot_ = scl_.add_driver("master SCL");
    sda_slot_ = sda_.add_driver("master SDA");
  }
  I2cMasterTiming& timing() { return t_; }

  // From an idle bus; or, with SCL low inside a transfer, a repeated start.
  void start() {
    if (!scl_.level()) {
      run(t_.hd_dat);
      sda(true, 0);
      clock_high(t_.low - t_.hd_dat);
      run(t_.su_sta);
    }
    sda(false, t_.hd_sta);
    scl(false, 0);
  }
  void stop() {
    run(t_.hd_dat);
    sda(false, 0);
    clock_high(t_.low - t_.hd_dat);
    run(t_.su_sto);
    sda(true, t_.buf);
  }
  // Sends a byte MSB first; true when the slave acknowledged.
  bool write(u8 byte) {
    for (int i = 7; i >= 0; --i) bit_out((byte >> i) & 1);
    return !bit_in();
  }
  // Receives a byte, then sends ACK (true) or NACK.
  u8 read(bool ack) {
    u8 v = 0;
    for (int i = 0; i < 8; ++i) v = static_cast<u8>((v << 1) | (bit_in() ? 1 : 0));
    bit_out(!ack);
    return v;
  }
  // S, address with R/W = 0, the bytes, P; false if any was NACKed (the
  // transfer still ends with the stop).
  bool write_transfer(u8 addr7, const std::vector<u8>& bytes) {
    start();
    bool ok = write(static_cast<u8>(addr7 << 1));
    for (size_t i = 0; ok && i < bytes.size(); ++i) ok = write(bytes[i]);
    stop();
    return ok;
  }
  // S, address with R/W = 1, n bytes (ACK after all but the last), P.
  std::vector<u8> read_transfer(u8 addr7, size_t n, bool repeated = false) {
    if (!repeated) start();
    std::vector<u8> out;
    if (write(static_cast<u8>((addr7 << 1) | 1)))
      for (size_t i = 0; i < n; ++i) out.push_back(read(i + 1 < n));
    stop();
    return out;
  }

  // One data bit out: the data change hd_dat after SCL fell, then the clock.
  void bit_out(bool b) {
    run(t_.hd_dat);
    sda(b, 0);
    clock_high(t_.low - t_.hd_dat);
    run(t_.high);
    scl(false, 0);
  }
  // One bit in: SDA released, sampled as SCL rises.
  bool bit_in() {
    run(t_.hd_dat);
    sda(true, 0);
    clock_high(t_.low - t_.hd_dat);
    bool b = sda_.level();
    run(t_.high);
    scl(false, 0);
    return b;
  }
  void scl(bool high, Time then) {
    scl_.drive(scl_slot_, high ? Drive::None : Drive::Low);
    run(then);
  }
  void sda(bool high, Time then) {
    sda_.drive(sda_slot_, high ? Drive::None : Drive::Low);
    run(then);
  }
  void run(Time dt) { rig_.run_for(dt); }

 private:
  // Releases SCL after `wait` and waits while a slave holds it low.
  void clock_high(Time wait) {
    run(wait);
    scl(true, 0);
    for (int i = 0; i < 100000 && !scl_.level(); ++i) run(ns(100));
  }

  DeviceRig& rig_;
  Net& scl_;
  Net& sda_;
  int scl_slot_ = -1, sda_slot_ = -1;
  I2cMasterTiming t_;
};

}  // namespace vb::test
