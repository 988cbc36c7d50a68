#include "sim/core/sfr.h"

#include <cstdio>

namespace vb {

namespace {
std::string hex32(u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}
}  // namespace

SfrBlock::SfrBlock(std::string name, u32 base, std::vector<SfrReg> regs)
    : name_(std::move(name)), base_(base), regs_(std::move(regs)), values_(regs_.size()) {
  for (size_t i = 0; i < regs_.size(); ++i) values_[i] = regs_[i].reset & regs_[i].mask;
}

size_t SfrBlock::index(std::string_view name) const {
  for (size_t i = 0; i < regs_.size(); ++i)
    if (name == regs_[i].name) return i;
  throw SimError("no register " + std::string(name) + " in " + name_);
}

void SfrBlock::reset() {
  for (size_t i = 0; i < regs_.size(); ++i) values_[i] = regs_[i].reset & regs_[i].mask;
  on_reset();
}

void SfrBus::add(SfrBlock& block) {
  blocks_.push_back(&block);
  u16 id = static_cast<u16>(blocks_.size());
  for (size_t i = 0; i < block.count(); ++i) {
    const SfrReg& r = block.desc(i);
    u32 paddr = block.base() + r.offset;
    if (!contains(paddr) || (paddr & 15))
      throw SimError("register " + std::string(r.name) + " outside the SFR window or misaligned");
    u32 slot = (paddr - kBase) >> 4;
    if (slot_block_[slot]) throw SimError("register " + std::string(r.name) + " overlaps another");
    slot_block_[slot] = id;
    slot_reg_[slot] = static_cast<u16>(i);
  }
}

std::string SfrBus::where() const { return pc_ ? " at pc " + hex32(pc_()) : std::string(); }

void SfrBus::fail(const std::string& what) const { throw SimError("strict: " + what + where()); }

u32 SfrBus::load(u32 paddr, unsigned size) {
  u32 slot = (paddr - kBase) >> 4;
  unsigned sub = (paddr >> 2) & 3;
  unsigned shift = (paddr & 3) * 8;
  u32 lane = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
  u16 id = slot_block_[slot];
  if (!id) {
    if (strict_) fail("read of unimplemented SFR " + hex32(paddr | 0xA0000000));
    return 0;
  }
  SfrBlock& b = *blocks_[id - 1];
  size_t r = slot_reg_[slot];
  const SfrReg& d = b.desc(r);
  if (sub != 0) {
    // The CLR/SET/INV addresses are write-only.
    if (!d.aliases && strict_)
      fail("read of unimplemented SFR " + hex32(paddr | 0xA0000000) + " (" + d.name + " has no aliases)");
    return 0;
  }
  u32 v = b.on_read(r, b.value(r)) & d.mask;
  return (v >> shift) & lane;
}

void SfrBus::store(u32 paddr, unsigned size, u32 value) {
  u32 slot = (paddr - kBase) >> 4;
  unsigned sub = (paddr >> 2) & 3;
  unsigned shift = (paddr & 3) * 8;
  u32 lane = size == 4 ? 0xFFFFFFFFu : (((1u << (size * 8)) - 1) << shift);
  u32 v = (value << shift) & lane;
  u16 id = slot_block_[slot];
  if (!id) {
    if (strict_) fail("write of unimplemented SFR " + hex32(paddr | 0xA0000000));
    return;
  }
  SfrBlock& b = *blocks_[id - 1];
  size_t r = slot_reg_[slot];
  const SfrReg& d = b.desc(r);
  SfrOp op = SfrOp::Write;
  if (sub != 0) {
    if (!d.aliases) {
      if (strict_) fail("write of unimplemented SFR " + hex32(paddr | 0xA0000000) + " (" + d.name + " has no aliases)");
      return;
    }
    op = sub == 1 ? SfrOp::Clr : sub == 2 ? SfrOp::Set : SfrOp::Inv;
  }
  u32 old = b.value(r);
  u32 target;  // the value the write asks for
  switch (op) {
    case SfrOp::Write: target = (old & ~lane) | v; break;
    case SfrOp::Clr: target = old & ~v; break;
    case SfrOp::Set: target = old | v; break;
    case SfrOp::Inv: target = old ^ v; break;
  }
  if (strict_ && d.reserved) {
    // Only the bits this write touches can break a reserved-bit rule.
    u32 touched = op == SfrOp::Write ? lane : v;
    u32 bad = (target ^ d.reserved_value) & d.reserved & touched;
    if (bad) {
      unsigned bit = 0;
      while (!((bad >> bit) & 1)) ++bit;
      fail("write of reserved bit " + std::to_string(bit) + " of " + d.name + " (" + hex32(target) + ")");
    }
  }
  u32 keep = ~(d.writable & d.mask);
  u32 nv = (old & keep) | (target & ~keep);
  b.value(r) = nv;
  b.on_write(r, old, nv, v, op);
}

bool SfrBus::find(std::string_view name, Ref& out) const {
  for (SfrBlock* b : blocks_)
    for (size_t i = 0; i < b->count(); ++i)
      if (name == b->desc(i).name) {
        out = Ref{b, i};
        return true;
      }
  return false;
}

}  // namespace vb
