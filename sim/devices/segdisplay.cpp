#include "sim/devices/segdisplay.h"

#include <algorithm>
#include <cstdio>

#include "sim/core/event_types.h"

namespace vb {

namespace {
const RegisterEvent kDisplayEvent{{"display", "the seven-segment display", "each change of what a person sees",
                                   {{"text", FieldKind::String, "six glyphs, each optionally followed by '.'"},
                                    {"codes", FieldKind::IntList, "the six segment codes, leftmost first (active low, bit 0 = a .. bit 7 = dp)"}}}};
}  // namespace

char seg_glyph(u8 code) {
  struct Glyph {
    u8 code;
    char c;
  };
  // Active-low codes with the decimal point dark.
  static constexpr Glyph kGlyphs[] = {
      {0xC0, '0'}, {0xF9, '1'}, {0xA4, '2'}, {0xB0, '3'}, {0x99, '4'}, {0x92, '5'},
      {0x82, '6'}, {0xF8, '7'}, {0x80, '8'}, {0x90, '9'}, {0x88, 'A'}, {0x83, 'b'},
      {0xC6, 'C'}, {0xA1, 'd'}, {0x86, 'E'}, {0x8E, 'F'}, {0xBF, '-'}, {0x87, 't'},
      {0x8C, 'P'}, {0xFF, ' '},
  };
  u8 c = code | 0x80;
  for (const Glyph& g : kGlyphs)
    if (g.code == c) return g.c;
  return '?';
}

std::string seg_text(const std::vector<u8>& codes) {
  std::string s;
  for (u8 c : codes) {
    s += seg_glyph(c);
    if (!(c & 0x80)) s += '.';
  }
  return s;
}

SevenSegDisplay::SevenSegDisplay(std::string name, Pins pins)
    : Device(std::move(name)), pins_(std::move(pins)), seen_(kDigits, 0xFF), candidate_(seen_) {}

std::vector<DeviceParam> SevenSegDisplay::params() const {
  char thr[32], flo[32];
  std::snprintf(thr, sizeof thr, "%g", threshold_);
  std::snprintf(flo, sizeof flo, "%g", floor_);
  return {
      {"window", std::to_string(window_ / us(1)) + "us",
       "persistence window of the eye (whole ms; set before the run)"},
      {"settle", std::to_string(settle_ / us(1)) + "us",
       "how long a new picture must hold before it is seen (whole ms; set before the run)"},
      {"threshold", thr, "a segment shows when lit at least this fraction of the brightest one's on-time"},
      {"floor", flo, "... and at least this fraction of the window"},
      {"text", "\"" + text() + "\"", "what a person reads now (read only)"},
  };
}

void SevenSegDisplay::set_param(const std::string& param, const std::string& value) {
  const std::string what = name() + "." + param;
  if (param == "text") throw UsageError(what + " is read only");
  if (param != "window" && param != "settle" && param != "threshold" && param != "floor")
    throw UsageError("device " + name() + " has no parameter " + param);
  if (attached_) throw UsageError(what + " can only be set before the run starts");
  if (param == "window" || param == "settle") {
    Time w = parse_duration(what, value);
    Time lo = param == "window" ? step_ : 0;
    if (w < lo || w % step_ || w > sec(1))
      throw UsageError(what + ": must be whole milliseconds up to 1s: '" + value + "'");
    (param == "window" ? window_ : settle_) = w;
  } else {
    double v = parse_double(what, value);
    if (v < 0 || v > 1) throw UsageError(what + ": must be between 0 and 1: '" + value + "'");
    (param == "threshold" ? threshold_ : floor_) = v;
  }
}

void SevenSegDisplay::attach(DeviceContext& ctx) {
  attached_ = true;
  sched_ = &ctx.sched;
  events_ = &ctx.events;
  history_.assign(window_ / step_, acc_);
  last_ = sched_->now();
  auto hook = [&](const std::string& pin, bool is_select, int index) {
    Net& n = ctx.net(pin);
    // An undriven line reads inactive: nothing sinks the segment current.
    n.drive(n.add_driver(name() + " " + pin), Drive::PullUp);
    n.watch([this, is_select, index](bool level) { line_changed(is_select, index, level); });
    if (!n.level()) (is_select ? sel_low_ : seg_low_) |= u8(1u << index);
  };
  for (int s = 0; s < kSegments; ++s) hook(pins_.segments[s], false, s);
  for (int d = 0; d < kDigits; ++d) hook(pins_.selects[d], true, d);
  if (sel_low_ && seg_low_) wake();
}

void SevenSegDisplay::accumulate() {
  Time now = sched_->now();
  Time dt = now - last_;
  last_ = now;
  if (!dt || !sel_low_ || !seg_low_) return;
  for (int d = 0; d < kDigits; ++d) {
    if (!(sel_low_ & (1u << d))) continue;
    for (int s = 0; s < kSegments; ++s)
      if (seg_low_ & (1u << s)) acc_[d * kSegments + s] += dt;
  }
}

void SevenSegDisplay::line_changed(bool is_select, int index, bool level) {
  accumulate();
  u8& mask = is_select ? sel_low_ : seg_low_;
  if (level)
    mask &= u8(~(1u << index));
  else
    mask |= u8(1u << index);
  if (!running_ && sel_low_ && seg_low_) wake();
}

void SevenSegDisplay::wake() {
  // Nothing was lit while idle: every snapshot of the window equals now.
  accumulate();
  std::fill(history_.begin(), history_.end(), acc_);
  head_ = 0;
  running_ = true;
  woke_ = sched_->now();
  schedule_next();
}

void SevenSegDisplay::schedule_next() {
  Time next = (sched_->now() / step_ + 1) * step_;
  sched_->at(next, [this] { evaluate(); });
}

void SevenSegDisplay::evaluate() {
  accumulate();
  std::array<Time, kDigits * kSegments> on{};
  const auto& old = history_[head_];
  Time brightest = 0;
  for (size_t i = 0; i < on.size(); ++i) {
    on[i] = acc_[i] - old[i];
    brightest = std::max(brightest, on[i]);
  }
  history_[head_] = acc_;
  head_ = (head_ + 1) % history_.size();

  const double floor_ps = floor_ * static_cast<double>(window_);
  const double rel_ps = threshold_ * static_cast<double>(brightest);
  // On the stack: this runs every step while anything is lit.
  std::array<u8, kDigits> codes;
  codes.fill(0xFF);
  for (int d = 0; d < kDigits; ++d)
    for (int s = 0; s < kSegments; ++s) {
      double t = static_cast<double>(on[d * kSegments + s]);
      if (t > 0 && t >= floor_ps && t >= rel_ps) codes[d] &= u8(~(1u << s));
    }
  if (!std::equal(codes.begin(), codes.end(), candidate_.begin(), candidate_.end())) {
    candidate_.assign(codes.begin(), codes.end());
    candidate_since_ = sched_->now();
  }
  Time now = sched_->now();
  if (!std::equal(codes.begin(), codes.end(), seen_.begin(), seen_.end()) && now - candidate_since_ >= settle_ &&
      now - woke_ >= window_) {
    seen_.assign(codes.begin(), codes.end());
    std::vector<int> ints(codes.begin(), codes.end());
    events_->emit(Event(sched_->now(), "display").add("text", text()).add("codes", ints));
  }
  // Idle once nothing is lit and nothing in the window can still show.
  bool dark = !(sel_low_ && seg_low_) && static_cast<double>(brightest) < floor_ps &&
              std::all_of(seen_.begin(), seen_.end(), [](u8 c) { return c == 0xFF; }) && candidate_ == seen_;
  if (dark)
    running_ = false;
  else
    schedule_next();
}

}  // namespace vb
