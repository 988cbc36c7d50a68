#include "sim/devices/ds18b20.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/core/event_types.h"

namespace vb {

namespace {
const RegisterEvent kOnewire{{"onewire", "the DS18B20", "a reset seen, a ROM or function command, a conversion done",
                              {{"what", FieldKind::String, "what happened", {"reset", "rom", "function", "convert-done"}},
                               {"cmd", FieldKind::Int, "the command byte (rom, function)"},
                               {"raw", FieldKind::Int, "the converted reading, 1/16 degree (convert-done)"}}}};
}  // namespace

namespace {

std::string dur_text(Time t) {
  char buf[32];
  if (t % ms(1) == 0)
    std::snprintf(buf, sizeof buf, "%llums", static_cast<unsigned long long>(t / ms(1)));
  else if (t % us(1) == 0)
    std::snprintf(buf, sizeof buf, "%lluus", static_cast<unsigned long long>(t / us(1)));
  else
    std::snprintf(buf, sizeof buf, "%lluns", static_cast<unsigned long long>(t / ns(1)));
  return buf;
}

Time duration_in(const std::string& what, const std::string& text, Time lo, Time hi) {
  Time t = parse_duration(what, text);
  if (t < lo || t > hi)
    throw UsageError(what + ": '" + text + "' is outside the data sheet's range " + dur_text(lo) + ".." + dur_text(hi));
  return t;
}

constexpr u8 kPowerUp[8] = {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10};

}  // namespace

u8 Ds18b20::crc8(const u8* data, size_t n) {
  u8 crc = 0;
  for (size_t i = 0; i < n; ++i) {
    u8 b = data[i];
    for (int k = 0; k < 8; ++k) {
      bool mix = (crc ^ b) & 1;
      crc >>= 1;
      if (mix) crc ^= 0x8C;
      b >>= 1;
    }
  }
  return crc;
}

u16 Ds18b20::encode(double celsius, unsigned resolution_bits) {
  if (celsius < -55) celsius = -55;
  if (celsius > 125) celsius = 125;
  int step = 1 << (12 - resolution_bits);  // in 1/16 degC
  long long q = std::llround(celsius * 16.0 / step) * step;
  return static_cast<u16>(static_cast<i32>(q) & 0xFFFF);
}

Ds18b20::Ds18b20(std::string pin, bool board_pullup)
    : Device("ds18b20"), pin_(std::move(pin)), board_pullup_(board_pullup) {
  for (int i = 0; i < 8; ++i) sp_[i] = kPowerUp[i];
  eeprom_ = {sp_[2], sp_[3], sp_[4]};
}

std::vector<DeviceParam> Ds18b20::params() const {
  char t[32], ser[32], err[32];
  std::snprintf(t, sizeof t, "%g", temp_c_);
  std::snprintf(ser, sizeof ser, "%012llX", static_cast<unsigned long long>(serial_));
  if (err_every_)
    std::snprintf(err, sizeof err, "%lld", err_every_);
  else
    std::snprintf(err, sizeof err, "%g", err_prob_);
  return {
      {"temp_c", t, "temperature the sensor measures, -55..125 (quantised to its resolution)"},
      {"present", link_.present() ? "1" : "0", "0 = no sensor on the bus (the pull-up stays)"},
      {"read0_hold", dur_text(link_.timing().read0_hold), "how long a 0 is held in a read slot (15us worst case .. 60us)"},
      {"write_sample", dur_text(link_.timing().write_sample), "when the sensor samples a write slot after its falling edge (15us..60us)"},
      {"presence_wait", dur_text(link_.timing().presence_wait), "tPDHIGH: wait before the presence pulse (15us..60us)"},
      {"presence_low", dur_text(link_.timing().presence_low), "tPDLOW: presence pulse length (60us..240us)"},
      {"conv_time", dur_text(conv_time_12_), "longest 12-bit conversion (halved per bit of lower resolution)"},
      {"conv_min", dur_text(conv_min_12_),
       "shortest 12-bit conversion; each conversion takes a time drawn from conv_min..conv_time (seeded)"},
      {"bit_errors", err, "read bits flipped: N = every Nth, 0<p<1 = each with probability p, 0 = none"},
      {"serial", ser, "48-bit serial number of the ROM code (hex)"},
  };
}

void Ds18b20::set_param(const std::string& param, const std::string& value) {
  std::string what = "ds18b20." + param;
  if (param == "temp_c") {
    double v = parse_double(what, value);
    if (v < -55 || v > 125) throw UsageError(what + ": '" + value + "' is outside the sensor's range -55..125");
    temp_c_ = v;
  } else if (param == "present") {
    link_.set_present(parse_bool(what, value));
  } else if (param == "read0_hold") {
    link_.timing().read0_hold = duration_in(what, value, us(15), us(60));
  } else if (param == "write_sample") {
    link_.timing().write_sample = duration_in(what, value, us(15), us(60));
  } else if (param == "presence_wait") {
    link_.timing().presence_wait = duration_in(what, value, us(15), us(60));
  } else if (param == "presence_low") {
    link_.timing().presence_low = duration_in(what, value, us(60), us(240));
  } else if (param == "conv_time") {
    conv_time_12_ = duration_in(what, value, us(1), sec(10));
  } else if (param == "conv_min") {
    conv_min_12_ = duration_in(what, value, us(1), sec(10));
  } else if (param == "bit_errors") {
    // Every Nth bit for N up to 10^12 (bits flip rarer than that are
    // never seen in a run), or a probability.
    double v = parse_double_in(what, value, 0, 1e12);
    if (v > 0 && v < 1) {
      err_prob_ = v;
      err_every_ = 0;
    } else if (v == std::floor(v)) {
      err_every_ = static_cast<long long>(v);
      err_prob_ = 0;
    } else {
      throw UsageError(what + ": use a whole N (every Nth bit) or a probability 0<p<1: '" + value + "'");
    }
  } else if (param == "serial") {
    char* end = nullptr;
    unsigned long long s = std::strtoull(value.c_str(), &end, 16);
    if (value.empty() || *end || s >> 48) throw UsageError(what + ": not a 48-bit hex number: '" + value + "'");
    serial_ = s;
  } else {
    Device::set_param(param, value);
  }
}

void Ds18b20::attach(DeviceContext& ctx) {
  ctx_ = &ctx;
  Net& net = ctx.net(pin_);
  if (board_pullup_) net.drive(net.add_driver(pin_ + " pull-up"), Drive::PullUp);
  link_.attach(ctx, net);
}

std::array<u8, 9> Ds18b20::scratchpad() const {
  std::array<u8, 9> s{};
  for (int i = 0; i < 8; ++i) s[i] = sp_[i];
  s[8] = crc8(sp_.data(), 8);
  return s;
}

std::array<u8, 8> Ds18b20::rom() const {
  std::array<u8, 8> r{};
  r[0] = 0x28;
  for (int i = 0; i < 6; ++i) r[1 + i] = static_cast<u8>(serial_ >> (8 * i));
  r[7] = crc8(r.data(), 7);
  return r;
}

bool Ds18b20::converting() const { return conv_event_ != 0; }

unsigned Ds18b20::resolution() const { return 9 + ((sp_[4] >> 5) & 3); }

Time Ds18b20::next_conv_time() {
  // Real parts finish well inside the data sheet's maximum and not always
  // in the same time; the draw (from the board's seeded generator) also
  // moves the master's later slots against its own interrupts from run to run.
  Time lo = std::min(conv_min_12_, conv_time_12_), hi = conv_time_12_;
  Time t = lo + (hi > lo ? ctx_->rng() % (hi - lo + 1) : 0);
  return t >> (12 - resolution());
}

bool Ds18b20::alarm() const {
  int t = static_cast<int16_t>(sp_[0] | (sp_[1] << 8)) >> 4;  // whole degrees, bits 11:4
  return t >= static_cast<int8_t>(sp_[2]) || t <= static_cast<int8_t>(sp_[3]);
}

void Ds18b20::note(const char* what, int cmd) {
  Event e(ctx_->sched.now(), "onewire");
  e.add("what", what);
  if (cmd >= 0) e.add("cmd", cmd);
  ctx_->events.emit(e);
}

bool Ds18b20::wants_read() const {
  switch (mode_) {
    case Mode::ReadRom:
    case Mode::ReadScratch:
    case Mode::Status: return true;
    case Mode::SearchRom: return search_step_ < 2;
    default: return false;
  }
}

void Ds18b20::bus_reset() {
  mode_ = Mode::RomCmd;
  bits_ = 0;
  nbits_ = 0;
  out_index_ = 0;
  search_step_ = 0;
  note("reset", -1);
}

// ------------------------------------------------------------------ protocol

bool Ds18b20::read_bit() {
  bool b = true;
  switch (mode_) {
    case Mode::ReadRom: {
      auto r = rom();
      b = (r[out_index_ / 8] >> (out_index_ % 8)) & 1;
      if (++out_index_ == 64) {
        mode_ = Mode::FuncCmd;
        bits_ = 0;
        nbits_ = 0;
      }
      break;
    }
    case Mode::ReadScratch:
      if (out_index_ < 72) {
        auto s = scratchpad();
        b = (s[out_index_ / 8] >> (out_index_ % 8)) & 1;
      }  // past byte 8 the sensor leaves the line alone: 1s
      ++out_index_;
      break;
    case Mode::Status:
      switch (status_cmd_) {
        case 0x44: b = !converting(); break;
        case 0x48: b = ctx_->sched.now() >= busy_end_; break;
        default: b = true; break;  // recall done; externally powered
      }
      break;
    case Mode::SearchRom: {
      auto r = rom();
      bool own = (r[nbits_ / 8] >> (nbits_ % 8)) & 1;
      b = search_step_ == 0 ? own : !own;
      ++search_step_;
      break;
    }
    default: break;
  }
  ++read_bits_sent_;
  bool flip = false;
  if (err_every_ > 0)
    flip = read_bits_sent_ % err_every_ == 0;
  else if (err_prob_ > 0)
    flip = static_cast<double>(ctx_->rng() >> 11) * 0x1.0p-53 < err_prob_;
  return flip ? !b : b;
}

void Ds18b20::write_bit(bool bit) {
  switch (mode_) {
    case Mode::RomCmd:
    case Mode::FuncCmd:
    case Mode::WriteScratch:
    case Mode::MatchRom: break;
    case Mode::SearchRom: {
      if (search_step_ < 2) return;
      auto r = rom();
      bool own = (r[nbits_ / 8] >> (nbits_ % 8)) & 1;
      search_step_ = 0;
      if (bit != own) {
        mode_ = Mode::Idle;  // not the path the master chose
        return;
      }
      if (++nbits_ == 64) {
        mode_ = Mode::FuncCmd;
        bits_ = 0;
        nbits_ = 0;
      }
      return;
    }
    default: return;
  }
  if (bit) bits_ |= u64{1} << nbits_;
  ++nbits_;
  if (mode_ == Mode::MatchRom) {
    if (nbits_ < 64) return;
    auto r = rom();
    u64 own = 0;
    for (int i = 0; i < 8; ++i) own |= u64{r[i]} << (8 * i);
    mode_ = bits_ == own ? Mode::FuncCmd : Mode::Idle;
    bits_ = 0;
    nbits_ = 0;
    return;
  }
  if (mode_ == Mode::WriteScratch) {
    if (nbits_ % 8) return;
    u8 b = static_cast<u8>(bits_ >> (nbits_ - 8));
    unsigned idx = nbits_ / 8 - 1;
    if (idx == 0) sp_[2] = b;
    if (idx == 1) sp_[3] = b;
    if (idx == 2) {
      sp_[4] = static_cast<u8>((b & 0x60) | 0x1F);  // only R1, R0 are writable
      mode_ = Mode::Idle;
    }
    return;
  }
  if (nbits_ == 8) {
    u8 byte = static_cast<u8>(bits_);
    bits_ = 0;
    nbits_ = 0;
    got_byte(byte);
  }
}

void Ds18b20::got_byte(u8 byte) {
  if (mode_ == Mode::RomCmd) {
    note("rom", byte);
    switch (byte) {
      case 0x33: mode_ = Mode::ReadRom; out_index_ = 0; break;
      case 0x55: mode_ = Mode::MatchRom; break;
      case 0xCC: mode_ = Mode::FuncCmd; break;
      case 0xF0: mode_ = Mode::SearchRom; search_step_ = 0; break;
      case 0xEC: mode_ = alarm() ? Mode::SearchRom : Mode::Idle; search_step_ = 0; break;
      default: mode_ = Mode::Idle; break;
    }
    return;
  }
  note("function", byte);
  status_cmd_ = byte;
  switch (byte) {
    case 0x44: start_convert(); mode_ = Mode::Status; break;
    case 0xBE: mode_ = Mode::ReadScratch; out_index_ = 0; break;
    case 0x4E: mode_ = Mode::WriteScratch; break;
    case 0x48:
      eeprom_ = {sp_[2], sp_[3], sp_[4]};
      busy_end_ = ctx_->sched.now() + ms(10);
      mode_ = Mode::Status;
      break;
    case 0xB8:
      sp_[2] = eeprom_[0];
      sp_[3] = eeprom_[1];
      sp_[4] = eeprom_[2];
      mode_ = Mode::Status;
      break;
    case 0xB4: mode_ = Mode::Status; break;
    default: mode_ = Mode::Idle; break;
  }
}

void Ds18b20::start_convert() {
  if (conv_event_) ctx_->sched.cancel(conv_event_);
  conv_end_ = ctx_->sched.now() + next_conv_time();
  conv_event_ = ctx_->sched.at(conv_end_, [this] {
    conv_event_ = 0;
    u16 raw = encode(temp_c_, resolution());
    sp_[0] = static_cast<u8>(raw);
    sp_[1] = static_cast<u8>(raw >> 8);
    sp_[6] = static_cast<u8>(0x10 - (sp_[0] & 0x0F));  // as genuine parts do
    Event e(ctx_->sched.now(), "onewire");
    ctx_->events.emit(e.add("what", "convert-done").add("raw", unsigned(raw)));
  });
}

}  // namespace vb
