// What the CPU sees of the rest of the chip.
//
// The CPU does its own address translation (the M4K's fixed mapping: KSEG0
// and KSEG1 to physical by masking, KUSEG per the FMT) and hands physical
// addresses to the bus. Plain memory (RAM, flash) is exposed as regions the
// CPU may access directly through host pointers; everything else (the SFR
// window) goes through io_load/io_store. Timing is asked of the bus per
// access so that the chip's wait-state model lives with the chip, not in the
// CPU (see docs/timing-model.md).
#pragma once
#include <cstddef>

#include "sim/core/types.h"

namespace vb {

struct MemRegion {
  u32 base = 0;        // physical address of the first byte
  u32 size = 0;        // bytes
  u8* host = nullptr;  // little-endian backing store
  bool writable = false;  // false: CPU stores raise a bus error
  bool executable = true;
};

// A device register the CPU may load and store itself, for word accesses at
// one address of it (the register, or one of its CLR/SET/INV aliases). The
// CPU applies a store as the bus would: the aliased operation on the stored
// value, limited to the writable bits, written-1 bits of w1c cleared; then
// it calls the model's write hook, if the register has behaviour. A load
// returns the read hook's value (or the stored one) within `mask`. Around a
// hook the CPU keeps time exact, as for any I/O access.
struct IoReg {
  enum Op : u8 { Write, Clr, Set, Inv };
  u32* value = nullptr;
  u32 mask = 0, writable = 0, w1c = 0;
  Op op = Write;
  bool load = false;   // word loads may take this path
  bool store = false;  // word stores may take this path
  // The same store (value and operation) repeated with nothing else at the
  // register in between leaves the model as the last one alone would (a
  // watchdog clear: only the time of the last one counts).
  bool repeatable = false;
  // Loads of the register (this address) between two scheduled events all
  // return the same value and have no effect: a loop that polls it may be
  // advanced by whole iterations up to the next event.
  bool stable = false;
  // Stores change the model through the register's value alone (no event,
  // nothing that depends on time), and a value with fewer bits set asks for
  // no more than one with more (an enable mask): stores that clear bits and
  // set them again leave the model as it was, and ask for nothing more in
  // between.
  bool restorable = false;
  void* model = nullptr;
  size_t index = 0;
  u32 (*read_hook)(void* model, size_t index, u32 stored) = nullptr;
  void (*write_hook)(void* model, size_t index, u32 old_value, u32 new_value, u32 written, Op op) = nullptr;
  // For a stable register with a read hook: what a load would return now,
  // without its effect; false when a load now would have one.
  bool (*quiet_read)(void* model, size_t index, u32 stored, u32& value) = nullptr;
  unsigned load_cost = ~0u, store_cost = ~0u;  // fixed data cycles, ~0u: ask data_cycles
};

class CpuBus {
 public:
  virtual ~CpuBus() = default;

  // The memory region containing paddr, or nullptr (SFRs, unmapped).
  // The CPU may cache the result: regions never move or change size.
  virtual const MemRegion* region(u32 paddr) = 0;

  // Non-memory accesses (size 1, 2 or 4, naturally aligned). Return false
  // for a bus error (nothing at that address); the CPU then raises DBE.
  virtual bool io_load(u32 paddr, unsigned size, u32& value) = 0;
  virtual bool io_store(u32 paddr, unsigned size, u32 value) = 0;

  // SYSCLK cycles an instruction fetch of the word at paddr takes, given
  // whether the access is cacheable (KSEG0 with Config.K0 = 3). 1 means no
  // stall. Called once per executed instruction unless the region's cost is
  // fixed (below).
  virtual unsigned fetch_cycles(u32 paddr, bool cacheable) = 0;
  // Extra SYSCLK cycles a data load/store at paddr stalls the pipeline.
  virtual unsigned data_cycles(u32 paddr, bool cacheable, bool store) = 0;

  // Fixed costs. Where every access of one kind to region r costs the same
  // and asking has no effect on the bus (no state such as a cache or a
  // prefetch buffer moves), the bus may say so: the CPU then charges the
  // returned figure itself instead of calling fetch_cycles / data_cycles
  // for each access. kNotFixed means "ask per access". An answer holds until
  // the bus tells the CPU that its timing changed (Cpu::timing_changed());
  // the CPU asks again after that and whenever the cacheability it passes
  // could have changed (Config, mode or segment changes). The figures must
  // be exactly what the per-access calls would return.
  static constexpr unsigned kNotFixed = ~0u;
  virtual unsigned fixed_fetch_cycles(const MemRegion& r, bool cacheable) {
    (void)r, (void)cacheable;
    return kNotFixed;
  }
  virtual unsigned fixed_data_cycles(const MemRegion& r, bool cacheable, bool store) {
    (void)r, (void)cacheable, (void)store;
    return kNotFixed;
  }

  // The direct path for the I/O register at paddr (word aligned), asked
  // when the CPU starts accessing that address; false (the default): every
  // access goes through io_load / io_store. The answer, and its fixed
  // costs, hold until Cpu::timing_changed().
  virtual bool io_reg(u32 paddr, bool cacheable, IoReg& out) {
    (void)paddr, (void)cacheable, (void)out;
    return false;
  }
};

}  // namespace vb
