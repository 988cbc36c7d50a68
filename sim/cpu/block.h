// Predecoded blocks for the run loop: straight runs of instructions that end
// after a branch's delay slot, kept per memory region with a page map of the
// code they were built from, so that any write over that code drops them.
// Internal to sim/cpu.
#pragma once
#include <deque>
#include <memory>
#include <vector>

#include "sim/core/cpubus.h"
#include "sim/core/types.h"

namespace vb::m4k {

// One predecoded instruction word (see core.h for its use by the run loop's
// per-instruction path).
// The register fields and the sign-extended immediate are extracted once
// here, so instruction bodies do not take the word apart on every run.
// A zero-initialised entry is the decoded form of word 0 (sll $0,$0,0).
struct Decoded {
  u32 raw = 0;
  u16 id = 0;  // index into the instruction table (or the reserved id)
  u8 rs = 0, rt = 0, rd = 0, sa = 0;  // bits 25..21, 20..16, 15..11, 10..6
  u16 aux = 0;   // in a block: the instruction's position in it
  u32 imm = 0;   // bits 15..0, sign-extended (in a block, a branch's target)
};
static_assert(sizeof(Decoded) == 16);

// How the block executor runs an instruction. Everything without a body of
// its own in the executor is Gen: the instruction's ordinary body with the
// core's state written out first (and the block left when that body did
// anything but fall through to the next instruction).
enum class BlockKind : u8 {
#define VB_BLOCK_KINDS(X)                                                                                 \
  X(Sll) X(Srl) X(Rotr) X(Sra) X(Sllv) X(Srlv) X(Rotrv) X(Srav) X(Movz) X(Movn) X(Add) X(Addu) X(Sub)     \
  X(Subu) X(And) X(Or) X(Xor) X(Nor) X(Slt) X(Sltu) X(Addi) X(Addiu) X(Slti) X(Sltiu) X(Andi) X(Ori)     \
  X(Xori) X(Lui) X(Clz) X(Clo) X(Seb) X(Seh) X(Wsbh) X(Ext) X(Ins) X(Mult) X(Multu) X(Madd) X(Maddu)    \
  X(Msub) X(Msubu) X(Mul) X(Div) X(Divu) X(Mfhi) X(Mflo) X(Mthi) X(Mtlo) X(Beq) X(Bne) X(Blez) X(Bgtz)  \
  X(Bltz) X(Bgez) X(Beql) X(Bnel) X(Blezl) X(Bgtzl) X(Bltzl) X(Bgezl) X(Bltzal) X(Bgezal) X(Bltzall)    \
  X(Bgezall) X(J) X(Jal) X(Jr) X(Jalr) X(Lb) X(Lbu) X(Lh) X(Lhu) X(Lw) X(Sb) X(Sh) X(Sw) X(Tge) X(Tgeu) \
  X(Tlt) X(Tltu) X(Teq) X(Tne) X(Tgei) X(Tgeiu) X(Tlti) X(Tltiu) X(Teqi) X(Tnei) X(CountRead) X(Nop)      \
  X(Gen) X(End) X(EndBranch) X(EndJump) X(EndBeq) X(EndBne) X(EndBlez) X(EndBgtz) X(EndBltz) X(EndBgez)     \
  X(EndJ) X(EndJr) X(EndFall) X(SideBeq) X(SideBne) X(SideBlez) X(SideBgtz) X(SideBltz) X(SideBgez)     \
  VB_BLOCK_ACC_KINDS(X)
// Variants that take rs ("_A") or rt ("_B") from the executor's last ALU
// result instead of the register (which holds the same value).
#define VB_BLOCK_ACC2(X, k) X(k##_A) X(k##_B)
#define VB_BLOCK_ACC_KINDS(X)                                                                              \
  VB_BLOCK_ACC2(X, Addu) VB_BLOCK_ACC2(X, Subu) VB_BLOCK_ACC2(X, And) VB_BLOCK_ACC2(X, Or)                 \
  VB_BLOCK_ACC2(X, Xor) VB_BLOCK_ACC2(X, Nor) VB_BLOCK_ACC2(X, Slt) VB_BLOCK_ACC2(X, Sltu)                 \
  VB_BLOCK_ACC2(X, Sllv) VB_BLOCK_ACC2(X, Srlv) VB_BLOCK_ACC2(X, Srav) VB_BLOCK_ACC2(X, Rotrv)             \
  X(Sll_B) X(Srl_B) X(Rotr_B) X(Sra_B) X(Seb_B) X(Seh_B)                                                  \
  X(Addiu_A) X(Slti_A) X(Sltiu_A) X(Andi_A) X(Ori_A) X(Xori_A)                                            \
  X(Lb_A) X(Lbu_A) X(Lh_A) X(Lhu_A) X(Lw_A) VB_BLOCK_ACC2(X, Sb) VB_BLOCK_ACC2(X, Sh) VB_BLOCK_ACC2(X, Sw) \
  VB_BLOCK_ACC2(X, SideBeq) VB_BLOCK_ACC2(X, SideBne) X(SideBlez_A) X(SideBgtz_A) X(SideBltz_A)           \
  X(SideBgez_A) VB_BLOCK_ACC2(X, EndBeq) VB_BLOCK_ACC2(X, EndBne) X(EndBlez_A) X(EndBgtz_A) X(EndBltz_A)  \
  X(EndBgez_A)
#define X(k) k,
  VB_BLOCK_KINDS(X)
#undef X
      Count
};

// What the block builder needs to know of an instruction.
struct BlockClass {
  BlockKind kind = BlockKind::Gen;
  bool branch = false;    // has a delay slot (the block ends after it)
  bool ends = false;      // leaves the block's straight line (eret, syscall, wait...)
  bool mdu = false;       // may stall on the multiply/divide unit
  bool mem = false;       // may add data-access cycles
};
BlockClass block_class(const Decoded& d);

struct BlockOp;
struct Block;

// A conditional branch inside a block (a superblock: the block goes
// on after its delay slot when it is not taken). Taken, the block is left
// there; not taken, the next stretch (up to the next such branch or the
// block's end) runs if it fits before the limit, as a block's entry does.
struct SideExit {
  Block* link = nullptr;  // where the taken branch went last (valid with the block's link_epoch)
  u32 fall = 0;   // the address after the delay slot
  u32 n = 0;      // instructions up to and with the delay slot
  u32 total = 0;  // n * f
  // The next stretch: where its last instruction starts (from the block's
  // start, without stalls), its loads/stores and multiply/divide ops before
  // that, and with them at the block's wdmax what going on needs.
  u32 last = 0;
  u16 nmem = 0, nmdu = 0;
  u64 need = 0;
  bool ff_off = false;  // as Block::ff_off, for a backward branch here
};

struct Block {
  const BlockOp* ops = nullptr;  // n ops and then the end op
  // Where the last instruction starts at most, loads, stores and
  // multiply/divide stalls included (for data costs up to wdmax).
  u64 worst = 0;
  unsigned wdmax = ~0u;
  // The blocks that followed it last (by fall-through, by anything else),
  // valid while link_epoch is the core's.
  Block* link[2] = {nullptr, nullptr};
  u64 link_epoch = 0;
  u32 va = 0;          // virtual address of the first instruction
  u32 fall = 0;        // and of the one after the last
  u32 word = 0;        // its word index in the region
  u16 n = 0;           // instructions (0: nothing here runs as a block)
  u16 nmem = 0, nmdu = 0;  // loads/stores and multiply/divide ops before the last one
  bool branch = false;  // ends with a branch and its delay slot
  bool ff_off = false;  // the busy-wait fast-forward need not look here (fastforward.h)
  // The branch is decided by the end op, after its delay slot (which
  // writes none of the registers it reads): it has no op of its own.
  bool fold = false;
  u32 fetch = 0;       // the fixed fetch cost it was built for
  u32 f = 0;           // cycles of each instruction without stalls
  u32 last = 0;        // (n - 1) * f: where the last instruction starts
  u32 total = 0;       // n * f
  u64 again = 0;       // total + worst: what going round once more needs
  // Side exits (last, nmem and nmdu above are then those of the first
  // stretch), and a bit per instruction that is the delay slot of one.
  SideExit* side = nullptr;
  unsigned nside = 0;
  u64 slots = 0;
  // Link slots: 0 fall-through, 1 anything else, 2 + k side exit k.
  Block*& link_at(unsigned slot) { return slot < 2 ? link[slot] : side[slot - 2].link; }
  void clear_links() {
    link[0] = link[1] = nullptr;
    for (unsigned k = 0; k < nside; ++k) side[k].link = nullptr;
  }
  // Recomputes what entering and going on need for data costs up to dmax
  // and multiply/divide stalls up to mdu_stall.
  void set_costs(unsigned dmax, unsigned mdu_stall) {
    worst = last + u64{nmem} * dmax + u64{nmdu} * mdu_stall;
    again = total + worst;
    for (unsigned k = 0; k < nside; ++k)
      side[k].need = side[k].last + u64{side[k].nmem} * dmax + u64{side[k].nmdu} * mdu_stall;
    wdmax = dmax;
  }
};

// The decoded code of one memory region.
struct CodeCache {
  static constexpr unsigned kPageShift = 8;  // bytes per page of the map: 256
  const MemRegion* region = nullptr;
  std::vector<Decoded> dec;    // per word: the per-instruction path's cache
  std::vector<u32> blk;        // per word: 1 + the block starting there, 0: none
  std::vector<u8> pages;       // per page: some block was built over it
};

// Block ops: a predecoded word with the executor's handler for it. Its aux
// is the instruction's position in the block (the end op's kNoPos unless a
// branch is folded into it). Instructions that do nothing (nop, writes to
// $0) have no op: the executor counts time by position.
constexpr u16 kNoPos = 0xFFFF;
struct BlockOp {
  Decoded d;
  const void* h = nullptr;
};

class BlockCache {
 public:
  static constexpr unsigned kMaxInsns = 64;
  static constexpr unsigned kMaxSide = 8;  // side exits per block
  // The arena never grows beyond this (blocks point into it): when full,
  // everything is dropped and built again.
  static constexpr size_t kMaxOps = size_t{1} << 18;
  static constexpr size_t kMaxSides = kMaxOps / 4;

  // The code cache of region r (made on first use).
  CodeCache& cache(const MemRegion* r);
  CodeCache* find(const MemRegion* r);

  // The block at word `word` of cc, for virtual address va: the window
  // (`words` words of host code from `host`, word `word` at va) bounds it.
  // handlers[kind] is the executor's label for each BlockKind.
  Block& build(CodeCache& cc, u32 word, u32 va, const u8* host, u32 words, unsigned fetch,
               const void* const* handlers);
  Block& block(u32 i) { return blocks_[i]; }

  // Drops every block over bytes [off, off + len) of cc's region (all of
  // each page they touch). True if there was one.
  bool invalidate(CodeCache& cc, u32 off, u32 len);
  void invalidate_all();
  u64 built() const { return built_; }

 private:
  void kill(CodeCache& cc, u32 bi);
  std::vector<std::unique_ptr<CodeCache>> caches_;
  std::deque<Block> blocks_;  // links point at them
  std::vector<BlockOp> ops_;
  std::vector<SideExit> sides_;  // blocks point into it, as into ops_
  u64 built_ = 0;
};

}  // namespace vb::m4k
