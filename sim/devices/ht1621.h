// Holtek HT1621: a RAM-mapped LCD controller (32 x 4-bit display RAM, up to
// four commons) on a three-wire serial interface, and the six-position glass
// it drives on the Brindlemark.
//
// Interface (the data sheet's, as the model reads it from the nets):
//   - CS low selects the part; CS high resets the interface (any unfinished
//     command or cell is dropped) and ends the current operation;
//   - every frame starts with a three-bit mode ID taken on WR rising edges:
//     100 command, 101 write or read-modify-write, 110 read;
//   - command mode: nine bits C8..C0 per command, C8..C1 the command code,
//     C0 free; further commands may follow while CS stays low. Commands are
//     decoded by bit position: SYS DIS/EN, LCD OFF/ON, BIAS 0010abXc
//     (c = 1: 1/3 bias, ab = 00/01/10: 2/3/4 commons), the clock sources
//     (XTAL 32K, RC 256K, EXT 256K; with EXT 256K SYS DIS has no effect);
//     every other code (timer, WDT, tone, IRQ, time base, test) is accepted
//     and reported;
//   - write: six address bits A5..A0 (A5 first; the RAM has 32 cells, so A5
//     is dropped and reported), then data bits D0..D3 of the cell (D0
//     first); each further four bits go to the next address (successive
//     write, wrapping after 31);
//   - read-modify-write: after the address, per cell four RD clocks (the
//     part puts D0..D3 on DATA at each RD falling edge), then four WR clocks
//     that write the cell; read: RD clocks only, the address advancing every
//     four bits. DATA is driven by the part only while it sends.
// Timing (3 V column of the data sheet, each a parameter): WR low and high
// >= 3.34 us, RD low and high >= 6.67 us, DATA setup and hold to the WR
// rising edge >= 120 ns, CS setup to the first WR edge and hold from the
// last WR rising edge >= 100 ns, CS high between frames >= 250 ns. Each
// violation is an event
//   {"type":"ht1621-timing","device":D,"phase":"wr-low","measured_ns":N,"min_ns":M}
// and acts as on the part: a bit on a WR rising edge whose low or high phase
// was shorter than `loss_below` x the minimum is lost (not shifted in); a
// bit whose DATA changed inside the setup time is taken at its old level.
// Frames that break the protocol (an unknown mode ID, a command or cell cut
// short by CS) are {"type":"ht1621-protocol","device":D,"what":...}.
// Commands and data frames are {"type":"ht1621","device":D,"what":...}.
//
// RAM is undefined at power-up: filled from the board's seeded generator
// (`ram` = random) when the part is first selected (so an image that never
// talks to it draws nothing), or with one value for a test (`ram` = 0..15). Nothing is
// visible until SYS EN and LCD ON; BIAS selects how many commons are driven.
//
// The glass: position k (0..5, left to right) is lit from cells 8 + 2k and
// 9 + 2k through the board's segment order (the firmware's code bits):
//   cell 8 + 2k  D0 D1 D2 D3 = segments d e g f       (code bits 7 6 5 4)
//   cell 9 + 2k  D0 D1 D2 D3 = extra, c, b, a         (code bits 3 2 1 0)
// The extra segment of each position is its point. What a person sees is
// an event whenever it changes, evaluated at the end of each frame (CS
// high) and after each command:
//   {"type":"lcd","device":"glass","text":"L00042","codes":[208,215,...]}
// `codes` are the six codes in the firmware's bit order (1 = lit); `text` has
// a glyph per position: 0-9 A b C d E F, '-' (g alone), 'L' (d e f: the
// fixed symbol at position 0), ' ' (nothing lit), '?' (anything else), and
// '.' after a position whose point is lit.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "sim/core/device.h"

namespace vb {

// Glyph of a glass code (bit 3, the point, ignored) and the text of six codes.
char glass_glyph(u8 code);
std::string glass_text(const std::vector<u8>& codes);

class Ht1621 : public Device {
 public:
  struct Pins {
    std::string cs, wr, data;
    std::string rd;  // empty: not connected (held high on the board)
  };
  static constexpr int kCells = 32;
  static constexpr int kPositions = 6;

  Ht1621(std::string name, Pins pins);

  std::vector<DeviceParam> params() const override;
  void set_param(const std::string& param, const std::string& value) override;
  void attach(DeviceContext& ctx) override;

  // State for tests and debugging.
  u8 ram(int addr) const { return ram_[addr & (kCells - 1)]; }
  bool system_on() const { return sys_on_; }
  bool lcd_on() const { return lcd_on_; }
  unsigned commons() const { return commons_; }
  // What a person sees now: the six codes (0 = nothing lit) and their text.
  std::vector<u8> codes() const;
  std::string text() const { return glass_text(codes()); }

 private:
  enum class Phase { Idle, Id, Command, Address, Data, Ignore };
  enum class Op { None, Write, Read };

  void cs_changed(bool level);
  void wr_changed(bool level);
  void rd_changed(bool level);
  void data_changed(bool level);
  void take_bit(bool bit);
  void command(unsigned code);
  void send_bit();  // RD falling edge: the next RAM bit onto DATA
  void release_data();
  void end_frame();
  void timing(const char* phase, Time measured, Time min);
  void protocol(const char* what, unsigned bits);
  void note(Event e);
  void show();
  void power_up_ram();

  Pins pins_;
  DeviceContext* ctx_ = nullptr;
  Net* data_net_ = nullptr;
  int data_slot_ = -1;
  bool attached_ = false;

  // parameters (picoseconds)
  Time wr_min_ = ns(3340);
  Time rd_min_ = ns(6670);
  Time data_setup_ = ns(120);
  Time data_hold_ = ns(120);
  Time cs_setup_ = ns(100);
  Time cs_hold_ = ns(100);
  Time cs_high_ = ns(250);
  double loss_below_ = 0.5;
  int ram_fill_ = -1;  // -1: random

  // controller state
  std::array<u8, kCells> ram_{};
  bool ram_ready_ = false;
  bool sys_on_ = false;
  bool lcd_on_ = false;
  bool ext_clock_ = false;
  unsigned commons_ = 4;
  bool third_bias_ = true;

  // line levels and edge times
  bool cs_ = true, wr_ = true, rd_ = true, data_ = true;
  bool data_before_ = true;  // DATA before its last change
  Time cs_fall_ = 0, cs_rise_ = 0, wr_fall_ = 0, wr_rise_ = 0, rd_fall_ = 0, rd_rise_ = 0, data_change_ = 0;
  bool have_cs_rise_ = false;
  bool wr_edge_in_frame_ = false;  // a WR edge since CS fell
  bool wr_rise_in_frame_ = false;  // a WR rising edge since CS fell
  bool hold_open_ = false;         // the first DATA change after a rising edge is still to come
  bool high_short_ = false;        // the WR high phase before this low one was short enough to lose its bit
  bool rd_edge_in_frame_ = false;

  // interface state
  Phase phase_ = Phase::Idle;
  Op op_ = Op::None;
  unsigned shift_ = 0;
  unsigned nbits_ = 0;
  unsigned addr_ = 0;
  unsigned cell_bits_ = 0;  // WR bits of the current cell
  unsigned rd_bits_ = 0;    // RD bits of the current cell
  unsigned cells_written_ = 0, cells_read_ = 0, start_addr_ = 0;
  bool driving_ = false;

  std::vector<u8> seen_;
};

}  // namespace vb
