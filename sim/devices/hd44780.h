// A 16 x 2 character LCD module with an HD44780-type controller, on its
// parallel bus (D0-D7, RS, R/W, E), following the controller's data sheet.
//
// Bus: a write is taken on the falling edge of E, with RS and R/W as they are
// at that edge. The write-cycle timing is checked at the module's supply
// (`vcc`: 2.7-4.5 V or 4.5-5.5 V column): E cycle (tcycE, rise to rise), E
// high width (PWEH), RS and R/W setup before either E edge (tAS) and hold after
// the fall (tAH), data setup before the fall (tDSW) and hold after it (tH).
// Each violation is one event
//   {"type":"lcd-timing","phase":"tDSW","measured_ns":N,"min_ns":M}
// and behaves as the part would: a line that changed inside its setup window
// is taken at its old level, one that changes inside the hold window at its
// new level, and an E pulse shorter than PWEH is not taken at all.
//
// Reads: a cycle whose R/W is high at E's rise is a read. The module drives
// D0-D7 (D4-D7 on the 4-bit interface, high nibble first) from tDDR after E
// rises (the data sheet's maximum: a master that samples earlier sees the
// old levels) until tDHR after E falls, with the busy flag and the address
// counter (RS = 0) or the data register (RS = 1). A chip pin that drives a
// data line meanwhile is contention, as on the board. The data register
// holds the RAM byte at the address counter after a set-address
// instruction, a cursor shift or a data read, and the byte itself after a
// data write (so a data read straight after a write returns that byte, not
// RAM: the data sheet asks for an address set first). A data read executes
// like a write (37 us busy, the address counter steps; while busy it is not
// taken); the address counter the busy-flag read shows steps tADD (1.5
// clock periods) after the busy time of a data transfer. Each read cycle
// taken is {"type":"lcd-read","rs":0|1,"byte":N} (N: the 8 bits, or the
// nibble on the 4-bit interface).
//
// Controller: the instruction set with the execution times of the data sheet
// at `fosc` (nominal 270 kHz; times scale with 270 kHz / fosc): 1.52 ms for
// clear display and return home, 37 us for the others and for data writes.
// While an instruction executes the controller is busy; a write meanwhile is
// ignored, as on the part, and reported as {"type":"lcd-busy",...}.
// Power-on: the internal reset clears the display, selects 8-bit bus, one
// line, 5 x 8 dots, display off, increment without shift, and keeps the
// controller busy for `por_busy` (10 ms). With `internal_reset` = 0 (a supply
// that rose outside the data sheet's conditions) the controller starts in an
// unknown state (taken as 4-bit, waiting for a high nibble) and only the
// initialisation by instruction (0x3x three times) brings it to 8-bit; the
// first two transfers keep it busy for the data sheet's 4.1 ms and 100 us.
// DDRAM: 80 characters; in 2-line mode line 1 is 0x00-0x27 and line 2
// 0x40-0x67, the address counter running from 0x27 to 0x40 and from 0x67 to
// 0x00 (1-line mode: 0x00-0x4F). CGRAM: 64 bytes. The display shift moves the
// visible window of 16 columns over the 40 of each line.
//
// What a person sees: while the display is on, the 16 visible columns of each
// line and the cursor. Each change is one event
//   {"type":"lcd-text","line1":"www.korvanex.com","line2":"Chat: korvanex01",
//    "codes1":[...],"codes2":[...],"cursor":"underline","cursor_addr":80,
//    "cursor_visible":false}
// `codes` are the character codes shown (the character ROM decides their
// glyphs); the texts show codes 0x20-0x7D as ASCII (0x5C, the yen sign of
// the standard ROM, as '?') and '?' for any other code. Bus traffic:
// {"type":"lcd-bus","rs":0|1,"byte":N} for every byte the controller takes.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "sim/core/device.h"

namespace vb {

class Hd44780 : public Device {
 public:
  static constexpr int kColumns = 16;
  struct Pins {
    std::array<std::string, 8> data;  // D0..D7
    std::string rs, rw, e;
  };
  // Bus timing minima of one supply range, picoseconds.
  struct BusTiming {
    Time tcyce, pweh, tas, tah, tdsw, th;
    Time tddr, tdhr;  // read: data delay after E rises (max), hold after E falls (min)
  };
  static const BusTiming kTiming27V;  // VCC 2.7-4.5 V
  static const BusTiming kTiming45V;  // VCC 4.5-5.5 V

  Hd44780(std::string name, Pins pins);

  std::vector<DeviceParam> params() const override;
  void set_param(const std::string& param, const std::string& value) override;
  void attach(DeviceContext& ctx) override;

  // What a person sees (empty lines while the display is off or dark).
  const std::string& line1() const { return shown_.line1; }
  const std::string& line2() const { return shown_.line2; }
  // The codes shown on a row (0 or 1; empty while the row is dark) and the
  // cell of the cursor (row -1 when none is in view), for the live view.
  const std::vector<int>& shown_codes(int row) const { return row ? shown_.codes2 : shown_.codes1; }
  int cursor_row() const { return shown_.cursor_row; }
  int cursor_col() const { return shown_.cursor_col; }
  const std::string& cursor_mode() const { return shown_.cursor; }
  // Controller state, for tests.
  u8 address_counter() const { return ac_; }
  bool busy() const;
  u8 ddram(u8 address) const;
  u8 cgram(u8 address) const { return cgram_[address & 0x3F]; }
  bool eight_bit() const { return dl_; }
  bool two_lines() const { return n_; }
  bool font_5x10() const { return f_; }
  bool display_on() const { return d_; }
  int shift() const { return shift_; }

 private:
  struct Line {
    Time changed = 0;  // time of the last level change
    bool moved = false;  // changed at least once since power-on
    bool level = true;
    bool before = true;  // level before that change
    bool late(Time edge, Time setup) const { return moved && edge - changed < setup; }
    bool taken(Time edge, Time setup) const { return late(edge, setup) ? before : level; }
  };
  struct Seen {
    std::string line1, line2;
    std::vector<int> codes1, codes2;
    std::string cursor;
    int cursor_addr = 0;
    bool cursor_visible = false;
    int cursor_row = -1, cursor_col = -1;  // the cell of a cursor in view
    // What a person can tell apart: the address of a cursor out of view is not seen.
    bool operator==(const Seen& o) const {
      return line1 == o.line1 && line2 == o.line2 && codes1 == o.codes1 && codes2 == o.codes2 &&
             cursor == o.cursor && cursor_visible == o.cursor_visible &&
             (!cursor_visible || cursor_addr == o.cursor_addr);
    }
  };

  const BusTiming& timing() const { return vcc_ >= 4.5 ? kTiming45V : kTiming27V; }
  void line_changed(int index, bool level);
  void e_rose();
  void e_fell();
  void commit(u64 cycle);
  void take(bool rs, u8 byte);
  void transfer(bool rs, u8 byte);
  void execute(bool rs, u8 byte);
  void instruction(u8 code);
  void write_data(u8 byte);
  void step_ac(bool increment);
  void data_transferred(Time now);  // after a data write or read: busy, the counter steps
  u8 read_value(bool rs) const;  // what a read cycle started now puts on the bus
  void read_drive(u64 read, u8 value);
  void read_release();
  void read_taken(bool rs);
  void load_dr();
  Time exec_time(Time at_270khz) const;
  void violation(const char* phase, Time measured, Time min);
  void refresh();
  Seen seen() const;
  int ddram_index(u8 address) const;  // -1 outside the map

  Pins pins_;
  // Parameters.
  double fosc_ = 270000;
  double vcc_ = 3.3;
  Time por_busy_ = ms(10);
  bool internal_reset_ = true;
  bool attached_ = false;

  DeviceContext* ctx_ = nullptr;
  // Bus: lines 0-7 data, 8 RS, 9 R/W, 10 E.
  std::array<Line, 11> lines_{};
  Time e_rise_ = 0;
  bool e_rise_seen_ = false;
  Time e_fall_ = 0;
  u64 cycle_ = 0;            // counts falling edges; a pending commit names its own
  bool pending_ = false;
  unsigned hold_reported_ = 0;  // hold violations already reported in this cycle
  std::array<bool, 10> taken_{};  // levels taken at the falling edge
  // Read cycles.
  std::array<int, 8> slots_{};  // the module's drivers on D0-D7
  bool reading_ = false;         // this cycle's R/W was high at E's rise
  bool read_rs_ = false;
  u8 read_byte_ = 0;             // what this read cycle puts on the bus
  u64 read_ = 0;                 // counts read cycles; a pending drive names its own
  bool driving_ = false;

  // Controller.
  std::array<u8, 80> ddram_{};
  std::array<u8, 64> cgram_{};
  u8 ac_ = 0;
  u8 ac_shown_ = 0;       // the address counter a busy-flag read shows until ac_settles_
  Time ac_settles_ = 0;
  u8 dr_ = 0;             // data register
  bool cgram_selected_ = false;
  bool dl_ = true, n_ = false, f_ = false;
  bool d_ = false, c_ = false, b_ = false;
  bool id_ = true, s_ = false;
  int shift_ = 0;  // DDRAM column shown in visible column 0 (0..39)
  Time busy_until_ = 0;
  bool nibble_low_ = false;  // 4-bit: the high nibble is held, the low one expected
  u8 high_nibble_ = 0;
  int uninitialised_ = 0;  // instructions left of the initialisation by instruction
  bool ever_on_ = false;  // nothing is seen before the display first comes on
  Seen shown_;
};

// The text a person reads for a character code (see above).
char lcd_glyph(u8 code);
// The glyph of a code in the standard character ROM (A00) as UTF-8: ASCII
// for 0x20-0x7D, the yen sign at 0x5C, the arrows at 0x7E/0x7F, the
// katakana of 0xA1-0xDF; a box for the CGRAM codes 0x00-0x0F; '?' elsewhere.
std::string lcd_rom_glyph(u8 code);

}  // namespace vb
