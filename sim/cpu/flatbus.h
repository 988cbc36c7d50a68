// Plain memory and nothing else: the bus of `vboard exec` and of CPU tests.
// Every access is a zero-wait-state RAM access; there is no I/O space.
#pragma once
#include <memory>
#include <vector>

#include "sim/core/cpubus.h"

namespace vb {

class FlatBus : public CpuBus {
 public:
  // Adds a zero-filled region [base, base + size). Regions must not overlap
  // (SimError otherwise).
  MemRegion& add(u32 base, u32 size, bool writable = true, bool executable = true);
  // Host pointer to [addr, addr + len) when it lies inside one region.
  u8* ptr(u32 addr, u32 len);
  bool write(u32 addr, const void* data, u32 len);  // false outside the regions

  const MemRegion* region(u32 paddr) override;
  bool io_load(u32, unsigned, u32&) override { return false; }
  bool io_store(u32, unsigned, u32) override { return false; }
  unsigned fetch_cycles(u32, bool) override { return 1; }
  unsigned fixed_fetch_cycles(const MemRegion&, bool) override { return 1; }
  unsigned fixed_data_cycles(const MemRegion&, bool, bool) override { return 0; }
  unsigned data_cycles(u32, bool, bool) override { return 0; }

 private:
  struct Block {
    MemRegion r;
    std::vector<u8> mem;
  };
  std::vector<std::unique_ptr<Block>> blocks_;
};

}  // namespace vb
