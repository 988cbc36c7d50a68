// The I2C bus as a target device sees it: an interface for the device
// (I2cTarget) and the engine that drives it from the SCL and SDA nets
// (I2cEngine). A device model implements the interface and never looks at
// the pins; the engine decodes the conditions and bits, drives the device's
// acknowledges and read data on SDA (open drain: it only ever pulls low),
// and checks the master's timing against the device's limits, one check per
// bus parameter, so every device on the bus gets the same checks.
//
// What the target sees, in bus order:
//   on_start(repeated)         a start (or a repeated start inside a transfer)
//   on_address(addr7, read)    the first byte after it; return true to ACK
//   on_write(byte)             each byte the master writes (after an ACKed
//                              address with R/W = 0); return true to ACK
//   on_read()                  the next byte to send (after an ACKed address
//                              with R/W = 1, and after each master ACK)
//   on_master_ack(ack)         the master's ACK (true) or NACK after it
//   on_stop()                  a stop condition
// After a NACKed address or byte the engine stays off the bus until the next
// start or stop; after a master NACK it sends nothing more. A start or stop
// in the middle of a byte ends it; the target can ask mid_byte() from
// on_start/on_stop (a part like the 24LC64 then discards a pending write).
//
// Electrical behaviour, from the I2C specification:
//   - inputs ignore pulses shorter than tSP (the spike filter); the engine
//     sees every edge tSP after it happens (the filter's delay), with its
//     real time used for every measurement;
//   - a data bit is sampled at the rising edge of SCL; the target's bits are
//     put on SDA when the engine sees SCL fall, and released likewise;
//   - a target may hold SCL low (clock stretching) with hold_scl().
// Timing: each limit that the master breaks is one event
//   {"type":"i2c-timing","device":D,"phase":"tSU:DAT","measured_ns":N,"min_ns":M}
// with phase one of tBUF, tHD:STA, tSU:STA, tLOW, tHIGH, tSU:DAT, tHD:DAT,
// tSU:STO. The bus then behaves as the part would: a bit whose data changed
// less than tSU:DAT before the clock edge is taken at its old level (the
// part's input has not settled); every other violation is reported and the
// transfer goes on.
#pragma once
#include <string>

#include "sim/core/events.h"
#include "sim/core/net.h"
#include "sim/core/scheduler.h"
#include "sim/core/types.h"

namespace vb {

// Minimum times of a bus (and the spike filter's limit), from the I2C
// specification or a part's data sheet.
struct I2cTiming {
  Time t_buf;     // bus free between a stop and the next start
  Time t_hd_sta;  // start (SDA falls) to the first SCL fall
  Time t_su_sta;  // SCL high before a repeated start
  Time t_low;     // SCL low
  Time t_high;    // SCL high
  Time t_su_dat;  // data change to the SCL rising edge
  Time t_hd_dat;  // SCL falling edge to the data change
  Time t_su_sto;  // SCL high before a stop
  Time t_sp;      // longest pulse the inputs suppress

  // I2C specification (UM10204), standard mode (100 kHz) and fast mode
  // (400 kHz). Standard mode has no spike filter requirement; fast mode
  // suppresses pulses up to 50 ns.
  static I2cTiming standard_mode();
  static I2cTiming fast_mode();
};

class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  virtual void on_start(bool repeated) { (void)repeated; }
  virtual void on_stop() {}
  virtual bool on_address(u8 addr7, bool read) = 0;
  virtual bool on_write(u8 byte) = 0;
  virtual u8 on_read() = 0;
  virtual void on_master_ack(bool ack) { (void)ack; }
};

class I2cEngine {
 public:
  struct Config {
    std::string device;  // named in events and driver slots
    I2cTiming timing;
  };

  I2cEngine(I2cTarget& target, Config cfg);
  I2cEngine(const I2cEngine&) = delete;
  I2cEngine& operator=(const I2cEngine&) = delete;

  // Takes a driver slot on both nets and watches them from now on. The
  // board's pull-ups are the board's, not the engine's.
  void attach(Scheduler& sched, EventBus& events, Net& scl, Net& sda);

  // Clock stretching: holds SCL low until released.
  void hold_scl(bool low);

  // True between a start and its stop (or the next start).
  bool in_transfer() const { return state_ != State::Idle; }
  // True while a byte (or its acknowledge bit) is partly clocked. Every
  // start or stop follows one SCL rise of its own, which the engine counts
  // as a first bit until the condition comes: one bit is a byte boundary.
  bool mid_byte() const { return bits_ > 1 || ack_slot_; }
  const I2cTiming& timing() const { return cfg_.timing; }

 private:
  enum class State { Idle, Address, Write, Read, Ignore };
  enum class Line { Scl, Sda };

  void raw_change(Line line, bool level);
  void apply(Line line, bool level, Time t, bool own);
  void scl_rise(Time t);
  void scl_fall(Time t);
  void sda_change(bool level, Time t, bool own);
  void start_condition(Time t);
  void stop_condition(Time t);
  void end_of_byte();
  void end_of_ack();
  void send_bit();
  void drive_sda(bool low);
  void check(const char* phase, Time measured, Time min);

  I2cTarget& target_;
  Config cfg_;
  Scheduler* sched_ = nullptr;
  EventBus* events_ = nullptr;
  Net* scl_ = nullptr;
  Net* sda_ = nullptr;
  int scl_slot_ = -1, sda_slot_ = -1;
  bool own_edge_ = false;  // set while the engine changes its own drive

  // The spike filter: one pending edge per line.
  struct Filter {
    bool level = true;  // the level the engine works with
    Scheduler::Id pending = 0;
  };
  Filter filt_[2];

  // Bus state, in filtered terms.
  State state_ = State::Idle;
  unsigned bits_ = 0;      // data bits clocked in this byte (0..8)
  bool ack_slot_ = false;  // between the 8th and the 9th falling edge
  bool ack_rise_ = false;  // the 9th rising edge has come
  bool read_ = false;      // the address byte asked for a read
  u8 shift_ = 0;
  u8 out_ = 0;             // byte being sent
  bool acked_ = false;     // this byte was ACKed by the target
  bool master_ack_ = false;
  bool sda_low_ = false;   // the engine pulls SDA low

  // Raw times of the last edges, for the timing checks.
  Time scl_rise_ = 0, scl_fall_ = 0, start_ = 0, stop_ = 0;
  bool have_scl_rise_ = false, have_stop_ = false;
  bool first_fall_ = false;     // the next SCL fall ends a start's hold time
  bool start_in_high_ = false;  // a start happened during this SCL high
  bool clocking_ = false;       // an SCL fall has been seen since the start
  Time sda_change_ = 0;         // last master change of SDA while SCL was low
  bool sda_before_ = true;      // SDA before that change
  bool have_sda_change_ = false;
};

}  // namespace vb
