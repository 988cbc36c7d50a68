// 24LC64: 64 Kbit (8192 x 8) I2C serial EEPROM, as fitted to the board:
// A2..A0 tied low (bus address 0x50), WP low, 3.3 V supply (the part's
// 2.5-5.5 V range: the 400 kHz bus timing table).
//
// From its data sheet:
//   - control byte 1010 A2 A1 A0 R/W; address bytes high then low, of which
//     A15..A13 are ignored (0x2000 is 0x0000);
//   - byte write and page write: up to 32 bytes into the write page of the
//     address (A12..A5); the five low address bits count up and wrap inside
//     the page, so a 33rd byte overwrites the first. The internal write
//     cycle starts at the stop condition, only after whole bytes; a start
//     (or a stop inside a byte) before it discards the bytes. During the
//     cycle (write_ms, at most 5 ms by the data sheet) the part does not
//     acknowledge its control byte (acknowledge polling);
//   - current address, random and sequential reads; the address counter
//     counts over the whole array and rolls over from 0x1FFF to 0x0000. After
//     a write it points behind the last byte written (inside its page);
//   - WP high inhibits writes: the bytes are acknowledged, not stored, and no
//     write cycle runs;
//   - contents are non-volatile: they do not change at a chip reset, and with
//     `file` they outlast the run (an 8192-byte image, created erased if
//     missing, written after each write cycle). Erased cells read 0xFF.
// Fault injection: `stuck` = sda or scl holds that line low for the whole
// run (a part latched up in the middle of a transfer), nothing else answers.
// The master's bus timing is checked by the I2C engine against the part's
// table (sim/bus/i2c.h: i2c-timing events).
//
// Events:
//   {"type":"eeprom-write","addr":N,"bytes":[...]}   a write cycle completed
//   {"type":"eeprom-busy"}                           control byte NACKed during a write cycle
//   {"type":"eeprom-write-protected","addr":N,"count":n}  bytes dropped with WP high
//   {"type":"eeprom-write-discarded","reason":R}     "repeated start" or "stop inside a byte"
#pragma once
#include <array>
#include <string>
#include <vector>

#include "sim/bus/i2c.h"
#include "sim/core/device.h"

namespace vb {

class Eeprom24lc64 : public Device, private I2cTarget {
 public:
  static constexpr unsigned kSize = 8192;
  static constexpr unsigned kPage = 32;
  static constexpr u8 kAddress = 0x50;  // 1010 000

  // The part's bus timing at 2.5-5.5 V (data sheet, AC characteristics).
  static I2cTiming part_timing();

  Eeprom24lc64(std::string name, std::string scl_pin, std::string sda_pin);

  std::vector<DeviceParam> params() const override;
  void set_param(const std::string& param, const std::string& value) override;
  void attach(DeviceContext& ctx) override;

  // State for tests.
  u8 peek(unsigned addr) const { return mem_[addr % kSize]; }
  void poke(unsigned addr, u8 value) { mem_[addr % kSize] = value; }
  bool busy() const;
  unsigned address_counter() const { return counter_; }

 private:
  enum class Mode { None, Write, Read };

  void on_start(bool repeated) override;
  void on_stop() override;
  bool on_address(u8 addr7, bool read) override;
  bool on_write(u8 byte) override;
  u8 on_read() override;

  void discard(const char* reason);
  void begin_write_cycle();
  void end_write_cycle();
  void load_file();
  void save_file() const;

  std::string scl_pin_, sda_pin_;
  I2cEngine engine_;
  DeviceContext* ctx_ = nullptr;

  // parameters
  bool present_ = true;
  bool wp_ = false;
  double write_ms_ = 5.0;
  std::string file_;
  std::string stuck_ = "none";

  std::array<u8, kSize> mem_;
  unsigned counter_ = 0;  // the internal address counter

  // the transfer in progress
  Mode mode_ = Mode::None;
  unsigned received_ = 0;  // bytes after the control byte of a write
  u8 addr_high_ = 0;
  std::array<u8, kPage> page_{};
  unsigned page_base_ = 0, first_ = 0, pos_ = 0, data_count_ = 0;

  // the write cycle
  Time busy_until_ = 0;
  Scheduler::Id cycle_ = 0;
  std::array<u8, kPage> cycle_page_{};
  unsigned cycle_base_ = 0, cycle_first_ = 0, cycle_count_ = 0;
};

}  // namespace vb
