// Exact fast-forward of busy-wait loops (see fastforward.h and
// docs/performance.md).
//
// At a taken backward branch the loop it closes is run once in the
// abstract, from the branch's delay slot round to the branch again, over
// the core's current state: every value is either known (a register, a
// word of RAM, a stable SFR, Status) or follows Count read in this
// iteration (Count + c, c - Count) or is a comparison of such a value with
// a known one. Anything else ends the analysis. The iteration may be
// skipped when
//   - it changes no register it reads before writing it, nor Status, so that
//     every iteration computes the same known values;
//   - only the closing branch depends on Count; every other branch, each
//     load address and each stored value is known;
//   - it stores nothing but one word to a register whose model declares
//     repeated stores equivalent to the last (IoReg::repeatable), and loads
//     RAM or registers whose model declares them stable between events
//     (IoReg::stable);
//   - no interrupt is takeable at any point of it (the controller's request
//     cannot change before the next event).
// The number of iterations is then the smaller of those until the closing
// branch falls through (from the Count compare; a branch that does not
// depend on Count is taken until something changes, which only an event
// can do) and those that fit before the run loop's limit, each iteration's
// every instruction starting before it. Registers, Status, the cycle and
// instruction counts and the delay-slot state end as after the last of
// them; Count follows from time; a repeatable store is made once, at the
// time of the last iteration's.
#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "sim/cpu/isa.h"

namespace vb::m4k {

namespace {

// The instructions the abstract iteration knows.
enum class Op : u8 {
  Other,
  Sll, Srl, Rotr, Sra, Sllv, Srlv, Rotrv, Srav,
  Addu, Subu, And, Or, Xor, Nor, Slt, Sltu, Movz, Movn,
  Addiu, Slti, Sltiu, Andi, Ori, Xori, Lui, Ext, Ins, Seb, Seh,
  Beq, Bne, Blez, Bgtz, Bltz, Bgez, J, Jal, Jr, Jalr,
  Lb, Lbu, Lh, Lhu, Lw, Sb, Sh, Sw,
  Mfc0, Rdhwr, Di, Ei, Nop,
};

const std::vector<Op>& op_table() {
  static const std::vector<Op> t = [] {
    struct Name {
      const char* n;
      Op op;
    } names[] = {
        {"sll", Op::Sll},     {"srl", Op::Srl},     {"rotr", Op::Rotr},   {"sra", Op::Sra},
        {"sllv", Op::Sllv},   {"srlv", Op::Srlv},   {"rotrv", Op::Rotrv}, {"srav", Op::Srav},
        {"addu", Op::Addu},   {"subu", Op::Subu},   {"and", Op::And},     {"or", Op::Or},
        {"xor", Op::Xor},     {"nor", Op::Nor},     {"slt", Op::Slt},     {"sltu", Op::Sltu},
        {"movz", Op::Movz},   {"movn", Op::Movn},   {"addiu", Op::Addiu}, {"slti", Op::Slti},
        {"sltiu", Op::Sltiu}, {"andi", Op::Andi},   {"ori", Op::Ori},     {"xori", Op::Xori},
        {"lui", Op::Lui},     {"ext", Op::Ext},     {"ins", Op::Ins},     {"seb", Op::Seb},
        {"seh", Op::Seh},     {"beq", Op::Beq},     {"bne", Op::Bne},     {"blez", Op::Blez},
        {"bgtz", Op::Bgtz},   {"bltz", Op::Bltz},   {"bgez", Op::Bgez},   {"j", Op::J},
        {"jal", Op::Jal},     {"jr", Op::Jr},       {"jr.hb", Op::Jr},    {"jalr", Op::Jalr},
        {"jalr.hb", Op::Jalr}, {"lb", Op::Lb},      {"lbu", Op::Lbu},     {"lh", Op::Lh},
        {"lhu", Op::Lhu},     {"lw", Op::Lw},       {"sb", Op::Sb},       {"sh", Op::Sh},
        {"sw", Op::Sw},       {"mfc0", Op::Mfc0},
        {"rdhwr", Op::Rdhwr}, {"di", Op::Di},       {"ei", Op::Ei},       {"sync", Op::Nop},
        {"synci", Op::Nop},   {"pref", Op::Nop},
    };
    std::span<const InsnDesc> table = insn_table();
    std::vector<Op> ops(table.size() + 1, Op::Other);  // + the reserved id
    for (size_t i = 0; i < table.size(); ++i)
      for (const Name& n : names)
        if (std::strcmp(table[i].name, n.n) == 0) ops[i] = n.op;
    return ops;
  }();
  return t;
}

// A value of the abstract iteration. A value that is not known follows one
// quantity that changes from one iteration to the next (Sym): Count as this
// iteration reads it, or the loop's one induction variable (a register or a
// word of RAM stepped by +1 or -1 each iteration) as it starts the
// iteration; it is linear in it, u = coef * s + off, or a comparison of
// such a value with a known one, rel(u, k) ^ neg.
// (Left uninitialised by default: the analysis runs often and sets what
// it uses.)
struct Val {
  enum Kind : u8 { Known, Linear, Cmp } kind;
  enum Sym : u8 { Count, Ind } sym;
  enum Rel : u8 { Ult = kUlt, Ugt = kUgt, Slt = kSlt, Sgt = kSgt, Eq = kEq } rel;
  bool neg;
  u32 v;     // Known: the value; otherwise the offset
  u32 coef;  // 1 or 0xFFFFFFFF (-1)
  u32 k;
  // Where v and k came from, for a proof to be taken over when a register
  // it read holds another value: pv (pk) the register (0: none) whose
  // value, times sv (sk: 1 or -1), v (k) contains.
  u8 pv, pk;
  u32 sv, sk;
  static Val known(u32 x) { return Val{Known, Count, Ult, false, x, 1, 0, 0, 0, 1, 1}; }
  static Val symbol(Sym s) { return Val{Linear, s, Ult, false, 0, 1, 0, 0, 0, 1, 1}; }
  // The registers v and k came from.
  u32 sources() const { return (pv ? 1u << pv : 0) | (kind == Cmp && pk ? 1u << pk : 0); }
  // The same for register i holding d more than it did.
  void rebase(unsigned i, u32 d) {
    if (pv == i) v += sv * d;
    if (kind == Cmp && pk == i) k += sk * d;
  }
  bool is_known() const { return kind == Known; }
  u32 linear_at(u32 s) const { return coef * s + v; }
  bool test(u32 u) const {
    bool r = false;
    switch (rel) {
      case Ult: r = u < k; break;
      case Ugt: r = u > k; break;
      case Slt: r = static_cast<i32>(u) < static_cast<i32>(k); break;
      case Sgt: r = static_cast<i32>(u) > static_cast<i32>(k); break;
      case Eq: r = u == k; break;
    }
    return r != neg;
  }
  // The value for Count x and the induction variable i.
  u32 at(u32 x, u32 i) const {
    if (kind == Known) return v;
    u32 u = linear_at(sym == Count ? x : i);
    return kind == Linear ? u : test(u) ? 1 : 0;
  }
  // The comparison of a linear value with a known one.
  static Val compare(const Val& lin, Rel rel, u32 k, u8 pk = 0, u32 sk = 1) {
    Val c = lin;
    c.kind = Cmp;
    c.rel = rel;
    c.k = k;
    c.pk = pk;
    c.sk = sk;
    c.neg = false;
    return c;
  }
  // Steps of the quantity (from s0, by dir = +1 or -1 each) after which a
  // comparison first differs from its value at s0 (~0: never).
  u64 first_change(u32 s0, u32 dir) const {
    return steps_until_change(static_cast<CmpRel>(rel), linear_at(s0), k, coef * dir);
  }
};

enum class Verdict { Skip, NotNow, Never };

constexpr unsigned kMaxInsns = 256;  // longest iteration looked at (a main loop and its calls)

bool is_branch_or_jump(Op op) {
  return op == Op::Beq || op == Op::Bne || op == Op::Blez || op == Op::Bgtz || op == Op::Bltz ||
         op == Op::Bgez || op == Op::J || op == Op::Jal || op == Op::Jr || op == Op::Jalr;
}

}  // namespace

// u moves by one each step, so `u rel k` changes only where u crosses an
// edge of the relation: k (and k + 1 for equality), or where it wraps round
// (0 unsigned, 2^31 signed). Closed form, as the proof of a short delay is
// checked thousands of times a second.
u64 steps_until_change(CmpRel rel, u32 u0, u32 k, u32 m) {
  constexpr u64 kNever = ~u64{0};
  if (rel == kEq) return u0 == k ? 1 : u64{(k - u0) * m};
  // Signed as unsigned with the top bit flipped (a step moves both alike).
  if (rel == kSlt || rel == kSgt) u0 ^= 0x80000000u, k ^= 0x80000000u;
  bool lt = rel == kUlt || rel == kSlt;
  // Going down: the complement goes up, and u < k is ~u > ~k.
  if (m != 1) u0 = ~u0, k = ~k, lt = !lt;
  if (lt) {  // u < k going up: false from k, true again from 0
    if (k == 0) return kNever;
    return u0 < k ? u64{k - u0} : u64{0u - u0};
  }
  // u > k going up: true from k + 1, false again from 0
  if (k == 0xFFFFFFFFu) return kNever;
  return u0 > k ? u64{0u - u0} : u64{k + 1 - u0};
}

// ---- the counting delay loop ------------------------------------------------
// A delay loop that counts in memory and clears the watchdog, the shape of
//   head: nop; sw rA,0(rB); lw rC,off(rS); addiu rC,rC,1; sw rC,off(rS);
//         lw rC,off(rS); sltiu rC,rC,N; bne rC,$0,head; nop
// Called from the taken bne (its delay slot next): advances whole
// iterations, each ending at this same point, as many as the count allows
// and all of whose instructions start before the run loop's limit. The
// registers, the counter, Count and the cycle and instruction counts end as
// if each had run; the register store is made once, at the time of the last
// iteration's, which the register's model declares equivalent
// (IoReg::repeatable). Only with fixed fetch and data costs. False: the
// words are not that loop.
bool Core::skip_delay_loop() {
  constexpr unsigned kF = CpuBus::kNotFixed;
  u32 head = cur_pc - 0x1C;
  u32 i0 = (head - fw_base) >> 2;
  if (head - fw_base >= u64{fw_words} * 4 || fw_words - i0 < 9) return false;
  u32 w[9];
  std::memcpy(w, fw_host + size_t{i0} * 4, sizeof w);
  auto op = [](u32 x) { return x >> 26; };
  auto rs = [](u32 x) { return x >> 21 & 31; };
  auto rt = [](u32 x) { return x >> 16 & 31; };
  if (w[0] != 0 || w[8] != 0 || op(w[1]) != 0x2B || (w[1] & 0xFFFF) != 0 || op(w[2]) != 0x23) return false;
  u32 ra = rt(w[1]), rb = rs(w[1]), rc = rt(w[2]), rsb = rs(w[2]), off = w[2] & 0xFFFF;
  if (rc == 0 || rc == ra || rc == rb || rc == rsb) return false;
  if (w[3] != (9u << 26 | rc << 21 | rc << 16 | 1) || w[4] != (0x2Bu << 26 | rsb << 21 | rc << 16 | off) ||
      w[5] != w[2] || op(w[6]) != 0x0B || rs(w[6]) != rc || rt(w[6]) != rc ||
      w[7] != (5u << 26 | rc << 21 | 0xFFF8))
    return false;
  loop_verdicts.leave(cur_pc, w[7], w[0]);  // not for the general analysis
  if (fw_cost == kF || d_load_cost == kF || d_store_cost == kF || !d_writable) return true;
  // The register store goes through its handle, the counter through the
  // data window.
  if (!io_valid || io_va != r[rb] || !io_r.store || !io_r.repeatable || io_r.op == IoReg::Inv ||
      io_r.store_cost == kF)
    return true;
  u32 cva = r[rsb] + static_cast<u32>(static_cast<i32>(static_cast<int16_t>(off)));
  u32 coff = cva - d_base;
  if ((cva & 3) || coff >= d_size || d_size - coff < 4) return true;
  u32 j;
  std::memcpy(&j, d_host + coff, 4);
  u32 n = static_cast<u32>(static_cast<i32>(static_cast<int16_t>(w[6] & 0xFFFF)));
  if (j >= n) return true;
  u64 f = fw_cost + (insn_table()[0].cycles - 1);
  u64 per = 9 * f + io_r.store_cost + 2 * u64{d_load_cost} + d_store_cost;
  u64 start = cycles + cyc;  // the delay slot's first cycle
  if (limit <= start) return true;
  u64 k = std::min<u64>(n - 1 - j, (limit - start) / per);
  if (k == 0) return true;
  u32 cyc0 = cyc;
  // The last iteration's register store: after the delay slot and the nop.
  cycles = start + (k - 1) * per + 2 * f;
  store_direct(r[ra]);
  cyc = cyc0;
  cycles = start - cyc0 + k * per;  // the run loop adds this bne's cycles
  j += static_cast<u32>(k);
  std::memcpy(d_host + coff, &j, 4);
  insns += 9 * k;
  ds_at = insns + 1;
  skipped_iters += k;
  return true;
}

// ---- busy-wait loops in general ------------------------------------------------

namespace {

// The shifts and rotates, by a constant or by a register (s: 0..31).
u32 shifted(Op op, u32 v, u32 s) {
  switch (op) {
    case Op::Sll:
    case Op::Sllv: return v << s;
    case Op::Srl:
    case Op::Srlv: return v >> s;
    case Op::Sra:
    case Op::Srav: return static_cast<u32>(static_cast<i32>(v) >> s);
    default: return s ? (v >> s) | (v << (32 - s)) : v;  // rotr, rotrv
  }
}

// The loop's induction variable, if it has one: a register or a RAM
// location of `size` bytes stepped by `step` (+1 or -1) each iteration.
struct Induction {
  bool on = false;
  bool in_mem = false;
  unsigned reg = 0;
  u32 va = 0;
  unsigned size = 0;
  u32 step = 1;
  u32 i0 = 0;  // its value as the first iteration starts
};

// One abstract iteration of the loop closed by the branch at `bpc` (target
// `head`): from that branch's delay slot round to the branch, or from the
// head round to the delay slot.
struct Iteration {
  Core& c;
  u32 bpc, head;
  Induction ind;
  u64 start;  // the first cycle of the iteration (the delay slot's)
  Val g[32];  // valid where `have` has the register's bit
  u32 have = 0, written = 0, read_first = 0;
  u32 fixed = 0;  // registers whose values the proof depends on as they are
  u32 status;
  unsigned n = 0;       // instructions
  u64 per = 0;          // cycles
  bool counts = false;  // Count read ...
  u64 count_at = 0;     // ... this many cycles into the iteration ...
  u32 x0 = 0;           // ... giving this in the first iteration
  // A repeatable register store.
  bool stores = false;
  u64 store_at = 0;  // its first cycle in the iteration
  u32 store_va = 0, store_value = 0;
  IoReg store_reg;
  u32 store_pa = 0;
  bool store_cach = false;
  u32 sfr_loads[8];
  unsigned n_sfr_loads = 0;
  // What each of those loads depended on: the register's stored value as
  // the iteration found it, as the load saw it, and what it returned.
  struct SfrLoad {
    IoReg h;
    u32 initial, seen, out;
  };
  SfrLoad sfr_seen[8];
  // The words of the path, by their index in the fetch window.
  u32 path_idx[kMaxInsns], path_word[kMaxInsns];
  // Registers whose stores act through their value alone
  // (IoReg::restorable): the value as the iteration found it and as it
  // leaves it, which must be the same.
  struct Shadow {
    u32* value;
    u32 initial, cur;
  };
  Shadow shadows[4];
  unsigned n_shadows = 0;
  // RAM the iteration touches: what it read first and what it left.
  struct Mem {
    u32 va;
    unsigned size;
    bool read_first, stored;
    u32 initial;
    Val val;
  };
  Mem mem[32];
  unsigned n_mem = 0;
  // Sub-word stores of the induction variable plus `off`.
  struct Narrow {
    u32 off;
    unsigned size;
  };
  Narrow narrow[4];
  unsigned n_narrow = 0;
  // The branches whose direction depends on Count or the induction
  // variable, with the direction they took in this iteration.
  Val conds[16];
  bool cond_taken[16];
  unsigned n_conds = 0;

  bool at_head;  // from the head (after the delay slot), else from the delay slot
  bool closing_on_count = false;  // the closing branch's direction is the last of conds

  Iteration(Core& core, u32 b, u32 h, const Induction& in, bool from_head)
      : c(core), bpc(b), head(h), ind(in), start(from_head ? core.cycles : core.cycles + core.cyc),
        status(core.status), at_head(from_head) {
  }

  // A register's value as the instruction takes it: rd() for one that
  // depends on the value itself (an address, a shift, a branch decided
  // now), which ties the proof to the values it came from; rd_keep() for
  // one whose value it only adds to a result it keeps as it goes.
  const Val& rd(unsigned i) {
    const Val& v = rd_keep(i);
    fixed |= v.sources();
    return v;
  }
  const Val& rd_keep(unsigned i) {
    u32 bit = 1u << i;
    if (!(have & bit)) {
      if (ind.on && !ind.in_mem && ind.reg == i) {
        g[i] = Val::symbol(Val::Ind);
      } else {
        g[i] = Val::known(c.r[i]);
        g[i].pv = static_cast<u8>(i);
      }
      have |= bit;
    }
    if (!(written & bit)) read_first |= bit;
    return g[i];
  }
  // The sum (sub: difference) of two offsets and where they came from:
  // one source is kept, two tie the proof to both.
  void add_sources(Val& r, const Val& a, const Val& b, bool sub) {
    u32 sb = sub ? 0u - b.sv : b.sv;
    if (a.pv && b.pv) {
      fixed |= 1u << a.pv | 1u << b.pv;
      r.pv = 0;
    } else if (b.pv) {
      r.pv = b.pv, r.sv = sb;
    } else {
      r.pv = a.pv, r.sv = a.sv;
    }
  }
  void wr(unsigned i, const Val& v) {
    if (i == 0) return;
    written |= 1u << i;
    have |= 1u << i;
    g[i] = v;
  }
  bool takeable() const {
    return c.req_ripl > ((status & kStIPLMask) >> kStIPLShift) && (status & kStIE) &&
           !(status & (kStEXL | kStERL)) && !(c.debug & kDbgDM);
  }
  // Count at a cycle of this run, in ticks since the timer's base.
  u64 ticks_at(u64 cyc_at) const {
    Time t = c.run_t0 + (cyc_at - c.run_c0) * c.period;
    return static_cast<u64>((t - c.t_base) / (2 * c.period));
  }
  u32 value0(const Val& v) const { return v.at(x0, ind.i0); }

  Mem* find_mem(u32 va, unsigned size, Verdict& why) {
    for (unsigned i = 0; i < n_mem; ++i) {
      Mem& m = mem[i];
      if (m.va == va && m.size == size) return &m;
      if (va < m.va + m.size && m.va < va + size) return why = Verdict::Never, nullptr;  // overlapping
    }
    return nullptr;
  }

  // A load of `size` bytes at va (not sign-extended): false and `why`
  // when it cannot be modelled.
  bool load(u32 va, unsigned size, Val& out, Verdict& why) {
    if (va & (size - 1)) return why = Verdict::Never, false;
    u32 off = va - c.d_base;
    if (off < c.d_size && c.d_size - off >= size) {
      if (c.d_load_cost == CpuBus::kNotFixed) return why = Verdict::NotNow, false;
      why = Verdict::Skip;
      Mem* m = find_mem(va, size, why);
      if (why == Verdict::Never) return false;
      if (!m) {
        if (n_mem == std::size(mem)) return why = Verdict::Never, false;
        u32 v = 0;
        std::memcpy(&v, c.d_host + off, size);
        m = &mem[n_mem++];
        *m = Mem{va, size, true, false, v, Val::known(v)};
        if (ind.on && ind.in_mem && ind.va == va && ind.size == size) m->val = Val::symbol(Val::Ind);
      }
      out = m->val;
      per += c.d_load_cost;
      return true;
    }
    // A register: word loads of a stable one, through its direct path.
    if (size != 4) return why = Verdict::Never, false;
    IoReg h;
    u32 pa = 0;
    bool cach = false;
    if (c.io_valid && va == c.io_va) {
      h = c.io_r;
      pa = c.io_pa;
    } else {
      if (!c.translate(va, pa, cach) || c.find_region(pa)) return why = Verdict::NotNow, false;
      if (!c.bus.io_reg(pa, cach, h)) return why = Verdict::Never, false;
    }
    if (!h.load || !h.stable) return why = Verdict::Never, false;
    if (h.load_cost == CpuBus::kNotFixed) return why = Verdict::NotNow, false;
    if (stores && va == store_va) return why = Verdict::Never, false;
    if (n_sfr_loads == std::size(sfr_loads)) return why = Verdict::Never, false;
    sfr_loads[n_sfr_loads++] = va;
    // The value as stored so far in this iteration, if it was; a load whose
    // effect is not yet had is left to the run loop.
    u32 stored = *h.value;
    for (unsigned i = 0; i < n_shadows; ++i)
      if (shadows[i].value == h.value) stored = shadows[i].cur;
    u32 v = stored;
    if (h.read_hook && !(h.quiet_read && h.quiet_read(h.model, h.index, stored, v)))
      return why = Verdict::NotNow, false;
    sfr_seen[n_sfr_loads - 1] = SfrLoad{h, *h.value, stored, v};
    out = Val::known(v & h.mask);
    per += h.load_cost;
    return true;
  }

  bool store(u32 va, unsigned size, const Val& v, u32 f, Verdict& why) {
    if (va & (size - 1)) return why = Verdict::Never, false;
    u32 off = va - c.d_base;
    if (off < c.d_size && c.d_size - off >= size) {
      // RAM, outside the code being run.
      if (!c.d_writable) return why = Verdict::Never, false;
      if (c.d_store_cost == CpuBus::kNotFixed) return why = Verdict::NotNow, false;
      u32 pa = c.d_pbase + off;
      if (pa < c.fw_pbase + u64{c.fw_words} * 4 && c.fw_pbase < pa + size) return why = Verdict::Never, false;
      why = Verdict::Skip;
      Mem* m = find_mem(va, size, why);
      if (why == Verdict::Never) return false;
      if (!m) {
        if (n_mem == std::size(mem)) return why = Verdict::Never, false;
        m = &mem[n_mem++];
        *m = Mem{va, size, false, false, 0, v};
      }
      // A sub-word store keeps the low bits. A value that follows the
      // induction variable is kept as it is, the skip limited to the
      // iterations in which it fits.
      Val sv = v;
      if (size < 4 && v.is_known()) {
        sv.v &= (1u << (8 * size)) - 1;
      } else if (size < 4) {
        if (v.kind != Val::Linear || v.sym != Val::Ind || v.coef != 1 || n_narrow == std::size(narrow))
          return why = Verdict::Never, false;
        narrow[n_narrow++] = Narrow{v.v, size};
      }
      m->stored = true;
      m->val = sv;
      per += c.d_store_cost;
      return true;
    }
    if (size != 4 || !v.is_known()) return why = Verdict::Never, false;
    IoReg h;
    u32 pa = 0;
    bool cach = false;
    if (c.io_valid && va == c.io_va) {
      h = c.io_r;
      pa = c.io_pa;
      cach = c.io_cach;
    } else {
      if (!c.translate(va, pa, cach) || c.find_region(pa)) return why = Verdict::Never, false;
      if (!c.bus.io_reg(pa, cach, h)) return why = Verdict::Never, false;
    }
    if (h.store && h.restorable && !h.w1c) return restore_store(h, v.v, why);
    if (stores) return why = Verdict::Never, false;
    for (unsigned i = 0; i < n_sfr_loads; ++i)
      if (sfr_loads[i] == va) return why = Verdict::Never, false;
    if (!h.store || !h.repeatable || h.op == IoReg::Inv) return why = Verdict::Never, false;
    if (h.store_cost == CpuBus::kNotFixed) return why = Verdict::NotNow, false;
    stores = true;
    store_at = per - f;  // the store instruction's first cycle
    store_va = va, store_value = v.v, store_reg = h, store_pa = pa, store_cach = cach;
    per += h.store_cost;
    return true;
  }

  // A store to a register that acts through its value alone, followed on
  // its shadow: it may clear bits the iteration found set and set them
  // again, never set one it found clear.
  bool restore_store(const IoReg& h, u32 v, Verdict& why) {
    if (h.store_cost == CpuBus::kNotFixed) return why = Verdict::NotNow, false;
    Shadow* s = nullptr;
    for (unsigned i = 0; i < n_shadows; ++i)
      if (shadows[i].value == h.value) s = &shadows[i];
    if (!s) {
      if (n_shadows == std::size(shadows)) return why = Verdict::Never, false;
      s = &shadows[n_shadows++];
      *s = Shadow{h.value, *h.value, *h.value};
    }
    u32 target = h.op == IoReg::Write ? v : h.op == IoReg::Clr ? s->cur & ~v : h.op == IoReg::Set ? s->cur | v : s->cur ^ v;
    u32 nv = (s->cur & ~h.writable) | (target & h.writable);
    if (nv & ~s->initial) return why = Verdict::Never, false;
    s->cur = nv;
    per += h.store_cost;
    return true;
  }
  // Every such register as the iteration found it.
  bool restored() const {
    for (unsigned i = 0; i < n_shadows; ++i)
      if (shadows[i].cur != shadows[i].initial) return false;
    return true;
  }

  // A conditional branch's condition: known, or a comparison. False: not
  // one the skip models.
  // (The operands as rd_keep() gives them: what the condition keeps of
  // them stays tied to their sources, the rest is fixed.)
  bool condition(Op op, const Val& a, const Val& b, Val& cond) {
    switch (op) {
      case Op::Beq:
      case Op::Bne: {
        bool ne = op == Op::Bne;
        if (a.is_known() && b.is_known()) {
          fixed |= a.sources() | b.sources();
          cond = Val::known((a.v == b.v) != ne);
          return true;
        }
        const Val& x = a.is_known() ? b : a;
        const Val& y = a.is_known() ? a : b;
        if (!y.is_known()) return false;
        if (x.kind == Val::Cmp && y.v == 0) {
          fixed |= y.sources();
          cond = x;
          cond.neg = x.neg != !ne;  // bne cmp,$0: taken while cmp
        } else if (x.kind == Val::Linear) {
          cond = Val::compare(x, Val::Eq, y.v, y.pv, y.sv);
          cond.neg = ne;
        } else {
          return false;
        }
        return true;
      }
      case Op::Blez:
      case Op::Bgtz:
      case Op::Bltz:
      case Op::Bgez: {
        if (a.is_known()) {
          fixed |= a.sources();
          i32 s = static_cast<i32>(a.v);
          bool t = op == Op::Blez ? s <= 0 : op == Op::Bgtz ? s > 0 : op == Op::Bltz ? s < 0 : s >= 0;
          cond = Val::known(t);
        } else if (a.kind == Val::Linear) {
          // u <= 0 is u < 1 (signed); u > 0 its negation.
          bool one = op == Op::Blez || op == Op::Bgtz;
          cond = Val::compare(a, Val::Slt, one ? 1 : 0);
          cond.neg = op == Op::Bgtz || op == Op::Bgez;
        } else {
          return false;
        }
        return true;
      }
      default: return false;
    }
  }
  // The direction of a branch in this iteration; a comparison is kept to
  // bound the skip.
  bool decide(const Val& cond, bool& taken) {
    if (cond.is_known()) {
      fixed |= cond.sources();
      taken = cond.v != 0;
      return true;
    }
    if (cond.sym == Val::Count && !counts) return false;
    if (n_conds == std::size(conds)) return false;
    taken = value0(cond) != 0;
    conds[n_conds] = cond;
    cond_taken[n_conds++] = taken;
    return true;
  }

  Verdict run();
};

Verdict Iteration::run() {
  const std::vector<Op>& ops = op_table();
  const u32 f = c.fw_cost + insn_table()[0].cycles - 1;
  u32 pc = at_head ? head : bpc + 4, npc = at_head ? head + 4 : head;
  bool slot = !at_head;  // pc is a delay slot
  bool closed = false;   // the closing branch ran: its delay slot is next
  for (;;) {
    if (n == kMaxInsns) return Verdict::Never;
    u32 idx = (pc - c.fw_base) >> 2;
    if ((pc & 3) || pc - c.fw_base >= u64{c.fw_words} * 4) return Verdict::NotNow;
    u32 w;
    std::memcpy(&w, c.fw_host + size_t{idx} * 4, 4);
    Decoded& d = c.fw_dec[idx];
    if (d.raw != w) d = decode(w);  // as the run loop would
    path_idx[n] = idx, path_word[n] = w;
    Op op = ops[d.id];
    u32 cur = pc;
    pc = npc;
    npc += 4;
    bool next_slot = false;
    ++n;
    per += f;
    Verdict why = Verdict::Never;
    const u32 imm = d.imm, uimm = d.raw & 0xFFFF;
    auto branch_to = [&](u32 target) {
      npc = target;
      next_slot = true;
    };
    if (is_branch_or_jump(op) && slot) return Verdict::Never;  // a branch in a delay slot
    if (cur == bpc) {
      // The closing branch: taken round to the head in every skipped
      // iteration.
      Val cond;
      if (op == Op::J) cond = Val::known(1);
      else if (!condition(op, rd_keep(d.rs), rd_keep(d.rt), cond)) return Verdict::Never;
      u32 target = op == Op::J ? (pc & 0xF0000000u) | ((d.raw & 0x03FFFFFFu) << 2) : pc + (imm << 2);
      if (target != head) return Verdict::Never;
      bool taken;
      if (!decide(cond, taken)) return Verdict::Never;
      closing_on_count = !cond.is_known();
      if (!taken) return Verdict::NotNow;
      if (!at_head) return Verdict::Skip;
      closed = true;
      slot = true;
      continue;
    }
    switch (op) {
      case Op::Nop: break;
      case Op::Sll:
      case Op::Srl:
      case Op::Rotr:
      case Op::Sra: {
        if (d.rd == 0) break;  // nop, ssnop, ehb
        const Val& t = rd(d.rt);
        if (!t.is_known()) return Verdict::Never;
        wr(d.rd, Val::known(shifted(op, t.v, d.sa)));
        break;
      }
      case Op::Sllv:
      case Op::Srlv:
      case Op::Rotrv:
      case Op::Srav: {
        const Val &t = rd(d.rt), &s0 = rd(d.rs);
        if (!t.is_known() || !s0.is_known()) return Verdict::Never;
        wr(d.rd, Val::known(shifted(op, t.v, s0.v & 31)));
        break;
      }
      case Op::Addu:
      case Op::Subu:
      case Op::Addiu: {
        Val a = rd_keep(d.rs);
        Val b = op == Op::Addiu ? Val::known(imm) : rd_keep(d.rt);
        bool sub = op == Op::Subu;
        unsigned dst = op == Op::Addiu ? d.rt : d.rd;
        Val r;
        if (a.is_known() && b.is_known()) {
          r = Val::known(sub ? a.v - b.v : a.v + b.v);
        } else if (a.kind == Val::Linear && b.is_known()) {
          r = a;
          r.v = sub ? a.v - b.v : a.v + b.v;
        } else if (a.is_known() && b.kind == Val::Linear) {
          r = b;
          if (sub) {
            r.coef = 0u - b.coef;
            r.v = a.v - b.v;
          } else {
            r.v = b.v + a.v;
          }
        } else if (sub && a.kind == Val::Linear && b.kind == Val::Linear && a.sym == b.sym && a.coef == b.coef) {
          r = Val::known(a.v - b.v);  // the quantity cancels
        } else {
          fixed |= a.sources() | b.sources();
          return Verdict::Never;
        }
        add_sources(r, a, b, sub);
        wr(dst, r);
        break;
      }
      case Op::And:
      case Op::Or:
      case Op::Xor:
      case Op::Nor:
      case Op::Movz:
      case Op::Movn: {
        const Val &ka = rd_keep(d.rs), &kb = rd_keep(d.rt);
        if ((op == Op::Or || op == Op::Xor) && (d.rs == 0 || d.rt == 0)) {
          wr(d.rd, d.rs == 0 ? kb : ka);  // a move
          break;
        }
        const Val &a = rd(d.rs), &b = rd(d.rt);
        (void)ka, (void)kb;
        if ((op == Op::Or || op == Op::Xor) && a.is_known() != b.is_known() && (a.is_known() ? a.v : b.v) == 0) {
          wr(d.rd, a.is_known() ? b : a);  // a move
          break;
        }
        if (op == Op::Movz || op == Op::Movn) {
          if (!b.is_known()) return Verdict::Never;
          if ((b.v == 0) == (op == Op::Movz)) wr(d.rd, a);
          break;
        }
        if (!a.is_known() || !b.is_known()) return Verdict::Never;
        u32 x = a.v, y = b.v;
        if (op == Op::And) wr(d.rd, Val::known(x & y));
        else if (op == Op::Or) wr(d.rd, Val::known(x | y));
        else if (op == Op::Xor) wr(d.rd, Val::known(x ^ y));
        else wr(d.rd, Val::known(~(x | y)));
        break;
      }
      case Op::Slt:
      case Op::Sltu:
      case Op::Slti:
      case Op::Sltiu: {
        bool imm_form = op == Op::Slti || op == Op::Sltiu;
        bool sgn = op == Op::Slt || op == Op::Slti;
        Val a = rd_keep(d.rs);
        Val b = imm_form ? Val::known(imm) : rd_keep(d.rt);
        unsigned dst = imm_form ? d.rt : d.rd;
        if (a.is_known() && b.is_known()) {
          fixed |= a.sources() | b.sources();
          bool r = sgn ? static_cast<i32>(a.v) < static_cast<i32>(b.v) : a.v < b.v;
          wr(dst, Val::known(r));
        } else if (a.kind == Val::Linear && b.is_known()) {
          wr(dst, Val::compare(a, sgn ? Val::Slt : Val::Ult, b.v, b.pv, b.sv));
        } else if (a.is_known() && b.kind == Val::Linear) {
          wr(dst, Val::compare(b, sgn ? Val::Sgt : Val::Ugt, a.v, a.pv, a.sv));
        } else if (a.kind == Val::Cmp && b.is_known() && !sgn && b.v == 1) {
          fixed |= b.sources();
          a.neg = !a.neg;  // sltiu r, cmp, 1: the negation
          wr(dst, a);
        } else {
          fixed |= a.sources() | b.sources();
          return Verdict::Never;
        }
        break;
      }
      case Op::Andi:
      case Op::Ori:
      case Op::Xori: {
        Val a = rd_keep(d.rs);
        if (a.kind != Val::Cmp) fixed |= a.sources();
        if (a.kind == Val::Cmp && ((op == Op::Andi && uimm == 1) || (op != Op::Andi && uimm == 0))) {
          wr(d.rt, a);  // 0 or 1 kept
          break;
        }
        if (a.kind == Val::Cmp && op == Op::Xori && uimm == 1) {
          a.neg = !a.neg;
          wr(d.rt, a);
          break;
        }
        if (!a.is_known()) return Verdict::Never;
        u32 r = op == Op::Andi ? a.v & uimm : op == Op::Ori ? a.v | uimm : a.v ^ uimm;
        wr(d.rt, Val::known(r));
        break;
      }
      case Op::Lui: wr(d.rt, Val::known(uimm << 16)); break;
      case Op::Ext:
      case Op::Ins:
      case Op::Seb:
      case Op::Seh: {
        const Val &s = rd(d.rs), &t = rd(d.rt);
        if (!s.is_known() || !t.is_known()) return Verdict::Never;
        if (op == Op::Ext) {
          unsigned lsb = d.sa, size = d.rd + 1u;
          if (lsb + size > 32) return Verdict::Never;  // raises RI
          wr(d.rt, Val::known(static_cast<u32>((u64{s.v} >> lsb) & ((u64{1} << size) - 1))));
        } else if (op == Op::Ins) {
          unsigned lsb = d.sa, msb = d.rd;
          if (msb < lsb) return Verdict::Never;
          u32 mask = static_cast<u32>(((u64{1} << (msb - lsb + 1)) - 1) << lsb);
          wr(d.rt, Val::known((t.v & ~mask) | ((s.v << lsb) & mask)));
        } else if (op == Op::Seb) {
          wr(d.rd, Val::known(static_cast<u32>(static_cast<i32>(static_cast<int8_t>(t.v & 0xFF)))));
        } else {
          wr(d.rd, Val::known(static_cast<u32>(static_cast<i32>(static_cast<int16_t>(t.v & 0xFFFF)))));
        }
        break;
      }
      case Op::Beq:
      case Op::Bne:
      case Op::Blez:
      case Op::Bgtz:
      case Op::Bltz:
      case Op::Bgez: {
        Val cond;
        bool taken;
        if (!condition(op, rd_keep(d.rs), rd_keep(d.rt), cond) || !decide(cond, taken)) return Verdict::Never;
        next_slot = true;  // the delay slot runs either way
        if (taken) npc = pc + (imm << 2);
        break;
      }
      case Op::J: branch_to((pc & 0xF0000000u) | ((d.raw & 0x03FFFFFFu) << 2)); break;
      case Op::Jal:
        wr(31, Val::known(npc));
        branch_to((pc & 0xF0000000u) | ((d.raw & 0x03FFFFFFu) << 2));
        break;
      case Op::Jr:
      case Op::Jalr: {
        const Val& t = rd(d.rs);
        if (!t.is_known()) return Verdict::Never;
        u32 target = t.v;
        if (op == Op::Jalr) wr(d.rd, Val::known(npc));
        branch_to(target);
        break;
      }
      case Op::Lb:
      case Op::Lbu:
      case Op::Lh:
      case Op::Lhu:
      case Op::Lw: {
        const Val& base = rd(d.rs);
        if (!base.is_known()) return Verdict::Never;
        unsigned size = op == Op::Lw ? 4 : (op == Op::Lh || op == Op::Lhu) ? 2 : 1;
        Val v;
        if (!load(base.v + imm, size, v, why)) return why;
        if (op == Op::Lb || op == Op::Lh) {
          if (!v.is_known()) return Verdict::Never;
          v.v = op == Op::Lb ? static_cast<u32>(static_cast<i32>(static_cast<int8_t>(v.v)))
                             : static_cast<u32>(static_cast<i32>(static_cast<int16_t>(v.v)));
        }
        wr(d.rt, v);
        break;
      }
      case Op::Sb:
      case Op::Sh:
      case Op::Sw: {
        const Val& base = rd(d.rs);
        const Val& v = rd(d.rt);
        if (!base.is_known()) return Verdict::Never;
        unsigned size = op == Op::Sw ? 4 : op == Op::Sh ? 2 : 1;
        if (!store(base.v + imm, size, v, f, why)) return why;
        break;
      }
      case Op::Mfc0:
      case Op::Rdhwr: {
        unsigned sel = d.raw & 7;
        bool cnt;
        if (op == Op::Rdhwr) {
          if (d.rd != 2 || !(c.kernel() || (c.hwrena >> 2 & 1))) return Verdict::Never;
          cnt = true;
        } else {
          if (!c.cp0_usable()) return Verdict::Never;
          cnt = d.rd == 9 && sel == 0;
          if (!cnt && !(d.rd == 12 && sel == 0)) return Verdict::Never;
        }
        if (!cnt) {
          wr(d.rt, Val::known(status));
          break;
        }
        if (counts || c.count_stopped) return Verdict::Never;
        counts = true;
        count_at = per - f;
        x0 = c.count_base + static_cast<u32>(ticks_at(start + count_at));
        wr(d.rt, Val::symbol(Val::Count));
        break;
      }
      case Op::Di:
      case Op::Ei:
        if (!c.cp0_usable()) return Verdict::Never;
        wr(d.rt, Val::known(status));
        if (op == Op::Di) status &= ~kStIE;
        else status |= kStIE;
        break;
      default: return Verdict::Never;
    }
    if (takeable()) return Verdict::NotNow;
    if (closed) return Verdict::Skip;
    slot = next_slot;
  }
}

// What an iteration carries into the next: false when it changes anything
// it read first other than the induction variable (set in `found`, if the
// iteration carries exactly one value stepped by +1 or -1 and none was
// assumed).
bool carries(Iteration& it, const Core& c, Induction& found) {
  unsigned changed = 0;
  Induction cand;
  auto stepped = [](u32 from, u32 to, unsigned size, u32& step) {
    u32 mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    if (((from + 1) & mask) == to) return step = 1, true;
    if (((from - 1) & mask) == to) return step = 0xFFFFFFFFu, true;
    return false;
  };
  auto is_ind_next = [&](const Val& v) {
    return v.kind == Val::Linear && v.sym == Val::Ind && v.coef == 1 && v.v == it.ind.step;
  };
  for (unsigned i = 1; i < 32; ++i) {
    if (!((it.written & it.read_first) >> i & 1)) continue;
    const Val& v = it.g[i];
    if (it.ind.on && !it.ind.in_mem && it.ind.reg == i) {
      if (!is_ind_next(v)) return false;
      it.fixed |= v.sources();
      continue;
    }
    // The same value: the register itself passed through holds for any
    // value; anything else only for these.
    if (!(v.is_known() && v.pv == i && v.sv == 1)) it.fixed |= v.sources() | 1u << i;
    if (v.is_known() && v.v == c.r[i]) continue;
    if (!v.is_known() || it.ind.on || ++changed > 1 || !stepped(c.r[i], v.v, 4, cand.step)) return false;
    cand.on = true, cand.in_mem = false, cand.reg = i, cand.size = 4, cand.i0 = c.r[i];
  }
  for (unsigned i = 0; i < it.n_mem; ++i) {
    const Iteration::Mem& m = it.mem[i];
    if (!m.read_first || !m.stored) continue;
    it.fixed |= m.val.sources();
    if (it.ind.on && it.ind.in_mem && it.ind.va == m.va) {
      if (!is_ind_next(m.val)) return false;
      continue;
    }
    if (m.val.is_known() && m.val.v == m.initial) continue;
    if (!m.val.is_known() || it.ind.on || ++changed > 1 || !stepped(m.initial, m.val.v, m.size, cand.step))
      return false;
    cand.on = true, cand.in_mem = true, cand.va = m.va, cand.size = m.size, cand.i0 = m.initial;
  }
  if (cand.on) found = cand;
  return true;
}

// The full analysis: once with every value known; if that shows one value
// stepped by one, again with it as the induction variable.
Verdict analyse(Iteration& it, u32 bpc, u32 head, bool at_head) {
  Core& c = it.c;
  Induction ind;
  Verdict v = it.run();
  if (v == Verdict::Skip && !carries(it, c, ind)) v = Verdict::Never;
  if (v == Verdict::Skip && ind.on) {
    static_assert(std::is_trivially_destructible_v<Iteration>);
    new (&it) Iteration(c, bpc, head, ind, at_head);
    v = it.run();
    Induction again;
    if (v == Verdict::Skip && !carries(it, c, again)) v = Verdict::Never;
  }
  if (it.status != c.status && v == Verdict::Skip) v = Verdict::Never;
  if (v == Verdict::Skip && !it.restored()) v = Verdict::Never;
  return v;
}

}  // namespace

struct ProvenLoops::Slot {
  bool valid = false;
  u32 bpc = 0, head = 0;
  bool at_head = false;
  const u8* fw_host = nullptr;
  u32 fw_base = 0, fw_words = 0;
  u8* d_host = nullptr;
  u32 d_base = 0, d_size = 0, d_pbase = 0;
  bool d_writable = false;
  unsigned fw_cost = 0, d_load_cost = 0, d_store_cost = 0;
  u32 status = 0, debug = 0, hwrena = 0;
  unsigned req_ripl = 0;
  bool count_stopped = false;
  // A plain Count poll (see quick_skip()).
  bool quick = false;
  u32 keep = 0;   // the registers whose values the proof read
  u32 fixed = 0;  // those of them it holds only for the values it read
  u32 r[32] = {};
  alignas(Iteration) unsigned char it[sizeof(Iteration)];
  Iteration& iteration() { return *std::launder(reinterpret_cast<Iteration*>(it)); }
};

ProvenLoops::ProvenLoops() : s_(new Slot[kSize]) {}
ProvenLoops::~ProvenLoops() = default;
ProvenLoops::Slot& ProvenLoops::at(u32 pc) { return s_[(pc >> 2) & (kSize - 1)]; }
void ProvenLoops::clear() {
  for (unsigned i = 0; i < kSize; ++i) s_[i].valid = s_[i].quick = false;
}

namespace {

// The registers an iteration's proof read whose values it took as known
// (the induction variable's register is symbolic).
u32 kept_registers(const Iteration& it) {
  u32 m = it.read_first & ~1u;
  if (it.ind.on && !it.ind.in_mem) m &= ~(1u << it.ind.reg);
  return m;
}

// A proof quick_skip() can re-check: from the head, along consecutive words
// (the word before the branch among them, so the branch is not in a delay
// slot while they stay), no access to RAM or registers, no induction
// variable and one branch that depends on Count: the closing one.
bool is_count_poll(const Iteration& it) {
  if (!it.at_head || it.head >= it.bpc || it.n > 8 || it.n_mem || it.n_sfr_loads || it.n_shadows || it.stores ||
      it.ind.on || it.n_narrow || !it.counts || it.n_conds != 1 || !it.closing_on_count ||
      it.conds[0].kind != Val::Cmp || it.conds[0].sym != Val::Count)
    return false;
  for (unsigned i = 0; i < it.n; ++i)
    if (it.path_idx[i] != it.path_idx[0] + i) return false;
  for (u32 w = it.written & ~1u; w; w &= w - 1) {
    const Val& v = it.g[__builtin_ctz(w)];
    if (!v.is_known() && v.sym != Val::Count) return false;
  }
  return true;
}

// The iteration in s (analysed in place) proven: what the proof read.
void remember(ProvenLoops::Slot& s, const Iteration& it, const Core& c) {
  s.valid = true;
  s.bpc = it.bpc, s.head = it.head, s.at_head = it.at_head;
  s.fw_host = c.fw_host, s.fw_base = c.fw_base, s.fw_words = c.fw_words;
  s.d_host = c.d_host, s.d_base = c.d_base, s.d_size = c.d_size, s.d_pbase = c.d_pbase;
  s.d_writable = c.d_writable;
  s.fw_cost = c.fw_cost, s.d_load_cost = c.d_load_cost, s.d_store_cost = c.d_store_cost;
  s.status = c.status, s.debug = c.debug, s.hwrena = c.hwrena, s.req_ripl = c.req_ripl;
  s.count_stopped = c.count_stopped;
  s.keep = kept_registers(it);
  s.fixed = it.fixed & s.keep;
  std::memcpy(s.r, c.r, sizeof s.r);
  s.quick = is_count_poll(it);
}

// Whether the proof in s holds for the core as it is: everything it read is
// as it was, the words of its path too, and every branch that depends on
// Count or the induction variable goes the same way from their values now.
// If so, the proven iteration, made the one from now on; else nullptr.
Iteration* still_holds(ProvenLoops::Slot& s, Core& c, u32 bpc, u32 head, bool at_head, u64 start) {
  if (!s.valid || s.bpc != bpc || s.head != head || s.at_head != at_head ||
      s.fw_host != c.fw_host || s.fw_base != c.fw_base || s.fw_words != c.fw_words || s.d_host != c.d_host ||
      s.d_base != c.d_base || s.d_size != c.d_size || s.d_pbase != c.d_pbase || s.d_writable != c.d_writable ||
      s.fw_cost != c.fw_cost || s.d_load_cost != c.d_load_cost || s.d_store_cost != c.d_store_cost ||
      s.status != c.status || s.debug != c.debug || s.hwrena != c.hwrena || s.req_ripl != c.req_ripl ||
      s.count_stopped != c.count_stopped)
    return nullptr;
  // Registers that hold other values: only those the proof's results
  // merely add.
  u32 moved = 0;
  for (u32 m = s.keep; m; m &= m - 1) {
    unsigned i = static_cast<unsigned>(__builtin_ctz(m));
    if (c.r[i] != s.r[i]) {
      if (s.fixed >> i & 1) return nullptr;
      moved |= 1u << i;
    }
  }
  Iteration& p = s.iteration();
  for (unsigned i = 0; i < p.n; ++i) {
    u32 w;
    std::memcpy(&w, c.fw_host + size_t{p.path_idx[i]} * 4, 4);
    if (w != p.path_word[i]) return nullptr;
  }
  u32 i0 = 0;
  for (unsigned i = 0; i < p.n_mem; ++i) {
    const Iteration::Mem& m = p.mem[i];
    u32 v = 0;
    std::memcpy(&v, c.d_host + (m.va - c.d_base), m.size);
    if (p.ind.on && p.ind.in_mem && p.ind.va == m.va) {
      i0 = v;
    } else if (m.read_first && v != m.initial) {
      return nullptr;
    }
  }
  for (unsigned i = 0; i < p.n_sfr_loads; ++i) {
    const Iteration::SfrLoad& l = p.sfr_seen[i];
    if (*l.h.value != l.initial) return nullptr;
    u32 v = l.seen;
    if (l.h.read_hook && !l.h.quiet_read(l.h.model, l.h.index, l.seen, v)) return nullptr;
    if (v != l.out) return nullptr;
  }
  for (unsigned i = 0; i < p.n_shadows; ++i)
    if (*p.shadows[i].value != p.shadows[i].initial) return nullptr;
  if (p.ind.on && !p.ind.in_mem) i0 = c.r[p.ind.reg];
  // The proof for the registers' values now.
  for (u32 m = moved; m; m &= m - 1) {
    unsigned i = static_cast<unsigned>(__builtin_ctz(m));
    u32 d = c.r[i] - s.r[i];
    for (u32 w = p.written; w; w &= w - 1) p.g[__builtin_ctz(w)].rebase(i, d);
    for (unsigned j = 0; j < p.n_conds; ++j) p.conds[j].rebase(i, d);
    s.r[i] = c.r[i];
  }
  p.start = start;
  p.ind.i0 = i0;
  if (p.counts) p.x0 = c.count_base + static_cast<u32>(p.ticks_at(start + p.count_at));
  for (unsigned i = 0; i < p.n_conds; ++i)
    if ((p.value0(p.conds[i]) != 0) != p.cond_taken[i]) return nullptr;
  return &p;
}

// A Count poll's proof (is_count_poll()) checked and the loop advanced, at
// its head, without the general path: the same checks as still_holds() on
// what such a proof can depend on (the words, the registers read, Status
// and the interrupt request, the fetch window and cost) and the same
// bound and final state as Core::skip_loop_from. 1: skipped; 0: none
// skipped (none fits, or the wait ends in this iteration); -1: left to the
// general path.
int quick_skip(ProvenLoops::Slot& s, Core& c, u32 bpc) {
  const u64 start = c.cycles;
  if (s.fw_host != c.fw_host || s.fw_base != c.fw_base || s.fw_words != c.fw_words || s.fw_cost != c.fw_cost ||
      s.status != c.status || s.debug != c.debug || s.hwrena != c.hwrena || s.req_ripl != c.req_ripl ||
      s.count_stopped != c.count_stopped || c.limit <= start)
    return -1;
  Iteration& p = s.iteration();
  if (std::memcmp(c.fw_host + size_t{p.path_idx[0]} * 4, p.path_word, size_t{p.n} * 4) != 0) return -1;
  for (u32 m = s.keep; m; m &= m - 1) {
    unsigned i = static_cast<unsigned>(__builtin_ctz(m));
    u32 d = c.r[i] - s.r[i];
    if (d == 0) continue;
    if (s.fixed >> i & 1) return -1;
    for (u32 w = p.written; w; w &= w - 1) p.g[__builtin_ctz(w)].rebase(i, d);
    p.conds[0].rebase(i, d);
    s.r[i] = c.r[i];
  }
  const Val& cond = p.conds[0];
  const u64 c0 = start + p.count_at;
  const Time a = c.run_t0 + (c0 - c.run_c0) * c.period - c.t_base;
  const u64 ticks0 = static_cast<u64>(a / (2 * c.period));
  p.start = start;
  p.x0 = c.count_base + static_cast<u32>(ticks0);
  const u32 u0 = cond.linear_at(p.x0);
  const u32 bw = p.path_word[(bpc - p.head) / 4], hw = p.path_word[0];
  if (cond.test(u0) != p.cond_taken[0]) {
    // The closing branch falls through in this iteration (the wait is
    // over): what an analysis would find too, while the proof is kept
    // for the next time the loop is entered.
    c.loop_verdicts.note(bpc, bw, hw, false, 0, true);
    return 0;
  }
  const u64 per = p.per;
  u64 k = (c.limit - start) / per;
  const u64 dist = steps_until_change(static_cast<CmpRel>(cond.rel), u0, cond.k, cond.coef);
  if (dist != ~u64{0}) {
    Time m = (ticks0 + dist) * (2 * c.period), b = per * c.period;
    k = std::min<u64>(k, a >= m ? 0 : (m - a + b - 1) / b);
  }
  c.loop_verdicts.note(bpc, bw, hw, false, k, true);
  if (k == 0) return 0;
  const u32 x_last = c.count_base + static_cast<u32>(p.ticks_at(start + (k - 1) * per + p.count_at));
  for (u32 w = p.written & ~1u; w; w &= w - 1) {
    unsigned i = static_cast<unsigned>(__builtin_ctz(w));
    c.r[i] = p.g[i].at(x_last, 0);
  }
  c.insns += u64{p.n} * k;
  c.cycles = start + k * per;
  c.ds_at = c.insns - 1;  // the instruction before the head was a delay slot
  c.skipped_iters += k;
  return 1;
}

}  // namespace

void Core::skip_loop() {
  if (!loop_verdicts.pass(cur_pc)) skip_loop_from(cur_pc, npc, false);
}

bool Core::skip_loop_at_head(u32 bpc) { return skip_loop_from(bpc, pc, true); }

bool Core::skip_loop_from(u32 bpc, u32 head, bool at_head) {
  if (dbg_attn || !running || fw_cost == CpuBus::kNotFixed) return false;
  if (ProvenLoops::Slot& s = proven_loops.at(bpc); s.quick && at_head && s.bpc == bpc && s.head == head) {
    int q = quick_skip(s, *this, bpc);
    if (q >= 0) return q != 0;
  }
  u32 bidx = (bpc - fw_base) >> 2, hidx = (head - fw_base) >> 2;
  if (bpc - fw_base >= u64{fw_words} * 4 || head - fw_base >= u64{fw_words} * 4 || bidx == 0) return false;
  u32 bw, hw, pw;
  std::memcpy(&bw, fw_host + size_t{bidx} * 4, 4);
  std::memcpy(&hw, fw_host + size_t{hidx} * 4, 4);
  // A branch that may itself be in a delay slot (after another branch or
  // jump) is left alone.
  std::memcpy(&pw, fw_host + size_t{bidx - 1} * 4, 4);
  if (fw_dec[bidx - 1].raw != pw) fw_dec[bidx - 1] = decode(pw);
  if (is_branch_or_jump(op_table()[fw_dec[bidx - 1].id]) || bpc - head > kMaxInsns * 4) {
    loop_verdicts.note(bpc, bw, hw, true, 0);
    return false;
  }
  // The iteration's first cycle: the head's, or the delay slot's (after the
  // branch's own cycles).
  const u64 start = at_head ? cycles : cycles + cyc;
  // Not worth a look unless a few iterations of at least the loop's length
  // fit before the limit.
  const u64 len = (bpc - head) / 4 + 2;
  ProvenLoops::Slot& proof = proven_loops.at(bpc);
  Iteration* itp = limit > start ? still_holds(proof, *this, bpc, head, at_head, start) : nullptr;
  const bool proven = itp != nullptr;
  if (!proven && (limit <= start || (limit - start) / (len * std::max(fw_cost, 1u)) < LoopVerdicts::kGain)) {
    loop_verdicts.note(bpc, bw, hw, false, 0);
    return false;
  }
  Verdict v = Verdict::Skip;
  if (!proven) {
    // Analysed in the slot, which holds the proof if there is one.
    static_assert(std::is_trivially_destructible_v<Iteration>);
    proof.valid = proof.quick = false;
    itp = new (proof.it) Iteration(*this, bpc, head, Induction{}, at_head);
    v = analyse(*itp, bpc, head, at_head);
  }
  Iteration& it = *itp;
  if (v != Verdict::Skip) {
    loop_verdicts.note(bpc, bw, hw, v == Verdict::Never, 0);
    return false;
  }
  if (!proven) remember(proof, it, *this);

  // As many iterations as fit before the limit and keep every branch's
  // direction.
  const u64 per = it.per;
  u64 k = (limit - start) / per;
  for (unsigned i = 0; i < it.n_conds && k; ++i) {
    const Val& cond = it.conds[i];
    if (cond.sym == Val::Count) {
      u64 dist = cond.first_change(it.x0, 1);
      if (dist == ~u64{0}) continue;
      // The first iteration whose Count read is dist ticks on.
      u64 c0 = start + it.count_at;
      u64 ticks0 = it.ticks_at(c0);
      Time a = run_t0 + (c0 - run_c0) * period - t_base;
      Time m = (ticks0 + dist) * (2 * period);
      Time b = per * period;
      k = std::min<u64>(k, a >= m ? 0 : (m - a + b - 1) / b);
    } else {
      k = std::min(k, cond.first_change(it.ind.i0, it.ind.step));
    }
  }
  for (unsigned i = 0; i < it.n_narrow; ++i) {
    // A value stored in a half or a byte must fit it in every iteration.
    u32 top = (1u << (8 * it.narrow[i].size)) - 1, u0 = it.ind.i0 + it.narrow[i].off;
    k = u0 > top ? 0 : std::min<u64>(k, it.ind.step == 1 ? u64{top} - u0 + 1 : u64{u0} + 1);
  }
  loop_verdicts.note(bpc, bw, hw, false, k, proven);
  if (k == 0) return false;
  u32 x_last = it.counts ? count_base + static_cast<u32>(it.ticks_at(start + (k - 1) * per + it.count_at)) : 0;
  u32 i_last = it.ind.i0 + it.ind.step * static_cast<u32>(k - 1);
  u32 cyc0 = cyc;
  if (it.stores) {
    bool valid = io_valid;
    u32 va = io_va, pa = io_pa;
    bool cach = io_cach;
    IoReg h = io_r;
    io_r = it.store_reg, io_va = it.store_va, io_pa = it.store_pa, io_cach = it.store_cach, io_valid = true;
    cycles = start + (k - 1) * per + it.store_at;
    store_direct(it.store_value);
    if (valid && va != it.store_va) io_r = h, io_va = va, io_pa = pa, io_cach = cach;
  }
  // RAM as the last iteration left it (through the store path, which keeps
  // the data window).
  for (unsigned i = 0; i < it.n_mem; ++i) {
    const Iteration::Mem& m = it.mem[i];
    if (!m.stored) continue;
    u32 v = m.val.at(x_last, i_last);
    if (m.size == 4) store<4>(m.va, v);
    else if (m.size == 2) store<2>(m.va, v);
    else store<1>(m.va, v);
  }
  cyc = cyc0;
  for (u32 w = it.written & ~1u; w; w &= w - 1) {
    unsigned i = static_cast<unsigned>(__builtin_ctz(w));
    r[i] = it.g[i].at(x_last, i_last);
  }
  insns += u64{it.n} * k;
  if (at_head) {
    cycles = start + k * per;
    ds_at = insns - 1;  // the instruction before the head was a delay slot
  } else {
    cycles = start - cyc + k * per;  // the run loop adds the branch's cycles
    ds_at = insns + 1;
  }
  skipped_iters += k;
  return true;
}

}  // namespace vb::m4k
