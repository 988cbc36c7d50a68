#include "sim/cpu/block.h"

#include <algorithm>
#include <cstring>

#include "sim/cpu/isa.h"

namespace vb::m4k {

namespace {

// The register an instruction the executor runs itself writes: 0 none, 32
// not known (everything through its body).
unsigned writes(const Decoded& d, BlockKind k) {
  using K = BlockKind;
  switch (k) {
    case K::Sll: case K::Srl: case K::Rotr: case K::Sra: case K::Sllv: case K::Srlv: case K::Rotrv:
    case K::Srav: case K::Movz: case K::Movn: case K::Add: case K::Addu: case K::Sub: case K::Subu:
    case K::And: case K::Or: case K::Xor: case K::Nor: case K::Slt: case K::Sltu: case K::Clz: case K::Clo:
    case K::Seb: case K::Seh: case K::Wsbh: case K::Mul: case K::Mfhi: case K::Mflo:
      return d.rd;
    case K::Addi: case K::Addiu: case K::Slti: case K::Sltiu: case K::Andi: case K::Ori: case K::Xori:
    case K::Lui: case K::Ext: case K::Ins: case K::Lb: case K::Lbu: case K::Lh: case K::Lhu: case K::Lw:
    case K::CountRead:
      return d.rt;
    case K::Mult: case K::Multu: case K::Madd: case K::Maddu: case K::Msub: case K::Msubu: case K::Div:
    case K::Divu: case K::Mthi: case K::Mtlo: case K::Sb: case K::Sh: case K::Sw: case K::Tge: case K::Tgeu:
    case K::Tlt: case K::Tltu: case K::Teq: case K::Tne: case K::Tgei: case K::Tgeiu: case K::Tlti:
    case K::Tltiu: case K::Teqi: case K::Tnei: case K::Nop:
      return 0;
    default:
      return 32;
  }
}

// The end op that decides branch d after its delay slot s, if it can: the
// slot must run in the executor (a body of its own that writes no register
// the branch reads). Count: not folded.
BlockKind folded_end(const Decoded& d, BlockKind k, const Decoded& s, BlockKind ks) {
  using K = BlockKind;
  unsigned w = writes(s, ks);
  if (w == 32) return K::Count;
  auto reads = [&](bool rt) { return w == 0 || (w != d.rs && (!rt || w != d.rt)); };
  switch (k) {
    case K::Beq: return reads(true) ? K::EndBeq : K::Count;
    case K::Bne: return reads(true) ? K::EndBne : K::Count;
    case K::Blez: return reads(false) ? K::EndBlez : K::Count;
    case K::Bgtz: return reads(false) ? K::EndBgtz : K::Count;
    case K::Bltz: return reads(false) ? K::EndBltz : K::Count;
    case K::Bgez: return reads(false) ? K::EndBgez : K::Count;
    case K::J: return K::EndJ;
    case K::Jr: return reads(false) ? K::EndJr : K::Count;
    default: return K::Count;
  }
}

// The variant of kind k that reads acc (the register acc_reg holds) for rs
// or rt, if there is one; and whether k leaves its result in acc.
struct AccUse {
  BlockKind a = BlockKind::Count, b = BlockKind::Count;  // rs, rt from acc
  bool produces = false;
};
AccUse acc_use(BlockKind k) {
  using K = BlockKind;
  switch (k) {
#define VB_ACC2(n, p) \
  case K::n:          \
    return {K::n##_A, K::n##_B, p};
    VB_ACC2(Addu, true) VB_ACC2(Subu, true) VB_ACC2(And, true) VB_ACC2(Or, true) VB_ACC2(Xor, true)
    VB_ACC2(Nor, true) VB_ACC2(Slt, true) VB_ACC2(Sltu, true) VB_ACC2(Sllv, true) VB_ACC2(Srlv, true)
    VB_ACC2(Srav, true) VB_ACC2(Rotrv, true) VB_ACC2(Sb, false) VB_ACC2(Sh, false) VB_ACC2(Sw, false)
    VB_ACC2(SideBeq, false) VB_ACC2(SideBne, false) VB_ACC2(EndBeq, false) VB_ACC2(EndBne, false)
#undef VB_ACC2
#define VB_ACCB(n) \
  case K::n:       \
    return {K::Count, K::n##_B, true};
    VB_ACCB(Sll) VB_ACCB(Srl) VB_ACCB(Rotr) VB_ACCB(Sra) VB_ACCB(Seb) VB_ACCB(Seh)
#undef VB_ACCB
#define VB_ACCA(n, p) \
  case K::n:          \
    return {K::n##_A, K::Count, p};
    VB_ACCA(Addiu, true) VB_ACCA(Slti, true) VB_ACCA(Sltiu, true) VB_ACCA(Andi, true) VB_ACCA(Ori, true)
    VB_ACCA(Xori, true) VB_ACCA(Lb, false) VB_ACCA(Lbu, false) VB_ACCA(Lh, false) VB_ACCA(Lhu, false)
    VB_ACCA(Lw, false) VB_ACCA(SideBlez, false) VB_ACCA(SideBgtz, false) VB_ACCA(SideBltz, false)
    VB_ACCA(SideBgez, false) VB_ACCA(EndBlez, false) VB_ACCA(EndBgtz, false) VB_ACCA(EndBltz, false)
    VB_ACCA(EndBgez, false)
#undef VB_ACCA
    case K::Lui: return {K::Count, K::Count, true};
    default: return {};
  }
}

}  // namespace

CodeCache* BlockCache::find(const MemRegion* r) {
  for (auto& cc : caches_)
    if (cc->region == r) return cc.get();
  return nullptr;
}

CodeCache& BlockCache::cache(const MemRegion* r) {
  if (CodeCache* cc = find(r)) return *cc;
  if (r->base & 3 || r->size & 3) throw SimError("cpu: executable memory region not word aligned");
  auto cc = std::make_unique<CodeCache>();
  cc->region = r;
  cc->dec.resize(r->size / 4);
  cc->blk.resize(r->size / 4);
  cc->pages.resize((size_t{r->size} + (1u << CodeCache::kPageShift) - 1) >> CodeCache::kPageShift);
  caches_.push_back(std::move(cc));
  return *caches_.back();
}

void BlockCache::kill(CodeCache& cc, u32 bi) {
  cc.blk[blocks_[bi - 1].word] = 0;
}

bool BlockCache::invalidate(CodeCache& cc, u32 off, u32 len) {
  if (len == 0 || off >= cc.region->size) return false;
  len = std::min(len, cc.region->size - off);
  constexpr unsigned kPageWords = 1u << (CodeCache::kPageShift - 2);
  bool any = false;
  for (u32 p = off >> CodeCache::kPageShift; p <= (off + len - 1) >> CodeCache::kPageShift; ++p) {
    if (!cc.pages[p]) continue;
    cc.pages[p] = 0;
    any = true;
    // Every block that covers a word of the page starts at most kMaxInsns
    // words before it.
    u32 lo = p * kPageWords, hi = std::min<u32>(lo + kPageWords, static_cast<u32>(cc.blk.size()));
    for (u32 w = lo > kMaxInsns ? lo - kMaxInsns : 0; w < hi; ++w) {
      u32 bi = cc.blk[w];
      if (!bi) continue;
      const Block& b = blocks_[bi - 1];
      if (w + std::max<u32>(b.n, 1) > lo) kill(cc, bi);
    }
  }
  return any;
}

void BlockCache::invalidate_all() {
  for (auto& cc : caches_) {
    std::fill(cc->blk.begin(), cc->blk.end(), 0);
    std::fill(cc->pages.begin(), cc->pages.end(), 0);
  }
}

Block& BlockCache::build(CodeCache& cc, u32 word, u32 va, const u8* host, u32 words, unsigned fetch,
                         const void* const* handlers) {
  if (ops_.size() + kMaxInsns + kMaxSide + 1 > kMaxOps || sides_.size() + kMaxSide > kMaxSides ||
      blocks_.size() >= kMaxOps) {
    // The arena is full: start again (no block runs while one is built).
    for (auto& c : caches_) {
      std::fill(c->blk.begin(), c->blk.end(), 0);
      std::fill(c->pages.begin(), c->pages.end(), 0);
    }
    blocks_.clear();
    ops_.clear();
    sides_.clear();
  }
  if (ops_.capacity() < kMaxOps) ops_.reserve(kMaxOps);
  if (sides_.capacity() < kMaxSides) sides_.reserve(kMaxSides);
  if (u32 old = cc.blk[word]) kill(cc, old);  // built for another address or fetch cost
  Block b;
  b.va = va;
  b.word = word;
  size_t op0 = ops_.size(), side0 = sides_.size();
  b.ops = ops_.data() + op0;
  b.side = sides_.data() + side0;
  b.fetch = fetch;
  b.f = fetch + kIssueCycles - 1;
  auto word_at = [&](u32 k) {
    u32 w;
    std::memcpy(&w, host + size_t{k} * 4, 4);
    return w;
  };
  unsigned n = 0, nmem = 0, nmdu = 0;
  bool mem_last = false, mdu_last = false, jump_reg = false;
  BlockKind fold = BlockKind::Count;
  Decoded folded;
  // The register whose value the executor's acc holds (0: none) as each op
  // starts: the last ALU result, while no later op wrote that register.
  unsigned acc_reg = 0;
  auto variant = [&](const Decoded& d, BlockKind kind) {
    AccUse u = acc_use(kind);
    if (acc_reg && u.a != BlockKind::Count && d.rs == acc_reg) return u.a;
    if (acc_reg && u.b != BlockKind::Count && d.rt == acc_reg) return u.b;
    return kind;
  };
  auto add = [&](const Decoded& d, const BlockClass& k) {
    if (k.kind == BlockKind::Nop) {  // no op at all: time goes by position
      mem_last = mdu_last = false;
      ++n;
      return;
    }
    BlockOp op;
    op.d = d;
    op.d.aux = static_cast<u16>(n);
    op.h = handlers[static_cast<unsigned>(variant(d, k.kind))];
    unsigned w = writes(d, k.kind);
    if (acc_use(k.kind).produces) acc_reg = w;
    else if (w == 32 || w == acc_reg) acc_reg = 0;
    ops_.push_back(op);
    nmem += k.mem;
    nmdu += k.mdu;
    mem_last = k.mem, mdu_last = k.mdu;
    ++n;
  };
  // A stretch ends with its last instruction: what reaching that one needs
  // goes to the block (the first stretch) or to the side exit before it.
  unsigned seg_mem = 0, seg_mdu = 0;
  auto close_stretch = [&] {
    u32 last = (n - 1) * b.f;
    u16 m = static_cast<u16>(nmem - mem_last - seg_mem), u = static_cast<u16>(nmdu - mdu_last - seg_mdu);
    if (b.nside == 0) {
      b.last = last, b.nmem = m, b.nmdu = u;
    } else {
      SideExit& x = sides_.back();
      x.last = last, x.nmem = m, x.nmdu = u;
    }
  };
  // The loop below adds the instruction at k (a stretch after a side exit
  // is never empty).
  auto goes_on = [&](u32 k) {
    if (k >= kMaxInsns || k >= words) return false;
    if (!block_class(decode(word_at(k))).branch) return true;
    return k + 1 < words && !block_class(decode(word_at(k + 1))).branch;
  };
  while (n < kMaxInsns && n < words) {
    Decoded d = decode(word_at(n));
    BlockClass k = block_class(d);
    if (k.branch) {
      // The branch and its delay slot, if the slot is there and no branch.
      if (n + 1 >= words) break;
      Decoded s = decode(word_at(n + 1));
      BlockClass ks = block_class(s);
      if (ks.branch) break;
      // A branch the executor runs itself jumps to a precomputed target.
      u32 next = va + 4 * n + 4;  // the delay slot
      if (k.kind >= BlockKind::Beq && k.kind <= BlockKind::Bgezall) d.imm = next + (d.imm << 2);
      if (k.kind == BlockKind::J || k.kind == BlockKind::Jal)
        d.imm = (next & 0xF0000000u) | ((d.raw & 0x03FFFFFFu) << 2);
      fold = folded_end(d, k.kind, s, ks.kind);
      // A conditional branch with room after it: the block goes on after
      // its slot (a side exit where it is taken). Not one back to the
      // block's start: a loop of one block goes round at its end.
      if (fold >= BlockKind::EndBeq && fold <= BlockKind::EndBgez && d.imm != va && b.nside < kMaxSide &&
          goes_on(n + 2)) {
        u32 pos = n++;
        add(s, ks);
        close_stretch();
        BlockOp op;
        op.d = d;
        op.d.aux = static_cast<u16>(pos);
        op.d.rd = static_cast<u8>(b.nside);
        op.h = handlers[static_cast<unsigned>(
            variant(d, static_cast<BlockKind>(static_cast<unsigned>(fold) - static_cast<unsigned>(BlockKind::EndBeq) +
                                              static_cast<unsigned>(BlockKind::SideBeq))))];
        ops_.push_back(op);
        SideExit x;
        x.fall = va + 4 * n;
        x.n = n;
        x.total = n * b.f;
        sides_.push_back(x);
        ++b.nside;
        b.slots |= u64{1} << (n - 1);
        seg_mem = nmem, seg_mdu = nmdu;
        fold = BlockKind::Count;
        continue;
      }
      if (fold != BlockKind::Count) {
        // Decided by the end op: the branch's word and fields are there.
        if (fold != BlockKind::EndJr && d.imm == va + 4 * n + 8) fold = BlockKind::EndFall;  // to the next word
        folded = d;
        ++n;
      } else {
        add(d, k);
      }
      add(s, ks);
      b.branch = true;
      jump_reg = k.kind == BlockKind::Jr || k.kind == BlockKind::Jalr;
      break;
    }
    add(d, k);
    if (k.ends) break;
  }
  if (n) close_stretch();
  b.n = static_cast<u16>(n);
  b.fall = va + 4 * n;
  if (n) {
    b.total = n * b.f;
    BlockOp end;
    // Where a register gives the target, the link's block must be checked
    // to start there.
    BlockKind last = BlockKind::End;
    if (b.branch) last = jump_reg ? BlockKind::EndJump : BlockKind::EndBranch;
    if (fold != BlockKind::Count) {
      last = variant(folded, fold);
      b.fold = true;
      end.d = folded;
      end.d.aux = static_cast<u16>(n - 2);  // the branch's position
    }
    else end.d.aux = kNoPos;
    end.h = handlers[static_cast<unsigned>(last)];
    ops_.push_back(end);
  } else {
    ops_.resize(op0);
  }
  blocks_.push_back(b);
  ++built_;
  cc.blk[word] = static_cast<u32>(blocks_.size());
  // The page map covers at least the first word, also for an empty block.
  u32 first = b.word * 4, last = (b.word + std::max(n, 1u)) * 4 - 1;
  for (u32 p = first >> CodeCache::kPageShift; p <= last >> CodeCache::kPageShift; ++p) cc.pages[p] = 1;
  return blocks_.back();
}

}  // namespace vb::m4k
