#include "sim/devices/eeprom24lc64.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "sim/core/event_types.h"

namespace vb {

namespace {
const RegisterEvent kDiscarded{{"eeprom-write-discarded", "the 24LC64 EEPROM", "a write the part discards",
                                {{"reason", FieldKind::String, "why"}}}};
const RegisterEvent kBusy{{"eeprom-busy", "the 24LC64 EEPROM", "addressed during a write cycle (no acknowledge)", {}}};
const RegisterEvent kProtected{{"eeprom-write-protected", "the 24LC64 EEPROM", "a write while WP is high (no cycle)",
                                {{"addr", FieldKind::Int, "the first address"}, {"count", FieldKind::Int, "bytes sent"}}}};
const RegisterEvent kWrite{{"eeprom-write", "the 24LC64 EEPROM", "a write cycle done",
                            {{"addr", FieldKind::Int, "the first address"}, {"bytes", FieldKind::IntList, "the bytes written"}}}};
}  // namespace

I2cTiming Eeprom24lc64::part_timing() {
  // 24LC64 at VCC 2.5-5.5 V (400 kHz): tHIGH 600 ns, tLOW 1300 ns,
  // tHD:STA / tSU:STA 600 ns, tSU:DAT 100 ns, tHD:DAT 0, tSU:STO 600 ns,
  // tBUF 1300 ns, inputs suppress spikes up to 50 ns.
  return I2cTiming{.t_buf = ns(1300), .t_hd_sta = ns(600), .t_su_sta = ns(600), .t_low = ns(1300),
                   .t_high = ns(600), .t_su_dat = ns(100), .t_hd_dat = 0, .t_su_sto = ns(600),
                   .t_sp = ns(50)};
}

Eeprom24lc64::Eeprom24lc64(std::string name, std::string scl_pin, std::string sda_pin)
    : Device(name),
      scl_pin_(std::move(scl_pin)),
      sda_pin_(std::move(sda_pin)),
      engine_(*this, I2cEngine::Config{name, part_timing()}) {
  mem_.fill(0xFF);
}

std::vector<DeviceParam> Eeprom24lc64::params() const {
  char ms[32];
  std::snprintf(ms, sizeof ms, "%g", write_ms_);
  return {
      {"present", present_ ? "1" : "0", "0 = no EEPROM on the bus (nothing acknowledges)"},
      {"wp", wp_ ? "1" : "0", "write-protect pin: 1 = writes acknowledged but not stored"},
      {"write_ms", ms, "internal write cycle in ms (data sheet: at most 5)"},
      {"file", file_, "8192-byte contents file, created erased if missing, written after each write cycle"},
      {"stuck", stuck_, "fault: none, sda or scl (held low for the whole run)"},
  };
}

void Eeprom24lc64::set_param(const std::string& param, const std::string& value) {
  const std::string what = name() + "." + param;
  if (param == "present") {
    if (ctx_) throw UsageError(what + ": can only be set before the run");
    present_ = parse_bool(what, value);
  } else if (param == "wp") {
    wp_ = parse_bool(what, value);
  } else if (param == "write_ms") {
    double v = parse_double(what, value);
    if (!(v > 0) || v > 10000) throw UsageError(what + ": a time in ms above 0 and at most 10000: '" + value + "'");
    write_ms_ = v;
  } else if (param == "file") {
    if (ctx_) throw UsageError(what + ": can only be set before the run");
    if (value.empty()) throw UsageError(what + ": needs a path");
    file_ = value;
    load_file();
  } else if (param == "stuck") {
    if (ctx_) throw UsageError(what + ": can only be set before the run");
    if (value != "none" && value != "sda" && value != "scl")
      throw UsageError(what + ": none, sda or scl: '" + value + "'");
    stuck_ = value;
  } else {
    Device::set_param(param, value);
  }
}

void Eeprom24lc64::attach(DeviceContext& ctx) {
  ctx_ = &ctx;
  if (!file_.empty()) save_file();  // created erased if it was missing
  if (stuck_ != "none") {
    Net& n = ctx.net(stuck_ == "sda" ? sda_pin_ : scl_pin_);
    n.drive(n.add_driver(name() + " stuck"), Drive::Low);
    return;
  }
  if (present_) engine_.attach(ctx.sched, ctx.events, ctx.net(scl_pin_), ctx.net(sda_pin_));
}

bool Eeprom24lc64::busy() const { return ctx_ && ctx_->sched.now() < busy_until_; }

// ------------------------------------------------------------ the bus

void Eeprom24lc64::discard(const char* reason) {
  if (mode_ == Mode::Write && data_count_ > 0)
    ctx_->events.emit(Event(ctx_->sched.now(), "eeprom-write-discarded").add("reason", reason));
  data_count_ = 0;
}

void Eeprom24lc64::on_start(bool repeated) {
  // Bytes of a write only go in at a stop; a start before it drops them
  // (a repeated start after the two address bytes alone is a random read).
  if (repeated) discard("repeated start");
  mode_ = Mode::None;
}

bool Eeprom24lc64::on_address(u8 addr7, bool read) {
  if (addr7 != kAddress) return false;
  if (busy()) {
    ctx_->events.emit(Event(ctx_->sched.now(), "eeprom-busy"));
    return false;
  }
  mode_ = read ? Mode::Read : Mode::Write;
  received_ = 0;
  data_count_ = 0;
  return true;
}

bool Eeprom24lc64::on_write(u8 byte) {
  if (mode_ != Mode::Write) return false;
  if (received_ == 0) {
    addr_high_ = byte & 0x1F;  // A15..A13 are not used
  } else if (received_ == 1) {
    counter_ = (unsigned{addr_high_} << 8) | byte;
    page_base_ = counter_ & ~(kPage - 1);
    first_ = pos_ = counter_ & (kPage - 1);
  } else {
    page_[pos_] = byte;
    pos_ = (pos_ + 1) % kPage;
    ++data_count_;
  }
  ++received_;
  return true;
}

u8 Eeprom24lc64::on_read() {
  const u8 b = mem_[counter_];
  counter_ = (counter_ + 1) % kSize;
  return b;
}

void Eeprom24lc64::on_stop() {
  if (mode_ == Mode::Write && data_count_ > 0) {
    if (engine_.mid_byte()) {
      discard("stop inside a byte");
    } else if (wp_) {
      ctx_->events.emit(Event(ctx_->sched.now(), "eeprom-write-protected")
                            .add("addr", page_base_ | first_)
                            .add("count", data_count_));
    } else {
      begin_write_cycle();
    }
  }
  mode_ = Mode::None;
  data_count_ = 0;
}

// ------------------------------------------------------------ the write cycle

void Eeprom24lc64::begin_write_cycle() {
  // More than a page wraps round and keeps the last 32 bytes sent.
  cycle_count_ = data_count_ < kPage ? data_count_ : kPage;
  cycle_first_ = data_count_ < kPage ? first_ : pos_;
  cycle_base_ = page_base_;
  cycle_page_ = page_;
  counter_ = page_base_ | pos_;
  const Time t = static_cast<Time>(std::llround(write_ms_ * 1e9));
  busy_until_ = ctx_->sched.now() + t;
  cycle_ = ctx_->sched.at(busy_until_, [this] { end_write_cycle(); });
}

void Eeprom24lc64::end_write_cycle() {
  cycle_ = 0;
  std::vector<int> bytes;
  for (unsigned i = 0; i < cycle_count_; ++i) {
    const unsigned p = (cycle_first_ + i) % kPage;
    mem_[cycle_base_ | p] = cycle_page_[p];
    bytes.push_back(cycle_page_[p]);
  }
  if (!file_.empty()) save_file();
  ctx_->events.emit(
      Event(ctx_->sched.now(), "eeprom-write").add("addr", cycle_base_ | cycle_first_).add("bytes", bytes));
}

// ------------------------------------------------------------ the file

void Eeprom24lc64::load_file() {
  std::ifstream f(file_, std::ios::binary);
  if (!f) {
    mem_.fill(0xFF);  // a new part: erased
    return;
  }
  std::vector<char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (data.size() != kSize)
    throw UsageError(name() + ".file: " + file_ + " holds " + std::to_string(data.size()) +
                     " bytes, not the 8192 of a 24LC64");
  for (unsigned i = 0; i < kSize; ++i) mem_[i] = static_cast<u8>(data[i]);
}

void Eeprom24lc64::save_file() const {
  std::ofstream f(file_, std::ios::binary | std::ios::trunc);
  if (f) f.write(reinterpret_cast<const char*>(mem_.data()), kSize);
  if (!f) throw SimError(name() + ".file: cannot write " + file_);
}

}  // namespace vb
