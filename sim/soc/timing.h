// Instruction and data access timing: the prefetch cache module in front of
// the flash, the bus matrix RAM wait state, and the peripheral-bus cost of
// SFR accesses. docs/timing-model.md describes the model and its sources.
//
// The model keeps its own cycle count (the sum of the cycles it has handed
// out) to know when a predictive prefetch completes.
#pragma once
#include <array>
#include <functional>

#include "sim/core/types.h"
#include "sim/soc/memmap.h"

namespace vb {

class AccessTiming {
 public:
  static constexpr unsigned kCacheLines = 16;

  AccessTiming() { reset(); }
  // CHECON = 0x00000007, BMXCON.BMXWSDRM = 1, everything invalid.
  void reset();
  void set_checon(u32 checon);
  void set_ram_wait(bool on) {
    ram_ws_ = on ? 1 : 0;
    changed();
  }
  void set_pbdiv(unsigned div) {
    if (div == pbdiv_) return;
    pbdiv_ = div;
    changed();  // the fixed cost of SFR accesses
  }

  // Fixed costs for the CPU (CpuBus::fixed_fetch_cycles/fixed_data_cycles)
  // of a memory region starting at `base` (RAM or flash): what fetch() or
  // data() would return for every access there, or kNotFixed while the
  // answer depends on history. That is the case for cacheable flash (the
  // cache) and for everything while predictive prefetch is on for either
  // kind of access: the prefetch arithmetic runs on the model's own cycle
  // count, which only grows through fetch() and data(). With prefetch off
  // that count is never read (a later CHECON write drops the prefetch
  // state), so skipping the calls changes no result.
  static constexpr unsigned kNotFixed = ~0u;
  unsigned fixed_fetch(u32 base, bool cacheable) const {
    if (pf_cached_ || pf_uncached_) return kNotFixed;
    if (base < mm::kRamSize) return 1 + ram_ws_;
    return cacheable ? kNotFixed : flash_cycles_;
  }
  unsigned fixed_data(u32 base, bool cacheable, bool store) const {
    if (pf_cached_ || pf_uncached_) return kNotFixed;
    if (base < mm::kRamSize) return ram_ws_;
    if (store) return 0;
    return cacheable && data_lines_ ? kNotFixed : flash_cycles_ - 1;
  }
  // The same for an SFR load or store (what data() returns there).
  unsigned fixed_sfr() const { return pf_cached_ || pf_uncached_ ? kNotFixed : pbdiv_; }
  // Called whenever the fixed costs may have changed (CHECON, BMXCON, reset).
  void on_change(std::function<void()> fn) { on_change_ = std::move(fn); }

  unsigned fetch(u32 paddr, bool cacheable) {
    unsigned c;
    if (paddr < mm::kRamSize) {
      c = 1 + ram_ws_;
    } else if (!cacheable && !pf_uncached_) {
      // Bypass: every fetch is its own flash read of 1 + PFMWS cycles.
      c = flash_cycles_;
    } else {
      c = fetch_slow(paddr, cacheable);
    }
    cycles_ += c;
    return c;
  }

  unsigned data(u32 paddr, bool cacheable, bool store) {
    unsigned c;
    if (paddr < mm::kRamSize)
      c = ram_ws_;
    else if (paddr - 0x1F800000u < 0x100000u)
      c = pbdiv_;
    else
      c = store ? 0 : data_flash(paddr, cacheable);
    cycles_ += c;
    return c;
  }

  unsigned pfmws() const { return flash_cycles_ - 1; }
  u64 cycles() const { return cycles_; }

 private:
  void changed() {
    if (on_change_) on_change_();
  }
  unsigned fetch_slow(u32 paddr, bool cacheable);
  unsigned data_flash(u32 paddr, bool cacheable);
  bool cache_hit(u32 line);
  void cache_fill(u32 line);

  unsigned flash_cycles_ = 8;  // 1 + PFMWS
  unsigned ram_ws_ = 1;
  unsigned pbdiv_ = 1;
  bool pf_cached_ = false;     // PREFEN bit 0: predictive prefetch for cacheable fetches
  bool pf_uncached_ = false;   // PREFEN bit 1: ... for non-cacheable fetches
  unsigned data_lines_ = 0;    // DCSZ: lines that may hold cacheable flash data
  u64 cycles_ = 0;

  // Instruction lines (fully associative, least recently used replaced).
  std::array<u32, kCacheLines> tag_{};
  std::array<u64, kCacheLines> used_{};
  u64 use_clock_ = 0;
  // Data lines (DCSZ of them).
  std::array<u32, 4> dtag_{};
  unsigned dnext_ = 0;
  // The line held at the flash output / prefetch buffer and the predicted one.
  u32 cur_line_ = ~0u;
  u32 pf_line_ = ~0u;
  u64 pf_ready_ = 0;
  std::function<void()> on_change_;
};

}  // namespace vb
