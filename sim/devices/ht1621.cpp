#include "sim/devices/ht1621.h"

#include <cstdio>

#include "sim/core/event_types.h"

namespace vb {

namespace {
const EventField kDevice{"device", FieldKind::String, "the controller's device name"};
const RegisterEvent kHtTiming{{"ht1621-timing", "the HT1621 LCD", "a bus time outside the data sheet's window",
                               {kDevice, {"phase", FieldKind::String, "which time"},
                                {"measured_ns", FieldKind::Int, "as measured"},
                                {"min_ns", FieldKind::Int, "the data sheet's minimum"}}}};
const RegisterEvent kHtProtocol{{"ht1621-protocol", "the HT1621 LCD", "a frame the controller does not accept",
                                 {kDevice, {"what", FieldKind::String, "what was wrong"},
                                  {"bits", FieldKind::Int, "bits of the frame so far"}}}};
const RegisterEvent kHt{{"ht1621", "the HT1621 LCD", "a command, or a write or read of display RAM",
                         {kDevice, {"what", FieldKind::String, "which", {"command", "write", "read"}},
                          {"code", FieldKind::Int, "the command code"}, {"name", FieldKind::String, "the command's name"},
                          {"commons", FieldKind::Int, "common lines (BIAS command)"},
                          {"bias", FieldKind::String, "bias (BIAS command)", {"1/2", "1/3"}},
                          {"addr", FieldKind::Int, "first RAM address"}, {"cells", FieldKind::Int, "cells written or read"}}}};
const RegisterEvent kLcd{{"lcd", "the HT1621 LCD", "each change of what the glass shows",
                          {kDevice, {"text", FieldKind::String, "the glass as text"},
                           {"codes", FieldKind::IntList, "the digits' segment codes"}}}};
}  // namespace

namespace {

// Segments in the usual seven-segment letters: a = 1, b = 2, c = 4, d = 8,
// e = 16, f = 32, g = 64.
u8 segments(u8 code) {
  u8 s = 0;
  if (code & 0x01) s |= 1;   // a
  if (code & 0x02) s |= 2;   // b
  if (code & 0x04) s |= 4;   // c
  if (code & 0x80) s |= 8;   // d
  if (code & 0x40) s |= 16;  // e
  if (code & 0x10) s |= 32;  // f
  if (code & 0x20) s |= 64;  // g
  return s;
}

const char* command_name(unsigned code) {
  switch (code) {
    case 0x00: return "SYS DIS";
    case 0x01: return "SYS EN";
    case 0x02: return "LCD OFF";
    case 0x03: return "LCD ON";
    case 0x04: return "TIMER DIS";
    case 0x05: return "WDT DIS";
    case 0x06: return "TIMER EN";
    case 0x07: return "WDT EN";
    case 0x08: return "TONE OFF";
    case 0x09: return "TONE ON";
    case 0x0C: case 0x0D: return "CLR TIMER";
    case 0x0E: case 0x0F: return "CLR WDT";
    case 0xE0: return "TEST";
    case 0xE3: return "NORMAL";
    default: break;
  }
  if (code >= 0x14 && code <= 0x17) return "XTAL 32K";
  if (code >= 0x18 && code <= 0x1B) return "RC 256K";
  if (code >= 0x1C && code <= 0x1F) return "EXT 256K";
  if ((code & 0xF0) == 0x20) return "BIAS";
  if ((code & 0xE0) == 0x40) return "TONE 4K";
  if ((code & 0xE0) == 0x60) return "TONE 2K";
  if ((code & 0xE0) == 0x80) return (code & 0x08) ? "IRQ EN" : "IRQ DIS";
  if ((code & 0xE0) == 0xA0) {
    static const char* const kF[8] = {"F1", "F2", "F4", "F8", "F16", "F32", "F64", "F128"};
    return kF[code & 7];
  }
  return "unknown";
}

}  // namespace

char glass_glyph(u8 code) {
  struct Glyph {
    u8 segs;
    char c;
  };
  static constexpr Glyph kGlyphs[] = {
      {0x3F, '0'}, {0x06, '1'}, {0x5B, '2'}, {0x4F, '3'}, {0x66, '4'}, {0x6D, '5'}, {0x7D, '6'},
      {0x07, '7'}, {0x7F, '8'}, {0x6F, '9'}, {0x77, 'A'}, {0x7C, 'b'}, {0x39, 'C'}, {0x5E, 'd'},
      {0x79, 'E'}, {0x71, 'F'}, {0x40, '-'}, {0x38, 'L'}, {0x00, ' '},
  };
  u8 s = segments(code);
  for (const Glyph& g : kGlyphs)
    if (g.segs == s) return g.c;
  return '?';
}

std::string glass_text(const std::vector<u8>& codes) {
  std::string s;
  for (u8 c : codes) {
    s += glass_glyph(c);
    if (c & 0x08) s += '.';
  }
  return s;
}

Ht1621::Ht1621(std::string name, Pins pins)
    : Device(std::move(name)), pins_(std::move(pins)), seen_(kPositions, 0) {}

std::vector<DeviceParam> Ht1621::params() const {
  auto t = [](Time v) { return std::to_string(v / ns(1)) + "ns"; };
  char loss[32];
  std::snprintf(loss, sizeof loss, "%g", loss_below_);
  return {
      {"wr_min", t(wr_min_), "shortest WR low and high phase (150 kHz at 3 V)"},
      {"rd_min", t(rd_min_), "shortest RD low and high phase"},
      {"data_setup", t(data_setup_), "DATA stable before the WR rising edge"},
      {"data_hold", t(data_hold_), "DATA stable after the WR rising edge"},
      {"cs_setup", t(cs_setup_), "CS low before the first WR edge"},
      {"cs_hold", t(cs_hold_), "CS low after the last WR rising edge"},
      {"cs_high", t(cs_high_), "CS high between two frames (interface reset)"},
      {"loss_below", loss, "a WR phase shorter than this fraction of wr_min loses its bit"},
      {"ram", ram_fill_ < 0 ? "random" : std::to_string(ram_fill_),
       "display RAM at power-up: random (seeded) or one value 0..15 in every cell (set before the run)"},
      {"text", "\"" + text() + "\"", "what a person reads on the glass now (read only)"},
  };
}

void Ht1621::set_param(const std::string& param, const std::string& value) {
  const std::string what = name() + "." + param;
  Time* times[] = {&wr_min_, &rd_min_, &data_setup_, &data_hold_, &cs_setup_, &cs_hold_, &cs_high_};
  const char* names[] = {"wr_min", "rd_min", "data_setup", "data_hold", "cs_setup", "cs_hold", "cs_high"};
  for (size_t i = 0; i < std::size(names); ++i)
    if (param == names[i]) {
      Time v = parse_duration(what, value);
      if (v > ms(1)) throw UsageError(what + ": must be at most 1ms: '" + value + "'");
      *times[i] = v;
      return;
    }
  if (param == "loss_below") {
    double v = parse_double(what, value);
    if (v < 0 || v > 1) throw UsageError(what + ": must be between 0 and 1: '" + value + "'");
    loss_below_ = v;
  } else if (param == "ram") {
    if (attached_) throw UsageError(what + " can only be set before the run starts");
    if (value == "random") {
      ram_fill_ = -1;
    } else {
      long long v = parse_int(what, value);
      if (v < 0 || v > 15) throw UsageError(what + ": random or 0..15: '" + value + "'");
      ram_fill_ = static_cast<int>(v);
    }
  } else if (param == "text") {
    throw UsageError(what + " is read only");
  } else {
    throw UsageError("device " + name() + " has no parameter " + param);
  }
}

void Ht1621::attach(DeviceContext& ctx) {
  attached_ = true;
  ctx_ = &ctx;
  Net& cs = ctx.net(pins_.cs);
  Net& wr = ctx.net(pins_.wr);
  Net& data = ctx.net(pins_.data);
  data_net_ = &data;
  data_slot_ = data.add_driver(name() + " DATA");
  cs_ = cs.level();
  wr_ = wr.level();
  data_ = data_before_ = data.level();
  phase_ = cs_ ? Phase::Idle : Phase::Id;
  if (!cs_) power_up_ram();
  cs.watch([this](bool level) { cs_changed(level); });
  wr.watch([this](bool level) { wr_changed(level); });
  data.watch([this](bool level) { data_changed(level); });
  if (!pins_.rd.empty()) {
    Net& rd = ctx.net(pins_.rd);
    rd_ = rd.level();
    rd.watch([this](bool level) { rd_changed(level); });
  }
}

// The RAM's power-up content is drawn when the part is first selected: an
// image that never talks to it takes nothing from the board's generator.
void Ht1621::power_up_ram() {
  if (ram_ready_) return;
  ram_ready_ = true;
  for (auto& cell : ram_) cell = ram_fill_ < 0 ? static_cast<u8>(ctx_->rng() & 0xF) : static_cast<u8>(ram_fill_);
}

void Ht1621::timing(const char* phase, Time measured, Time min) {
  ctx_->events.emit(Event(ctx_->sched.now(), "ht1621-timing")
                        .add("device", name())
                        .add("phase", phase)
                        .add("measured_ns", static_cast<u64>(measured / ns(1)))
                        .add("min_ns", static_cast<u64>(min / ns(1))));
}

void Ht1621::protocol(const char* what, unsigned bits) {
  ctx_->events.emit(
      Event(ctx_->sched.now(), "ht1621-protocol").add("device", name()).add("what", what).add("bits", bits));
}

void Ht1621::note(Event e) { ctx_->events.emit(e); }

void Ht1621::cs_changed(bool level) {
  if (level == cs_) return;
  const Time now = ctx_->sched.now();
  cs_ = level;
  if (!level) {
    power_up_ram();
    if (have_cs_rise_ && now - cs_rise_ < cs_high_) timing("cs-high", now - cs_rise_, cs_high_);
    cs_fall_ = now;
    wr_edge_in_frame_ = wr_rise_in_frame_ = hold_open_ = rd_edge_in_frame_ = false;
    high_short_ = false;
    phase_ = Phase::Id;
    op_ = Op::None;
    shift_ = nbits_ = cell_bits_ = rd_bits_ = 0;
    cells_written_ = cells_read_ = 0;
  } else {
    if (wr_rise_in_frame_ && now - wr_rise_ < cs_hold_) timing("cs-hold", now - wr_rise_, cs_hold_);
    end_frame();
    cs_rise_ = now;
    have_cs_rise_ = true;
  }
}

void Ht1621::wr_changed(bool level) {
  if (level == wr_) return;
  const Time now = ctx_->sched.now();
  wr_ = level;
  if (cs_) {
    (level ? wr_rise_ : wr_fall_) = now;
    return;
  }
  if (!wr_edge_in_frame_) {
    wr_edge_in_frame_ = true;
    if (now - cs_fall_ < cs_setup_) timing("cs-setup", now - cs_fall_, cs_setup_);
  }
  const double loss = loss_below_ * static_cast<double>(wr_min_);
  if (!level) {
    high_short_ = false;
    if (wr_rise_in_frame_) {
      Time high = now - wr_rise_;
      if (high < wr_min_) timing("wr-high", high, wr_min_);
      high_short_ = static_cast<double>(high) < loss;
    }
    wr_fall_ = now;
    release_data();  // the host clocks data in: the part is not sending
    return;
  }
  Time low = now - wr_fall_;
  bool lost = high_short_;
  if (low < wr_min_) {
    timing("wr-low", low, wr_min_);
    lost = lost || static_cast<double>(low) < loss;
  }
  bool bit = data_;
  if (now - data_change_ < data_setup_) {
    timing("data-setup", now - data_change_, data_setup_);
    bit = data_before_;
  }
  wr_rise_ = now;
  wr_rise_in_frame_ = true;
  hold_open_ = true;
  if (lost)
    protocol("bit-lost", nbits_);
  else
    take_bit(bit);
}

void Ht1621::data_changed(bool level) {
  if (level == data_) return;
  const Time now = ctx_->sched.now();
  if (!cs_ && hold_open_ && !driving_ && now - wr_rise_ < data_hold_) timing("data-hold", now - wr_rise_, data_hold_);
  hold_open_ = false;
  data_before_ = data_;
  data_ = level;
  data_change_ = now;
}

void Ht1621::rd_changed(bool level) {
  if (level == rd_) return;
  const Time now = ctx_->sched.now();
  rd_ = level;
  if (cs_) {
    (level ? rd_rise_ : rd_fall_) = now;
    return;
  }
  if (!level) {
    if (rd_edge_in_frame_ && now - rd_rise_ < rd_min_) timing("rd-high", now - rd_rise_, rd_min_);
    rd_fall_ = now;
    send_bit();
  } else {
    if (now - rd_fall_ < rd_min_) timing("rd-low", now - rd_fall_, rd_min_);
    rd_rise_ = now;
  }
  rd_edge_in_frame_ = true;
}

void Ht1621::take_bit(bool bit) {
  switch (phase_) {
    case Phase::Id:
      shift_ = (shift_ << 1) | bit;
      if (++nbits_ < 3) return;
      if (shift_ == 0b100) {
        phase_ = Phase::Command;
      } else if (shift_ == 0b101 || shift_ == 0b110) {
        phase_ = Phase::Address;
        op_ = shift_ == 0b101 ? Op::Write : Op::Read;
      } else {
        protocol("mode", shift_);
        phase_ = Phase::Ignore;
      }
      shift_ = nbits_ = 0;
      return;
    case Phase::Command:
      shift_ = (shift_ << 1) | bit;
      if (++nbits_ < 9) return;
      command(shift_ >> 1);  // C0 is free
      shift_ = nbits_ = 0;
      return;
    case Phase::Address:
      shift_ = (shift_ << 1) | bit;
      if (++nbits_ < 6) return;
      if (shift_ >= kCells) protocol("address", shift_);
      addr_ = start_addr_ = shift_ & (kCells - 1);
      phase_ = Phase::Data;
      shift_ = nbits_ = cell_bits_ = rd_bits_ = 0;
      return;
    case Phase::Data:
      if (op_ == Op::Read) {
        protocol("wr-in-read", cell_bits_);
        return;
      }
      shift_ |= static_cast<unsigned>(bit) << cell_bits_;  // D0 first
      if (++cell_bits_ < 4) return;
      ram_[addr_] = static_cast<u8>(shift_);
      addr_ = (addr_ + 1) & (kCells - 1);
      ++cells_written_;
      shift_ = cell_bits_ = rd_bits_ = 0;
      return;
    case Phase::Idle:
    case Phase::Ignore:
      return;
  }
}

void Ht1621::command(unsigned code) {
  const char* what = command_name(code);
  if (code == 0x00) {
    if (!ext_clock_) sys_on_ = lcd_on_ = false;  // oscillator and bias generator off
  } else if (code == 0x01) {
    sys_on_ = true;
  } else if (code == 0x02) {
    lcd_on_ = false;
  } else if (code == 0x03) {
    lcd_on_ = true;
  } else if (code >= 0x14 && code <= 0x1F) {
    ext_clock_ = code >= 0x1C;
  } else if ((code & 0xF0) == 0x20) {
    unsigned ab = (code >> 2) & 3;
    if (ab == 3)
      protocol("bias", code);  // no such common setting
    else
      commons_ = 2 + ab;
    third_bias_ = code & 1;
  }
  Event e(ctx_->sched.now(), "ht1621");
  e.add("device", name()).add("what", "command").add("code", code).add("name", what);
  if ((code & 0xF0) == 0x20) e.add("commons", commons_).add("bias", third_bias_ ? "1/3" : "1/2");
  note(e);
  show();
}

void Ht1621::send_bit() {
  bool sending = phase_ == Phase::Data &&
                 (op_ == Op::Read || (op_ == Op::Write && cell_bits_ == 0 && rd_bits_ < 4));
  if (!sending) {
    protocol("rd-unexpected", rd_bits_);
    return;
  }
  bool bit = (ram_[addr_] >> rd_bits_) & 1;
  data_net_->drive(data_slot_, bit ? Drive::High : Drive::Low);
  driving_ = true;
  if (++rd_bits_ == 4 && op_ == Op::Read) {
    addr_ = (addr_ + 1) & (kCells - 1);
    ++cells_read_;
    rd_bits_ = 0;
  }
}

void Ht1621::release_data() {
  if (!driving_) return;
  driving_ = false;
  data_net_->drive(data_slot_, Drive::None);
}

void Ht1621::end_frame() {
  switch (phase_) {
    case Phase::Id:
      if (nbits_) protocol("mode-cut", nbits_);
      break;
    case Phase::Command:
      if (nbits_) protocol("command-cut", nbits_);
      break;
    case Phase::Address:
      protocol("address-cut", nbits_);
      break;
    case Phase::Data:
      if (cell_bits_) protocol("cell-cut", cell_bits_);
      break;
    default:
      break;
  }
  if (cells_written_)
    note(Event(ctx_->sched.now(), "ht1621")
             .add("device", name())
             .add("what", "write")
             .add("addr", start_addr_)
             .add("cells", cells_written_));
  if (cells_read_)
    note(Event(ctx_->sched.now(), "ht1621")
             .add("device", name())
             .add("what", "read")
             .add("addr", start_addr_)
             .add("cells", cells_read_));
  release_data();
  phase_ = Phase::Idle;
  op_ = Op::None;
  shift_ = nbits_ = cell_bits_ = rd_bits_ = 0;
  cells_written_ = cells_read_ = 0;
  show();
}

std::vector<u8> Ht1621::codes() const {
  std::vector<u8> out(kPositions, 0);
  if (!(sys_on_ && lcd_on_)) return out;
  const u8 mask = static_cast<u8>((1u << commons_) - 1);
  for (int k = 0; k < kPositions; ++k) {
    u8 hi = ram_[8 + 2 * k] & mask, lo = ram_[9 + 2 * k] & mask;
    u8 code = 0;
    for (int b = 0; b < 4; ++b) {
      if ((hi >> b) & 1) code |= static_cast<u8>(0x80 >> b);  // D0..D3 -> bits 7..4
      if ((lo >> b) & 1) code |= static_cast<u8>(0x08 >> b);  // D0..D3 -> bits 3..0
    }
    out[k] = code;
  }
  return out;
}

void Ht1621::show() {
  std::vector<u8> now = codes();
  if (now == seen_) return;
  seen_ = now;
  std::vector<int> ints(now.begin(), now.end());
  ctx_->events.emit(Event(ctx_->sched.now(), "lcd").add("device", name()).add("text", glass_text(now)).add("codes", ints));
}

}  // namespace vb
