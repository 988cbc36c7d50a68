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

SfrReg SfrReg::with_fields(const char* name, u32 offset, u32 reset, std::vector<SfrField> fields, bool aliases) {
  SfrReg r{name, offset, reset, 0, 0, aliases};
  for (const SfrField& f : fields) {
    u32 m = f.mask();
    if (f.width == 0 || f.lsb + f.width > 32 || (r.mask & m))
      throw SimError(std::string("register ") + name + ": field " + f.name + " overlaps another or lies outside");
    r.mask |= m;
    switch (f.acc) {
      case Acc::RW: r.writable |= m; break;
      case Acc::R: break;
      case Acc::W1C: r.w1c |= m; break;
      case Acc::Rsv0: r.reserved |= m; break;
      case Acc::Rsv1:
        r.reserved |= m;
        r.reserved_value |= m;
        break;
    }
  }
  if (reset & ~r.mask)
    throw SimError(std::string("register ") + name + ": reset value has bits outside its fields");
  // Reserved bits keep their required value; software cannot change them.
  r.fields = std::move(fields);
  return r;
}

u32 SfrReg::bits(std::string_view field) const {
  for (const SfrField& f : fields)
    if (field == f.name) return f.mask();
  throw SimError("no field " + std::string(field) + " in " + name);
}

SfrBlock::SfrBlock(std::string name, u32 base, std::vector<SfrReg> regs)
    : name_(std::move(name)), base_(base), regs_(std::move(regs)), values_(regs_.size()), plain_(regs_.size(), 0) {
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
  for (size_t i = 0; i < block.count(); ++i) {
    const SfrReg& r = block.desc(i);
    u32 paddr = block.base() + r.offset;
    if (!contains(paddr) || (paddr & 15))
      throw SimError("register " + std::string(r.name) + " outside the SFR window or misaligned");
    u32 slot = (paddr - kBase) >> 4;
    if (slot_[slot]) throw SimError("register " + std::string(r.name) + " overlaps another");
    if (regs_.size() >= 0xFFFF) throw SimError("too many SFRs");
    regs_.push_back(Reg{&block, &block.value(i), &r, i});
    slot_[slot] = static_cast<u16>(regs_.size());
  }
}

std::string SfrBus::where() const { return pc_ ? " at pc " + hex32(pc_()) : std::string(); }

void SfrBus::fail(const std::string& what) const { throw SimError("strict: " + what + where()); }

void SfrBus::bad_read(u32 paddr, const SfrReg* d) const {
  if (!strict_) return;
  if (!d) fail("read of unimplemented SFR " + hex32(paddr | 0xA0000000));
  if (!((paddr >> 2) & 3)) fail("read of write-only register " + std::string(d->name));
  if (!d->aliases)
    fail("read of unimplemented SFR " + hex32(paddr | 0xA0000000) + " (" + d->name + " has no aliases)");
  static const char* kAlias[4] = {"", "CLR", "SET", "INV"};
  fail("read of " + std::string(d->name) + kAlias[(paddr >> 2) & 3] + " " + hex32(paddr | 0xA0000000) +
       " (a CLR/SET/INV address reads undefined data)");
}

void SfrBus::bad_write(u32 paddr, const SfrReg* d) const {
  if (!strict_) return;
  if (!d) fail("write of unimplemented SFR " + hex32(paddr | 0xA0000000));
  fail("write of unimplemented SFR " + hex32(paddr | 0xA0000000) + " (" + d->name + " has no aliases)");
}

void SfrBus::reserved_write(const SfrReg& d, u32 target, u32 bad) const {
  unsigned bit = 0;
  while (!((bad >> bit) & 1)) ++bit;
  fail("write of reserved bit " + std::to_string(bit) + " of " + d.name + " (" + hex32(target) + ")");
}

void SfrBus::check_fields(const SfrReg& d, u32 target, u32 touched) const {
  for (const SfrField& f : d.fields) {
    if (!f.reserved_codes || !(f.mask() & touched)) continue;
    u32 code = (target & f.mask()) >> f.lsb;
    if (code < 32 && ((f.reserved_codes >> code) & 1))
      fail("write of reserved value " + std::to_string(code) + " to " + d.name + "." + f.name + " (" +
           hex32(target) + ")");
  }
}

u32 SfrBus::load(u32 paddr, unsigned size) {
  u16 id = slot_[(paddr - kBase) >> 4];
  if (!id) [[unlikely]] {
    bad_read(paddr, nullptr);
    return 0;
  }
  const Reg& r = regs_[id - 1];
  if (((paddr >> 2) & 3) || r.desc->write_only) [[unlikely]] {
    // The CLR/SET/INV addresses and write-only registers read undefined data.
    bad_read(paddr, r.desc);
    return 0;
  }
  unsigned shift = (paddr & 3) * 8;
  u32 lane = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
  u32 v = r.block->on_read(r.index, *r.value) & r.desc->mask;
  return (v >> shift) & lane;
}

void SfrBus::store(u32 paddr, unsigned size, u32 value) {
  u16 id = slot_[(paddr - kBase) >> 4];
  if (!id) [[unlikely]] {
    bad_write(paddr, nullptr);
    return;
  }
  const Reg& r = regs_[id - 1];
  const SfrReg& d = *r.desc;
  unsigned sub = (paddr >> 2) & 3;
  unsigned shift = (paddr & 3) * 8;
  u32 lane = size == 4 ? 0xFFFFFFFFu : (((1u << (size * 8)) - 1) << shift);
  u32 v = (value << shift) & lane;
  if (d.live) [[unlikely]] *r.value = r.block->live_value(r.index) & d.mask;
  u32 old = *r.value;
  u32 target;  // the value the write asks for
  SfrOp op;
  if (sub == 0) {
    op = SfrOp::Write;
    target = (old & ~lane) | v;
  } else {
    if (!d.aliases) [[unlikely]] {
      bad_write(paddr, &d);
      return;
    }
    if (sub == 1) {
      op = SfrOp::Clr;
      target = old & ~v;
    } else if (sub == 2) {
      op = SfrOp::Set;
      target = old | v;
    } else {
      op = SfrOp::Inv;
      target = old ^ v;
    }
  }
  if ((d.reserved || !d.fields.empty()) && strict_) [[unlikely]] {
    // Only the bits this write touches can break a reserved-bit rule.
    u32 touched = op == SfrOp::Write ? lane : v;
    u32 bad = (target ^ d.reserved_value) & d.reserved & touched;
    if (bad) reserved_write(d, target, bad);
    check_fields(d, target, touched);
  }
  u32 w = d.writable & d.mask;
  u32 nv = (old & ~w) | (target & w);
  if (d.w1c) [[unlikely]] nv &= ~(v & d.w1c);
  *r.value = nv;
  r.block->on_write(r.index, old, nv, v, op);
}

static_assert(static_cast<int>(SfrOp::Clr) == IoReg::Clr && static_cast<int>(SfrOp::Set) == IoReg::Set &&
              static_cast<int>(SfrOp::Inv) == IoReg::Inv);

namespace {
u32 read_trampoline(void* model, size_t index, u32 stored) {
  return static_cast<SfrBlock*>(model)->on_read(index, stored);
}
bool quiet_trampoline(void* model, size_t index, u32 stored, u32& value) {
  return static_cast<SfrBlock*>(model)->quiet_read(index, stored, value);
}
void write_trampoline(void* model, size_t index, u32 old_value, u32 new_value, u32 written, IoReg::Op op) {
  static_cast<SfrBlock*>(model)->on_write(index, old_value, new_value, written, static_cast<SfrOp>(op));
}
}  // namespace

bool SfrBus::io_reg(u32 paddr, IoReg& out) const {
  if (!contains(paddr) || (paddr & 3)) return false;
  u16 id = slot_[(paddr - kBase) >> 4];
  if (!id) return false;
  const Reg& r = regs_[id - 1];
  const SfrReg& d = *r.desc;
  unsigned sub = (paddr >> 2) & 3;
  IoReg h;
  h.value = r.value;
  h.mask = d.mask;
  h.writable = d.writable & d.mask;
  h.w1c = d.w1c;
  h.op = static_cast<IoReg::Op>(sub);
  h.model = r.block;
  h.index = r.index;
  // Loads: what load() does without a report (the register itself).
  h.load = sub == 0 && !d.write_only;
  if (r.block->read_hook(r.index)) h.read_hook = read_trampoline;
  // Stores: what store() does when it reports nothing and needs no live value.
  h.store = (sub == 0 || d.aliases) && !d.live && !((d.reserved || !d.fields.empty()) && strict_);
  if (r.block->write_hook(r.index)) h.write_hook = write_trampoline;
  h.repeatable = r.block->repeatable(r.index);
  h.stable = r.block->stable(r.index);
  h.restorable = r.block->restorable(r.index);
  if (h.stable && h.read_hook) h.quiet_read = quiet_trampoline;
  if (!h.load && !h.store) return false;
  out = h;
  return true;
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
