// DS18B20 1-Wire digital thermometer (externally powered), with the board's
// pull-up resistor on its data line.
//
// The line is an open-drain wired AND: the sensor only ever pulls it low or
// lets it go; the pull-up raises it. A master driving the line high while
// the sensor pulls it low is reported as {"type":"contention","net":...}.
// The model works from the edges it sees on the line (no polling):
//   - a low of >= 480 us (tRSTL) is a reset; tPDHIGH after the line comes
//     back the sensor answers with a presence pulse of tPDLOW;
//   - every other master falling edge starts a time slot. In a slot where
//     the sensor listens (write slot) it samples the line `write_sample`
//     after the falling edge (data sheet: 15..60 us, typical 30 us): high
//     is a 1, low a 0. In a slot where it talks (read slot) it holds the
//     line low from the falling edge for `read0_hold` to send a 0 (data
//     sheet: at least tRDV = 15 us, released by the end of the slot), and
//     leaves it alone to send a 1;
//   - master timing outside the data sheet's limits has the effect it has
//     on the part (a write-0 released before the sampling point is read as
//     a 1; a master that samples after the hold time reads a 1) and is also
//     reported as {"type":"onewire-timing","phase":P,"measured_ns":N,
//     "min_ns":..,"max_ns":..} with P one of reset-low, reset-high, slot,
//     recovery, write0-low, write1-low, read-init-low.
// ROM commands: Read ROM, Match ROM, Skip ROM, Search ROM, Alarm Search.
// Function commands: Convert T, Read/Write/Copy Scratchpad, Recall E2,
// Read Power Supply. Convert T takes the conversion time of the configured
// resolution (750 ms at 12 bits, halved per bit less); read slots return 0
// while it runs and 1 when done; the temperature register changes at the
// end. The scratchpad starts with the power-up image (+85 C) and the part
// keeps its state across chip resets (its own supply).
#pragma once
#include <array>
#include <string>
#include <vector>

#include "sim/core/device.h"

namespace vb {

class Ds18b20 : public Device {
 public:
  explicit Ds18b20(std::string pin = "RB4", bool board_pullup = true);

  std::vector<DeviceParam> params() const override;
  void set_param(const std::string& param, const std::string& value) override;
  void attach(DeviceContext& ctx) override;

  // CRC-8 of the 1-Wire family (x^8 + x^5 + x^4 + 1, LSB first, init 0).
  static u8 crc8(const u8* data, size_t n);
  // The temperature register for `celsius` at a resolution of 9..12 bits.
  static u16 encode(double celsius, unsigned resolution_bits);

  // State for tests and debugging.
  std::array<u8, 9> scratchpad() const;  // with its CRC in byte 8
  std::array<u8, 8> rom() const;         // family, serial, CRC
  bool converting() const;

 private:
  enum class Mode {
    Idle,        // not addressed: wait for a reset
    RomCmd,      // receiving the ROM command
    MatchRom,    // receiving 64 ROM bits
    SearchRom,   // bit, complement, master's choice, 64 times
    ReadRom,     // sending the ROM code
    FuncCmd,     // receiving the function command
    WriteScratch,
    ReadScratch,
    Status,      // read slots answer busy (0) / done (1)
  };
  enum class Owner { None, Master, Self };

  void line_changed(bool level);
  void master_fall(Time now);
  void master_rise(Time now, bool by_self);
  void start_slot(Time now);
  void write_sampled();
  void got_bit(bool bit);
  void got_byte(u8 byte);
  bool next_read_bit();  // the bit the sensor sends in this read slot
  bool wants_read() const;
  void bus_reset(Time now);
  void presence_start();
  void presence_end();
  void pull(bool low);
  void release_read0();
  void timing(const char* phase, Time measured, Time min, Time max);
  void note(const char* what, int cmd);
  void start_convert();
  bool alarm() const;
  unsigned resolution() const;
  Time conv_time() const;

  std::string pin_;
  bool board_pullup_;
  DeviceContext* ctx_ = nullptr;
  Net* net_ = nullptr;
  int slot_ = -1;

  // parameters
  double temp_c_ = 25.0;
  bool present_ = true;
  Time read0_hold_ = us(30);
  Time write_sample_ = us(30);
  Time presence_wait_ = us(30);
  Time presence_low_ = us(120);
  Time conv_time_12_ = ms(750);
  long long err_every_ = 0;  // flip every Nth read bit (0 = off)
  double err_prob_ = 0;      // or each with this probability
  u64 serial_ = 0x00000B43D9A2ull;

  // memory
  std::array<u8, 8> sp_{};          // scratchpad bytes 0..7
  std::array<u8, 3> eeprom_{};      // TH, TL, config
  Time conv_end_ = 0;
  Time busy_end_ = 0;               // copy scratchpad
  Scheduler::Id conv_event_ = 0;

  // bus state
  Mode mode_ = Mode::Idle;
  bool pulling_ = false;
  bool self_edge_ = false;
  Owner low_owner_ = Owner::None;
  Time fall_ = 0, rise_ = 0;
  bool have_rise_ = false;
  Time last_slot_ = 0;
  bool have_slot_ = false;
  bool slot_is_read_ = false;
  bool slot_sent_ = true;
  Time reset_rise_ = 0;
  bool after_reset_ = false;  // the first slot after a reset is still to come
  bool in_presence_ = false;  // from reset release to end of presence pulse
  Scheduler::Id ev_sample_ = 0, ev_release_ = 0, ev_presence_ = 0;
  u64 bits_ = 0;
  unsigned nbits_ = 0;
  unsigned search_step_ = 0;  // 0 = bit, 1 = complement, 2 = master's bit
  unsigned out_index_ = 0;    // read position (bits)
  u8 status_cmd_ = 0;
  long long read_bits_sent_ = 0;
};

}  // namespace vb
