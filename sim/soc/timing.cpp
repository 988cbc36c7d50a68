#include "sim/soc/timing.h"

namespace vb {

namespace {
constexpr u32 kInvalid = ~0u;
}

void AccessTiming::reset() {
  set_checon(0x00000007);
  ram_ws_ = 1;
  changed();
  cycles_ = 0;
  tag_.fill(kInvalid);
  used_.fill(0);
  dtag_.fill(kInvalid);
  dnext_ = 0;
  use_clock_ = 0;
  cur_line_ = pf_line_ = kInvalid;
  pf_ready_ = 0;
}

void AccessTiming::set_checon(u32 v) {
  flash_cycles_ = 1 + (v & 7);
  unsigned prefen = (v >> 4) & 3;
  pf_cached_ = prefen & 1;
  pf_uncached_ = prefen & 2;
  static const unsigned lines[4] = {0, 1, 2, 4};
  data_lines_ = lines[(v >> 8) & 3];
  // A change of the configuration drops what the prefetch buffer holds.
  cur_line_ = pf_line_ = kInvalid;
  for (unsigned i = data_lines_; i < dtag_.size(); ++i) dtag_[i] = kInvalid;
  changed();
}

bool AccessTiming::cache_hit(u32 line) {
  for (unsigned i = 0; i < kCacheLines; ++i)
    if (tag_[i] == line) {
      used_[i] = ++use_clock_;
      return true;
    }
  return false;
}

void AccessTiming::cache_fill(u32 line) {
  unsigned victim = 0;
  for (unsigned i = 1; i < kCacheLines; ++i)
    if (used_[i] < used_[victim]) victim = i;
  tag_[victim] = line;
  used_[victim] = ++use_clock_;
}

unsigned AccessTiming::fetch_slow(u32 paddr, bool cacheable) {
  u32 line = paddr >> 4;
  bool pf = cacheable ? pf_cached_ : pf_uncached_;
  if (cacheable && cache_hit(line)) return 1;
  unsigned c;
  if (line == cur_line_) {
    // Non-cacheable with prefetch on: the rest of the line comes from the
    // prefetch buffer (cacheable lines were found in the cache above).
    return 1;
  } else if (pf && line == pf_line_) {
    c = pf_ready_ > cycles_ ? static_cast<unsigned>(pf_ready_ - cycles_) + 1 : 1;
  } else {
    c = flash_cycles_;
  }
  if (cacheable) cache_fill(line);
  cur_line_ = line;
  if (pf) {
    // The next line is read while this one executes.
    pf_line_ = line + 1;
    pf_ready_ = cycles_ + c + flash_cycles_ - 1;
  } else {
    pf_line_ = kInvalid;
  }
  return c;
}

unsigned AccessTiming::data_flash(u32 paddr, bool cacheable) {
  u32 line = paddr >> 4;
  if (cacheable && data_lines_) {
    for (unsigned i = 0; i < data_lines_; ++i)
      if (dtag_[i] == line) return 0;
    dtag_[dnext_ % data_lines_] = line;
    ++dnext_;
  }
  return flash_cycles_ - 1;
}

}  // namespace vb
