// DS18B20 1-Wire digital thermometer (externally powered), with the board's
// pull-up resistor on its data line. Resets, presence, slots and the master's
// timing are the 1-Wire link's (sim/bus/onewire.h); this model is the part's
// commands and memory on top of the bits the link hands over.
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

#include "sim/bus/onewire.h"
#include "sim/core/device.h"

namespace vb {

class Ds18b20 : public Device, private OneWireTarget {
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
  // OneWireTarget
  void bus_reset() override;
  bool selected() const override { return mode_ != Mode::Idle; }
  bool wants_read() const override;
  bool read_bit() override;  // the bit the sensor sends in this read slot
  void write_bit(bool bit) override;

  void got_byte(u8 byte);
  void note(const char* what, int cmd);
  void start_convert();
  bool alarm() const;
  unsigned resolution() const;
  Time next_conv_time();  // draws the next conversion's length

  std::string pin_;
  bool board_pullup_;
  DeviceContext* ctx_ = nullptr;
  OneWireLink link_{*this, "ds18b20"};

  // parameters
  double temp_c_ = 25.0;
  Time conv_time_12_ = ms(750);  // the data sheet's maximum
  Time conv_min_12_ = ms(600);   // genuine parts measure about 590-610 ms
  long long err_every_ = 0;  // flip every Nth read bit (0 = off)
  double err_prob_ = 0;      // or each with this probability
  u64 serial_ = 0x00000B43D9A2ull;

  // memory
  std::array<u8, 8> sp_{};          // scratchpad bytes 0..7
  std::array<u8, 3> eeprom_{};      // TH, TL, config
  Time conv_end_ = 0;
  Time busy_end_ = 0;               // copy scratchpad
  Scheduler::Id conv_event_ = 0;

  // protocol state
  Mode mode_ = Mode::Idle;
  u64 bits_ = 0;
  unsigned nbits_ = 0;
  unsigned search_step_ = 0;  // 0 = bit, 1 = complement, 2 = master's bit
  unsigned out_index_ = 0;    // read position (bits)
  u8 status_cmd_ = 0;
  long long read_bits_sent_ = 0;
};

}  // namespace vb
