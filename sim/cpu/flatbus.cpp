#include "sim/cpu/flatbus.h"

#include <cstring>

namespace vb {

MemRegion& FlatBus::add(u32 base, u32 size, bool writable, bool executable) {
  u64 end = u64{base} + size;
  if (size == 0 || end > (u64{1} << 32)) throw SimError("flat bus: bad region");
  for (auto& b : blocks_)
    if (base < u64{b->r.base} + b->r.size && b->r.base < end) throw SimError("flat bus: regions overlap");
  auto b = std::make_unique<Block>();
  b->mem.assign(size, 0);
  b->r = MemRegion{base, size, b->mem.data(), writable, executable};
  blocks_.push_back(std::move(b));
  return blocks_.back()->r;
}

const MemRegion* FlatBus::region(u32 paddr) {
  for (auto& b : blocks_)
    if (paddr - b->r.base < b->r.size) return &b->r;
  return nullptr;
}

u8* FlatBus::ptr(u32 addr, u32 len) {
  const MemRegion* r = region(addr);
  if (!r || len > r->size - (addr - r->base)) return nullptr;
  return r->host + (addr - r->base);
}

bool FlatBus::write(u32 addr, const void* data, u32 len) {
  u8* p = len ? ptr(addr, len) : nullptr;
  if (!p) return len == 0;
  std::memcpy(p, data, len);
  return true;
}

}  // namespace vb
