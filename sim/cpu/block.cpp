#include "sim/cpu/block.h"

#include <algorithm>
#include <cstring>

#include "sim/cpu/isa.h"

namespace vb::m4k {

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
  if (ops_.size() + kMaxInsns + 1 > kMaxOps || blocks_.size() >= kMaxOps) {
    // The arena is full: start again (no block runs while one is built).
    for (auto& c : caches_) {
      std::fill(c->blk.begin(), c->blk.end(), 0);
      std::fill(c->pages.begin(), c->pages.end(), 0);
    }
    blocks_.clear();
    ops_.clear();
  }
  if (ops_.capacity() < kMaxOps) ops_.reserve(kMaxOps);
  if (u32 old = cc.blk[word]) kill(cc, old);  // built for another address or fetch cost
  Block b;
  b.va = va;
  b.word = word;
  size_t op0 = ops_.size();
  b.ops = ops_.data() + op0;
  b.fetch = fetch;
  b.f = fetch + kIssueCycles - 1;
  auto word_at = [&](u32 k) {
    u32 w;
    std::memcpy(&w, host + size_t{k} * 4, 4);
    return w;
  };
  unsigned n = 0, nmem = 0, nmdu = 0;
  bool mem_last = false, mdu_last = false, jump_reg = false;
  auto add = [&](const Decoded& d, const BlockClass& k) {
    BlockOp op;
    op.d = d;
    op.d.aux = static_cast<u16>(n);
    op.h = handlers[static_cast<unsigned>(k.kind)];
    ops_.push_back(op);
    nmem += k.mem;
    nmdu += k.mdu;
    mem_last = k.mem, mdu_last = k.mdu;
    ++n;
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
      add(d, k);
      add(s, ks);
      b.branch = true;
      jump_reg = k.kind == BlockKind::Jr || k.kind == BlockKind::Jalr;
      break;
    }
    add(d, k);
    if (k.ends) break;
  }
  b.n = static_cast<u16>(n);
  b.fall = va + 4 * n;
  if (n) {
    // Stalls of the last instruction do not move where it starts.
    b.nmem = static_cast<u16>(nmem - mem_last);
    b.nmdu = static_cast<u16>(nmdu - mdu_last);
    b.last = (n - 1) * b.f;
    b.total = n * b.f;
    BlockOp end;
    // Where a register gives the target, the link's block must be checked
    // to start there.
    BlockKind last = BlockKind::End;
    if (b.branch) last = jump_reg ? BlockKind::EndJump : BlockKind::EndBranch;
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
