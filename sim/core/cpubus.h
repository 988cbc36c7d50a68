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
#include "sim/core/types.h"

namespace vb {

struct MemRegion {
  u32 base = 0;        // physical address of the first byte
  u32 size = 0;        // bytes
  u8* host = nullptr;  // little-endian backing store
  bool writable = false;  // false: CPU stores raise a bus error
  bool executable = true;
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
  // stall. Called once per executed instruction.
  virtual unsigned fetch_cycles(u32 paddr, bool cacheable) = 0;
  // Extra SYSCLK cycles a data load/store at paddr stalls the pipeline.
  virtual unsigned data_cycles(u32 paddr, bool cacheable, bool store) = 0;
};

}  // namespace vb
