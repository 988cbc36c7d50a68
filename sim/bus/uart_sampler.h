// The receive side of an asynchronous serial line, as a UART samples it:
// shared by the chip's UART model and the host terminal.
//
// A falling edge (start bit) is detected on the next tick of the receiver's
// own clock (16 or 4 ticks per bit). While a character arrives the line's
// changes are only logged; each bit is then read from the log: with 16 ticks
// per bit, the majority of the samples at ticks 7, 8 and 9 of the bit; with
// 4, the one sample at tick 2. So an idle line costs nothing and a frame
// costs two scheduled events (the start-bit check and the last sample).
#pragma once
#include <utility>
#include <vector>

#include "sim/core/types.h"

namespace vb {

class UartSampler {
 public:
  // A character begins: the falling edge at `now`, detected at `detect` (a
  // tick of the receiver's clock), `tick` long, `ticks_per_bit` 16 or 4.
  void start(Time now, Time detect, Time tick, unsigned ticks_per_bit) {
    busy_ = true;
    detect_ = detect;
    tick_ = tick;
    per_bit_ = ticks_per_bit;
    log_.clear();
    log_.emplace_back(now, false);
  }
  // A change of the line while a character arrives.
  void edge(Time now, bool level) { log_.emplace_back(now, level); }
  // Back to idle (a false start, a finished or aborted character).
  void stop() {
    busy_ = false;
    log_.clear();
  }
  bool busy() const { return busy_; }

  // The level the receiver reads for bit `n` of the frame (0 = start bit).
  bool bit(unsigned n) const { return (bits(n + 1) >> n) & 1; }
  // Bits 0 .. n-1 of the frame (bit i of the result is bit i), read in one
  // pass over the log: the samples come in time order. n <= 32.
  u32 bits(unsigned n) const {
    const Time bt = bit_time();
    const unsigned count = samples();
    u32 out = 0;
    size_t k = 0;
    bool level = true;
    for (unsigned i = 0; i < n; ++i) {
      Time base = detect_ + i * bt + first_sample() * tick_;
      unsigned ones = 0;
      for (unsigned s = 0; s < count; ++s) {
        Time t = base + s * tick_;
        while (k < log_.size() && log_[k].first <= t) level = log_[k++].second;
        ones += level;
      }
      if (2 * ones > count) out |= 1u << i;
    }
    return out;
  }
  // When the last sample of bit `n` is taken.
  Time last_sample(unsigned n) const { return detect_ + n * bit_time() + (first_sample() + samples() - 1) * tick_; }
  Time bit_time() const { return tick_ * per_bit_; }

 private:
  // A bit's samples: with 16 ticks per bit ticks 7, 8 and 9 (the
  // majority counts), with 4 tick 2.
  unsigned first_sample() const { return per_bit_ == 4 ? 2 : 7; }
  unsigned samples() const { return per_bit_ == 4 ? 1 : 3; }

  bool busy_ = false;
  Time detect_ = 0, tick_ = 1;
  unsigned per_bit_ = 16;
  std::vector<std::pair<Time, bool>> log_;
};

}  // namespace vb
