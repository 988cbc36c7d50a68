#include "sim/devices/hd44780.h"

#include <algorithm>
#include <cstdio>

#include "sim/core/event_types.h"

namespace vb {

namespace {
const EventField kDevice{"device", FieldKind::String, "the LCD's device name"};
const RegisterEvent kLcdTiming{{"lcd-timing", "the HD44780 LCD", "a bus time outside the data sheet's window",
                                {kDevice, {"phase", FieldKind::String, "which time"},
                                 {"measured_ns", FieldKind::Int, "as measured"},
                                 {"min_ns", FieldKind::Int, "the data sheet's minimum"}}}};
const RegisterEvent kLcdRead{{"lcd-read", "the HD44780 LCD", "a read cycle taken",
                              {kDevice, {"rs", FieldKind::Int, "register select (0 busy flag/address, 1 data)"},
                               {"byte", FieldKind::Int, "what the module drove (a nibble on the 4-bit bus)"}}}};
const RegisterEvent kLcdBusy{{"lcd-busy", "the HD44780 LCD", "a data write or read while the controller was busy (ignored)",
                              {kDevice, {"rs", FieldKind::Int, "register select"}, {"byte", FieldKind::Int, "the byte"},
                               {"busy_left_ns", FieldKind::Int, "how much longer it was busy"}}}};
const RegisterEvent kLcdBus{{"lcd-bus", "the HD44780 LCD", "a byte written (instruction or data)",
                             {kDevice, {"rs", FieldKind::Int, "register select (0 instruction, 1 data)"},
                              {"byte", FieldKind::Int, "the byte"}}}};
const RegisterEvent kLcdText{{"lcd-text", "the HD44780 LCD", "each change of what the glass shows",
                              {kDevice, {"on", FieldKind::Bool, "display on"},
                               {"line1", FieldKind::String, "the first row"}, {"line2", FieldKind::String, "the second row"},
                               {"codes1", FieldKind::IntList, "the first row's character codes"},
                               {"codes2", FieldKind::IntList, "the second row's character codes"},
                               {"cursor", FieldKind::String, "the cursor's mode"},
                               {"cursor_addr", FieldKind::Int, "the cursor's DDRAM address"},
                               {"cursor_visible", FieldKind::Bool, "whether the cursor is on a shown cell"}}}};
}  // namespace

// The HD44780U data sheet's bus timing tables: the write cycle's minima,
// the read cycle's data delay (maximum) and data hold (minimum).
const Hd44780::BusTiming Hd44780::kTiming27V = {ns(1000), ns(450), ns(60), ns(20), ns(195), ns(10), ns(360), ns(5)};
const Hd44780::BusTiming Hd44780::kTiming45V = {ns(500), ns(230), ns(40), ns(10), ns(80), ns(10), ns(160), ns(5)};

namespace {
constexpr int kRs = 8, kRw = 9, kE = 10;
constexpr Time kShortExec = us(37);   // every instruction but clear and home, data writes
constexpr Time kLongExec = us(1520);  // clear display, return home
// tADD: the address counter steps 1.5 clock periods after the busy time.
constexpr Time kAcSettle = Time(1500000000000ull / 270000);
constexpr u8 kBlank = 0x20;
}  // namespace

char lcd_glyph(u8 code) {
  if (code >= 0x20 && code <= 0x7D && code != 0x5C) return static_cast<char>(code);
  return '?';
}

std::string lcd_rom_glyph(u8 code) {
  if (code == 0x5C) return "\u00a5";
  if (code == 0x7E) return "\u2192";
  if (code == 0x7F) return "\u2190";
  if (code >= 0x20 && code <= 0x7D) return std::string(1, static_cast<char>(code));
  if (code < 0x10) return "\u25a1";
  if (code >= 0xA1 && code <= 0xDF) {
    // JIS X 0201 katakana, which A00 holds at the same codes: U+FF61 on.
    const unsigned cp = 0xFF61 + (code - 0xA1);
    std::string out;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
    return out;
  }
  return "?";
}

Hd44780::Hd44780(std::string name, Pins pins) : Device(std::move(name)), pins_(std::move(pins)) {
  ddram_.fill(kBlank);
}

std::vector<DeviceParam> Hd44780::params() const {
  char f[32], v[32];
  std::snprintf(f, sizeof f, "%g", fosc_);
  std::snprintf(v, sizeof v, "%g", vcc_);
  return {
      {"fosc", f, "controller oscillator in Hz (execution times scale with 270 kHz / fosc)"},
      {"vcc", v, "module supply in volts: bus timing of the 2.7-4.5 V or the 4.5-5.5 V range"},
      {"por_busy", std::to_string(por_busy_ / us(1)) + "us", "busy time of the internal reset after power-on"},
      {"internal_reset", internal_reset_ ? "1" : "0",
       "0: the supply rose too slowly for the internal reset (initialise by instruction)"},
      {"line1", "\"" + shown_.line1 + "\"", "what a person reads on line 1 (read only)"},
      {"line2", "\"" + shown_.line2 + "\"", "what a person reads on line 2 (read only)"},
  };
}

void Hd44780::set_param(const std::string& param, const std::string& value) {
  const std::string what = name() + "." + param;
  if (param == "line1" || param == "line2") throw UsageError(what + " is read only");
  if (param != "fosc" && param != "vcc" && param != "por_busy" && param != "internal_reset")
    throw UsageError("device " + name() + " has no parameter " + param);
  if (attached_) throw UsageError(what + " can only be set before the run starts");
  if (param == "fosc") {
    double v = parse_double(what, value);
    if (v < 50e3 || v > 1e6) throw UsageError(what + ": must be between 50000 and 1000000 Hz: '" + value + "'");
    fosc_ = v;
  } else if (param == "vcc") {
    double v = parse_double(what, value);
    if (v < 2.7 || v > 5.5) throw UsageError(what + ": must be between 2.7 and 5.5 V: '" + value + "'");
    vcc_ = v;
  } else if (param == "por_busy") {
    Time t = parse_duration(what, value);
    if (t > sec(10)) throw UsageError(what + ": at most 10s: '" + value + "'");
    por_busy_ = t;
  } else {
    internal_reset_ = parse_bool(what, value);
  }
}

void Hd44780::attach(DeviceContext& ctx) {
  attached_ = true;
  ctx_ = &ctx;
  const Time now = ctx.sched.now();
  auto hook = [&](const std::string& pin, int index) {
    Net& n = ctx.net(pin);
    lines_[index].level = lines_[index].before = n.level();
    lines_[index].changed = now;
    n.watch([this, index](bool level) { line_changed(index, level); });
  };
  for (int i = 0; i < 8; ++i) {
    hook(pins_.data[i], i);
    slots_[i] = ctx.net(pins_.data[i]).add_driver(name() + " D" + std::to_string(i));
  }
  hook(pins_.rs, kRs);
  hook(pins_.rw, kRw);
  hook(pins_.e, kE);
  e_rise_ = now;  // E high from power-on counts as one long pulse
  if (internal_reset_) {
    busy_until_ = now + por_busy_;
  } else {
    dl_ = false;
    nibble_low_ = false;
    uninitialised_ = 3;
  }
}

bool Hd44780::busy() const { return ctx_ && ctx_->sched.now() < busy_until_; }

u8 Hd44780::ddram(u8 address) const {
  int i = ddram_index(address);
  return i < 0 ? 0 : ddram_[i];
}

int Hd44780::ddram_index(u8 a) const {
  if (n_) {
    if (a <= 0x27) return a;
    if (a >= 0x40 && a <= 0x67) return 40 + (a - 0x40);
    return -1;
  }
  return a <= 0x4F ? a : -1;
}

Time Hd44780::exec_time(Time at_270khz) const {
  return static_cast<Time>(static_cast<double>(at_270khz) * 270000.0 / fosc_);
}

void Hd44780::violation(const char* phase, Time measured, Time min) {
  ctx_->events.emit(Event(ctx_->sched.now(), "lcd-timing")
                        .add("device", name())
                        .add("phase", phase)
                        .add("measured_ns", static_cast<u64>(measured / ns(1)))
                        .add("min_ns", static_cast<u64>(min / ns(1))));
}

void Hd44780::line_changed(int index, bool level) {
  const Time now = ctx_->sched.now();
  Line& l = lines_[index];
  l.before = l.level;
  l.level = level;
  l.changed = now;
  l.moved = true;
  if (index == kE) {
    level ? e_rose() : e_fell();
    return;
  }
  if (!pending_ || (reading_ && index < 8)) return;
  // Inside the hold window after the fall: the latch is still open.
  const BusTiming& t = timing();
  const Time hold = index < 8 ? t.th : t.tah;
  if (now - e_fall_ < hold) {
    // One event per phase and cycle, for the first line that moved.
    const unsigned bit = index < 8 ? 1u : 2u;
    if (!(hold_reported_ & bit)) violation(index < 8 ? "tH" : "tAH", now - e_fall_, hold);
    hold_reported_ |= bit;
    taken_[index] = level;
  }
}

void Hd44780::e_rose() {
  const Time now = ctx_->sched.now();
  const BusTiming& t = timing();
  if (e_rise_seen_ && now - e_rise_ < t.tcyce) violation("tcycE", now - e_rise_, t.tcyce);
  for (int i : {kRs, kRw})
    if (lines_[i].moved && now - lines_[i].changed < t.tas) {
      violation("tAS", now - lines_[i].changed, t.tas);
      break;
    }
  e_rise_ = now;
  e_rise_seen_ = true;
  reading_ = lines_[kRw].taken(now, t.tas);
  if (reading_) {
    read_rs_ = lines_[kRs].taken(now, t.tas);
    const u64 read = ++read_;
    const u8 value = read_value(read_rs_);
    ctx_->sched.at(now + t.tddr, [this, read, value] { read_drive(read, value); });
  }
}

u8 Hd44780::read_value(bool rs) const {
  u8 byte = dr_;
  if (!rs) {
    const Time now = ctx_->sched.now();
    const u8 ac = now < ac_settles_ ? ac_shown_ : ac_;
    byte = u8((busy() ? 0x80 : 0) | (cgram_selected_ ? ac & 0x3F : ac & 0x7F));
  }
  if (!dl_) byte = nibble_low_ ? u8(byte & 0x0F) : u8(byte >> 4);
  return byte;
}

void Hd44780::read_drive(u64 read, u8 value) {
  // E fell before the data came out: nothing is driven.
  if (read != read_ || !reading_ || !lines_[kE].level) return;
  read_byte_ = value;
  driving_ = true;
  for (int i = 0; i < 8; ++i) {
    if (!dl_ && i < 4) continue;
    const int bit = dl_ ? i : i - 4;
    ctx_->net(pins_.data[i]).drive(slots_[i], (value >> bit) & 1 ? Drive::High : Drive::Low);
  }
}

void Hd44780::read_release() {
  if (!driving_) return;
  driving_ = false;
  for (int i = 0; i < 8; ++i) ctx_->net(pins_.data[i]).drive(slots_[i], Drive::None);
}

void Hd44780::e_fell() {
  const Time now = ctx_->sched.now();
  const BusTiming& t = timing();
  e_fall_ = now;
  if (driving_) {
    const u64 read = read_;
    ctx_->sched.at(now + t.tdhr, [this, read] {
      if (read == read_) read_release();
    });
  }
  if (now - e_rise_ < t.pweh) {
    // Too short a pulse: the controller does not take it.
    violation("PWEH", now - e_rise_, t.pweh);
    return;
  }
  Time worst_data = kNever, worst_ctrl = kNever;
  for (int i = reading_ ? 8 : 0; i < 10; ++i) {
    const Time setup = i < 8 ? t.tdsw : t.tas;
    if (lines_[i].late(now, setup)) {
      Time& worst = i < 8 ? worst_data : worst_ctrl;
      worst = std::min(worst, now - lines_[i].changed);
    }
    taken_[i] = lines_[i].taken(now, setup);
  }
  if (worst_data != kNever) violation("tDSW", worst_data, t.tdsw);
  if (worst_ctrl != kNever) violation("tAS", worst_ctrl, t.tas);
  pending_ = true;
  hold_reported_ = 0;
  const u64 cycle = ++cycle_;
  ctx_->sched.at(now + std::max(t.th, t.tah), [this, cycle] { commit(cycle); });
}

void Hd44780::commit(u64 cycle) {
  if (cycle != cycle_) return;
  pending_ = false;
  u8 byte = 0;
  for (int i = 0; i < 8; ++i)
    if (taken_[i]) byte |= u8(1u << i);
  const bool rs = taken_[kRs], rw = taken_[kRw];
  if (rw) {
    if (reading_) read_taken(rs);  // else R/W rose inside the cycle: nothing was driven
    return;
  }
  take(rs, byte);
}

void Hd44780::read_taken(bool rs) {
  const Time now = ctx_->sched.now();
  if (rs != read_rs_) return;  // RS changed between the edges
  ctx_->events.emit(Event(now, "lcd-read").add("device", name()).add("rs", rs ? 1 : 0).add("byte", unsigned(read_byte_)));
  if (!dl_) {
    nibble_low_ = !nibble_low_;
    if (nibble_low_) return;  // the high nibble: the transfer ends with the low one
  }
  if (!rs) return;  // the busy flag and address: no operation
  if (now < busy_until_) {
    ctx_->events.emit(Event(now, "lcd-busy")
                          .add("device", name())
                          .add("rs", 1)
                          .add("byte", unsigned(dr_))
                          .add("busy_left_ns", static_cast<u64>((busy_until_ - now) / ns(1))));
    return;
  }
  // A data read: the address counter steps, the next byte comes into the
  // data register.
  // (The display does not shift on a read, whatever the entry mode.)
  data_transferred(now);
  load_dr();
  refresh();
}

void Hd44780::load_dr() { dr_ = cgram_selected_ ? cgram_[ac_ & 0x3F] : ddram(ac_); }

void Hd44780::take(bool rs, u8 byte) {
  const Time now = ctx_->sched.now();
  if (now < busy_until_) {
    ctx_->events.emit(Event(now, "lcd-busy")
                          .add("device", name())
                          .add("rs", rs ? 1 : 0)
                          .add("byte", unsigned(byte))
                          .add("busy_left_ns", static_cast<u64>((busy_until_ - now) / ns(1))));
    return;
  }
  ctx_->events.emit(Event(now, "lcd-bus").add("device", name()).add("rs", rs ? 1 : 0).add("byte", unsigned(byte)));
  // Uninitialised (no internal reset): the first transfers keep the
  // controller busy for the waits the data sheet's initialisation by
  // instruction prescribes, 4.1 ms after the first and 100 us after the
  // second, whatever state the interface was in.
  Time init_busy = 0;
  if (uninitialised_ > 0) {
    init_busy = uninitialised_ == 3 ? us(4100) : uninitialised_ == 2 ? us(100) : 0;
    --uninitialised_;
  }
  transfer(rs, byte);
  busy_until_ = std::max(busy_until_, now + init_busy);
}

void Hd44780::transfer(bool rs, u8 byte) {
  if (!dl_) {
    // 4-bit interface: D4-D7 carry the high nibble, then the low one.
    const u8 nibble = byte >> 4;
    if (!nibble_low_) {
      high_nibble_ = nibble;
      nibble_low_ = true;
      return;
    }
    nibble_low_ = false;
    byte = u8(high_nibble_ << 4 | nibble);
  }
  execute(rs, byte);
}

void Hd44780::execute(bool rs, u8 byte) {
  if (rs)
    write_data(byte);
  else
    instruction(byte);
  refresh();
}

void Hd44780::step_ac(bool increment) {
  if (cgram_selected_) {
    ac_ = u8((ac_ + (increment ? 1 : 0x3F)) & 0x3F);
    return;
  }
  if (n_) {
    if (increment)
      ac_ = ac_ == 0x27 ? 0x40 : ac_ == 0x67 ? 0x00 : u8((ac_ + 1) & 0x7F);
    else
      ac_ = ac_ == 0x40 ? 0x27 : ac_ == 0x00 ? 0x67 : u8((ac_ - 1) & 0x7F);
  } else {
    if (increment)
      ac_ = ac_ >= 0x4F ? 0x00 : u8(ac_ + 1);
    else
      ac_ = ac_ == 0x00 ? 0x4F : u8(ac_ - 1);
  }
}

void Hd44780::instruction(u8 code) {
  const Time now = ctx_->sched.now();
  const int period = n_ ? 40 : 80;
  Time exec = exec_time(kShortExec);
  if (code & 0x80) {  // set DDRAM address
    ac_ = code & 0x7F;
    cgram_selected_ = false;
    load_dr();
  } else if (code & 0x40) {  // set CGRAM address
    ac_ = code & 0x3F;
    cgram_selected_ = true;
    load_dr();
  } else if (code & 0x20) {  // function set
    dl_ = code & 0x10;
    n_ = code & 0x08;
    f_ = code & 0x04;
    nibble_low_ = false;
  } else if (code & 0x10) {  // cursor or display shift
    const bool display = code & 0x08, right = code & 0x04;
    if (display)
      shift_ = (shift_ + (right ? period - 1 : 1)) % period;
    else
      step_ac(right);
    if (!display) load_dr();
  } else if (code & 0x08) {  // display on/off control
    d_ = code & 0x04;
    c_ = code & 0x02;
    b_ = code & 0x01;
    if (d_) ever_on_ = true;
  } else if (code & 0x04) {  // entry mode set
    id_ = code & 0x02;
    s_ = code & 0x01;
  } else if (code & 0x02) {  // return home
    ac_ = 0;
    cgram_selected_ = false;
    shift_ = 0;
    exec = exec_time(kLongExec);
  } else if (code & 0x01) {  // clear display
    ddram_.fill(kBlank);
    ac_ = 0;
    cgram_selected_ = false;
    shift_ = 0;
    id_ = true;
    exec = exec_time(kLongExec);
  } else {
    exec = 0;  // 0x00 is no instruction
  }
  busy_until_ = now + exec;
}

void Hd44780::write_data(u8 byte) {
  const Time now = ctx_->sched.now();
  if (cgram_selected_) {
    cgram_[ac_ & 0x3F] = byte;
  } else {
    int i = ddram_index(ac_);
    if (i >= 0) ddram_[i] = byte;
    if (s_) {
      const int period = n_ ? 40 : 80;
      shift_ = (shift_ + (id_ ? 1 : period - 1)) % period;
    }
  }
  dr_ = byte;  // written through the data register, which keeps it
  data_transferred(now);
}

void Hd44780::data_transferred(Time now) {
  ac_shown_ = ac_;
  step_ac(id_);
  busy_until_ = now + exec_time(kShortExec);
  ac_settles_ = busy_until_ + exec_time(kAcSettle);
}

Hd44780::Seen Hd44780::seen() const {
  Seen s;
  if (!d_) return s;
  auto row = [&](int base, int period, std::string& text, std::vector<int>& codes) {
    for (int c = 0; c < kColumns; ++c) {
      u8 code = ddram_[base + (shift_ + c) % period];
      text += lcd_glyph(code);
      codes.push_back(code);
    }
  };
  if (n_) {
    row(0, 40, s.line1, s.codes1);
    row(40, 40, s.line2, s.codes2);
  } else {
    row(0, 80, s.line1, s.codes1);
  }
  s.cursor = c_ && b_ ? "underline+blink" : c_ ? "underline" : b_ ? "blink" : "off";
  s.cursor_addr = ac_;
  if ((c_ || b_) && !cgram_selected_) {
    int i = ddram_index(ac_);
    if (i >= 0) {
      const int period = n_ ? 40 : 80;
      const int col = n_ ? i % 40 : i;
      const int shown = (col - shift_ + period) % period;
      s.cursor_visible = shown < kColumns;
      if (s.cursor_visible) {
        s.cursor_row = n_ && i >= 40 ? 1 : 0;
        s.cursor_col = shown;
      }
    }
  }
  return s;
}

void Hd44780::refresh() {
  if (!ever_on_) return;
  Seen s = seen();
  if (s == shown_) return;
  shown_ = s;
  ctx_->events.emit(Event(ctx_->sched.now(), "lcd-text")
                        .add("device", name())
                        .add("on", d_)
                        .add("line1", s.line1)
                        .add("line2", s.line2)
                        .add("codes1", s.codes1)
                        .add("codes2", s.codes2)
                        .add("cursor", s.cursor)
                        .add("cursor_addr", s.cursor_addr)
                        .add("cursor_visible", s.cursor_visible));
}

}  // namespace vb
