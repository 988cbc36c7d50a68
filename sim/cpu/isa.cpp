// MIPS32 release 2 integer instructions of the M4K: one body per
// instruction and the decode table that lists them.
//
// Timing (SYSCLK cycles; the fetch itself costs what CpuBus::fetch_cycles
// says, loads and stores add CpuBus::data_cycles):
//
//   instruction                          issue  result latency   model
//   ALU, shift, logic, branch, jump,     1      -                pipelined
//   load/store, CP0 moves
//   MULT/MULTU/MADD(U)/MSUB(U), rt       1      1 (16-bit rt)    MDU busy until ready;
//     fits 16 bits / does not                   2 (32-bit rt)    MFHI/MFLO/next MDU op wait
//   MUL (to a GPR)                       1      2 / 3            stalls the pipeline
//   DIV/DIVU by significant bits of rs   1      12 / 19 / 26 / 33  (<=8, <=16, <=24, 32)
//   MTHI/MTLO                            1      1
//
// Source: the M4K core's MDU description as recalled from the PIC32MX data
// sheet / M4K software user's manual (32x16 multiplier, early-in divide);
// not checked against silicon. The load-use interlock is not modelled.
#include "sim/cpu/isa.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vb::m4k {

namespace {

// ---- fields ----------------------------------------------------------------
// Bodies read the fields decode() extracted into the Decoded entry; the
// raw word is there for the few that need other bits.
inline u32 addr(Core& c, const Decoded& d) { return c.r[d.rs] + d.imm; }

#define INSN(name) void op_##name([[maybe_unused]] Core& c, [[maybe_unused]] const Decoded& d)
// Loads and stores are frequent and their fast path is short: always inline
// them into the dispatch switch.
#define INSN_HOT(name) [[gnu::always_inline]] inline void op_##name([[maybe_unused]] Core& c, [[maybe_unused]] const Decoded& d)
#define RSV c.r[d.rs]
#define RTV c.r[d.rt]

// ---- helpers ---------------------------------------------------------------
inline void branch(Core& c, const Decoded& d, bool taken) {
  c.ds_at = c.insns + 1;
  if (taken) c.npc = c.pc + (d.imm << 2);
}
inline void branch_likely(Core& c, const Decoded& d, bool taken) {
  if (taken) {
    c.ds_at = c.insns + 1;
    c.npc = c.pc + (d.imm << 2);
  } else {  // the delay slot is nullified
    c.pc = c.npc;
    c.npc += 4;
  }
}
inline void jump_to(Core& c, u32 target) {
  c.ds_at = c.insns + 1;
  c.npc = target;
}
inline bool need_cp0(Core& c) {
  if (c.cp0_usable()) return true;
  c.exception(kExcCpU, 0, 0);
  return false;
}
inline u32 clz32(u32 v) { return v ? static_cast<u32>(__builtin_clz(v)) : 32; }
inline bool fits16s(u32 v) { return static_cast<i32>(v) == static_cast<int16_t>(v & 0xFFFF); }
inline unsigned div_latency(u32 magnitude) {
  if (magnitude < (1u << 8)) return 12;
  if (magnitude < (1u << 16)) return 19;
  if (magnitude < (1u << 24)) return 26;
  return 33;
}
inline u32 magnitude(u32 v) { return static_cast<i32>(v) < 0 ? 0u - v : v; }
inline void set_hilo(Core& c, u64 v) {
  c.lo = static_cast<u32>(v);
  c.hi = static_cast<u32>(v >> 32);
}
inline u64 hilo(const Core& c) { return u64{c.hi} << 32 | c.lo; }
inline u64 smul(u32 a, u32 b) {
  return static_cast<u64>(static_cast<i64>(static_cast<i32>(a)) * static_cast<i32>(b));
}
inline u64 umul(u32 a, u32 b) { return u64{a} * b; }

// ---- ALU -------------------------------------------------------------------
INSN(sll) { c.r[d.rd] = RTV << d.sa; }
INSN(srl) { c.r[d.rd] = RTV >> d.sa; }
INSN(rotr) {
  u32 v = RTV, s = d.sa;
  c.r[d.rd] = s ? (v >> s) | (v << (32 - s)) : v;
}
INSN(sra) { c.r[d.rd] = static_cast<u32>(static_cast<i32>(RTV) >> d.sa); }
INSN(sllv) { c.r[d.rd] = RTV << (RSV & 31); }
INSN(srlv) { c.r[d.rd] = RTV >> (RSV & 31); }
INSN(rotrv) {
  u32 v = RTV, s = RSV & 31;
  c.r[d.rd] = s ? (v >> s) | (v << (32 - s)) : v;
}
INSN(srav) { c.r[d.rd] = static_cast<u32>(static_cast<i32>(RTV) >> (RSV & 31)); }
INSN(movz) {
  if (RTV == 0) c.r[d.rd] = RSV;
}
INSN(movn) {
  if (RTV != 0) c.r[d.rd] = RSV;
}
INSN(add) {
  u32 a = RSV, b = RTV, s = a + b;
  if (~(a ^ b) & (a ^ s) & 0x80000000u) return c.exception(kExcOv);
  c.r[d.rd] = s;
}
INSN(addu) { c.r[d.rd] = RSV + RTV; }
INSN(sub) {
  u32 a = RSV, b = RTV, s = a - b;
  if ((a ^ b) & (a ^ s) & 0x80000000u) return c.exception(kExcOv);
  c.r[d.rd] = s;
}
INSN(subu) { c.r[d.rd] = RSV - RTV; }
INSN(and) { c.r[d.rd] = RSV & RTV; }
INSN(or) { c.r[d.rd] = RSV | RTV; }
INSN(xor) { c.r[d.rd] = RSV ^ RTV; }
INSN(nor) { c.r[d.rd] = ~(RSV | RTV); }
INSN(slt) { c.r[d.rd] = static_cast<i32>(RSV) < static_cast<i32>(RTV); }
INSN(sltu) { c.r[d.rd] = RSV < RTV; }
INSN(addi) {
  u32 a = RSV, b = d.imm, s = a + b;
  if (~(a ^ b) & (a ^ s) & 0x80000000u) return c.exception(kExcOv);
  RTV = s;
}
INSN(addiu) { RTV = RSV + d.imm; }
INSN(slti) { RTV = static_cast<i32>(RSV) < static_cast<i32>(d.imm); }
INSN(sltiu) { RTV = RSV < d.imm; }
INSN(andi) { RTV = RSV & (d.raw & 0xFFFF); }
INSN(ori) { RTV = RSV | (d.raw & 0xFFFF); }
INSN(xori) { RTV = RSV ^ (d.raw & 0xFFFF); }
INSN(lui) { RTV = (d.raw & 0xFFFF) << 16; }
INSN(clz) { c.r[d.rd] = clz32(RSV); }
INSN(clo) { c.r[d.rd] = clz32(~RSV); }
INSN(seb) { c.r[d.rd] = static_cast<u32>(static_cast<i32>(static_cast<int8_t>(RTV & 0xFF))); }
INSN(seh) { c.r[d.rd] = static_cast<u32>(static_cast<i32>(static_cast<int16_t>(RTV & 0xFFFF))); }
INSN(wsbh) {
  u32 v = RTV;
  c.r[d.rd] = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
}
INSN(ext) {
  unsigned lsb = d.sa, size = d.rd + 1;
  if (lsb + size > 32) return c.exception(kExcRI);  // unpredictable: refused
  RTV = static_cast<u32>((u64{RSV} >> lsb) & ((u64{1} << size) - 1));
}
INSN(ins) {
  unsigned lsb = d.sa, msb = d.rd;
  if (msb < lsb) return c.exception(kExcRI);  // unpredictable: refused
  u32 mask = static_cast<u32>(((u64{1} << (msb - lsb + 1)) - 1) << lsb);
  RTV = (RTV & ~mask) | ((RSV << lsb) & mask);
}

// ---- multiply / divide -------------------------------------------------------
inline unsigned mult_latency_s(u32 rt) { return fits16s(rt) ? 1 : 2; }
inline unsigned mult_latency_u(u32 rt) { return rt < 0x10000u ? 1 : 2; }
INSN(mult) {
  c.mdu_issue(mult_latency_s(RTV));
  set_hilo(c, smul(RSV, RTV));
}
INSN(multu) {
  c.mdu_issue(mult_latency_u(RTV));
  set_hilo(c, umul(RSV, RTV));
}
INSN(madd) {
  c.mdu_issue(mult_latency_s(RTV));
  set_hilo(c, hilo(c) + smul(RSV, RTV));
}
INSN(maddu) {
  c.mdu_issue(mult_latency_u(RTV));
  set_hilo(c, hilo(c) + umul(RSV, RTV));
}
INSN(msub) {
  c.mdu_issue(mult_latency_s(RTV));
  set_hilo(c, hilo(c) - smul(RSV, RTV));
}
INSN(msubu) {
  c.mdu_issue(mult_latency_u(RTV));
  set_hilo(c, hilo(c) - umul(RSV, RTV));
}
INSN(mul) {
  c.mdu_wait();
  c.cyc += fits16s(RTV) ? 1 : 2;
  c.r[d.rd] = static_cast<u32>(smul(RSV, RTV));
}
// A zero divisor (result unpredictable) divides by one, as QEMU does.
INSN(div) {
  i32 a = static_cast<i32>(RSV), b = static_cast<i32>(RTV);
  c.mdu_issue(div_latency(magnitude(RSV)));
  if (b == 0 || (a == INT32_MIN && b == -1)) {
    c.lo = static_cast<u32>(a);
    c.hi = 0;
  } else {
    c.lo = static_cast<u32>(a / b);
    c.hi = static_cast<u32>(a % b);
  }
}
INSN(divu) {
  u32 a = RSV, b = RTV;
  c.mdu_issue(div_latency(a));
  if (b == 0) {
    c.lo = a;
    c.hi = 0;
  } else {
    c.lo = a / b;
    c.hi = a % b;
  }
}
INSN(mfhi) {
  c.mdu_wait();
  c.r[d.rd] = c.hi;
}
INSN(mflo) {
  c.mdu_wait();
  c.r[d.rd] = c.lo;
}
INSN(mthi) {
  c.mdu_issue(1);
  c.hi = RSV;
}
INSN(mtlo) {
  c.mdu_issue(1);
  c.lo = RSV;
}

// ---- branches and jumps ----------------------------------------------------
// A taken backward branch may close a busy-wait loop (fastforward.cpp).
inline void loop_branch(Core& c, const Decoded& d, bool taken) {
  branch(c, d, taken);
  if (taken && static_cast<i32>(d.imm) < 0) [[unlikely]] c.skip_loop();
}
INSN(beq) { loop_branch(c, d, RSV == RTV); }
INSN(bne) {
  bool taken = RSV != RTV;
  branch(c, d, taken);
  if (taken && static_cast<i32>(d.imm) < 0) [[unlikely]] {
    if (!(delay_loop_branch(d) && c.skip_delay_loop())) c.skip_loop();
  }
}
INSN(blez) { loop_branch(c, d, static_cast<i32>(RSV) <= 0); }
INSN(bgtz) { loop_branch(c, d, static_cast<i32>(RSV) > 0); }
INSN(bltz) { loop_branch(c, d, static_cast<i32>(RSV) < 0); }
INSN(bgez) { loop_branch(c, d, static_cast<i32>(RSV) >= 0); }
INSN(beql) { branch_likely(c, d, RSV == RTV); }
INSN(bnel) { branch_likely(c, d, RSV != RTV); }
INSN(blezl) { branch_likely(c, d, static_cast<i32>(RSV) <= 0); }
INSN(bgtzl) { branch_likely(c, d, static_cast<i32>(RSV) > 0); }
INSN(bltzl) { branch_likely(c, d, static_cast<i32>(RSV) < 0); }
INSN(bgezl) { branch_likely(c, d, static_cast<i32>(RSV) >= 0); }
INSN(bltzal) {
  bool t = static_cast<i32>(RSV) < 0;
  c.r[31] = c.npc;
  branch(c, d, t);
}
INSN(bgezal) {
  bool t = static_cast<i32>(RSV) >= 0;
  c.r[31] = c.npc;
  branch(c, d, t);
}
INSN(bltzall) {
  bool t = static_cast<i32>(RSV) < 0;
  c.r[31] = c.npc;
  branch_likely(c, d, t);
}
INSN(bgezall) {
  bool t = static_cast<i32>(RSV) >= 0;
  c.r[31] = c.npc;
  branch_likely(c, d, t);
}
INSN(j) {
  u32 target = (c.pc & 0xF0000000u) | ((d.raw & 0x03FFFFFFu) << 2);
  jump_to(c, target);
  if (target <= c.cur_pc) [[unlikely]] c.skip_loop();  // an idle loop
}
INSN(jal) {
  c.r[31] = c.npc;
  jump_to(c, (c.pc & 0xF0000000u) | ((d.raw & 0x03FFFFFFu) << 2));
}
// jr/jalr (and their .hb forms: the hazard barrier has nothing to wait
// for here). An odd target would enter MIPS16e, which is not modelled: the
// fetch raises an address error.
INSN(jr) { jump_to(c, RSV); }
INSN(jalr) {
  u32 t = RSV;
  c.r[d.rd] = c.npc;
  jump_to(c, t);
}

// ---- loads and stores ------------------------------------------------------
INSN_HOT(lb) {
  u32 v;
  if (c.load<1>(addr(c, d), v)) RTV = static_cast<u32>(static_cast<i32>(static_cast<int8_t>(v)));
}
INSN_HOT(lbu) {
  u32 v;
  if (c.load<1>(addr(c, d), v)) RTV = v & 0xFF;
}
INSN_HOT(lh) {
  u32 v;
  if (c.load<2>(addr(c, d), v)) RTV = static_cast<u32>(static_cast<i32>(static_cast<int16_t>(v)));
}
INSN_HOT(lhu) {
  u32 v;
  if (c.load<2>(addr(c, d), v)) RTV = v & 0xFFFF;
}
INSN_HOT(lw) {
  u32 v;
  if (c.load<4>(addr(c, d), v)) RTV = v;
}
INSN(ll) {
  u32 v;
  if (c.load<4>(addr(c, d), v)) {
    RTV = v;
    c.llbit = true;
  }
}
INSN_HOT(sb) { c.store<1>(addr(c, d), RTV); }
INSN_HOT(sh) { c.store<2>(addr(c, d), RTV); }
INSN_HOT(sw) { c.store<4>(addr(c, d), RTV); }
INSN(sc) {
  if (!c.llbit) {
    RTV = 0;
    return;
  }
  if (!c.store<4>(addr(c, d), RTV)) return;
  c.llbit = false;
  RTV = 1;
}
// Little-endian unaligned word halves. Byte b = va & 3 of the aligned word.
INSN(lwl) {
  u32 va = addr(c, d), m;
  if (!c.load_word_unaligned(va, m)) return;
  unsigned sh = 8 * (3 - (va & 3));
  RTV = (RTV & ((1u << sh) - 1)) | (m << sh);
}
INSN(lwr) {
  u32 va = addr(c, d), m;
  if (!c.load_word_unaligned(va, m)) return;
  unsigned sh = 8 * (va & 3);
  RTV = (RTV & ~(0xFFFFFFFFu >> sh)) | (m >> sh);
}
INSN(swl) {
  u32 va = addr(c, d);
  unsigned b = va & 3;
  c.store_bytes(va, 0, b + 1, RTV >> (8 * (3 - b)));
}
INSN(swr) {
  u32 va = addr(c, d);
  unsigned b = va & 3;
  c.store_bytes(va, b, 4 - b, RTV << (8 * b));
}

// ---- system ----------------------------------------------------------------
INSN(syscall) {
  c.sync_time();
  if (c.flat && c.on_syscall && c.on_syscall()) return;
  c.exception(kExcSys);
}
INSN(break) { c.exception(kExcBp); }
INSN(sdbbp) { c.debug_breakpoint(); }
INSN(nop_sync) {}  // sync, synci, pref: no caches or buffers to act on
INSN(cache) { need_cp0(c); }  // privileged; there are no caches in the core
inline void trap(Core& c, bool cond) {
  if (cond) c.exception(kExcTr);
}
INSN(tge) { trap(c, static_cast<i32>(RSV) >= static_cast<i32>(RTV)); }
INSN(tgeu) { trap(c, RSV >= RTV); }
INSN(tlt) { trap(c, static_cast<i32>(RSV) < static_cast<i32>(RTV)); }
INSN(tltu) { trap(c, RSV < RTV); }
INSN(teq) { trap(c, RSV == RTV); }
INSN(tne) { trap(c, RSV != RTV); }
INSN(tgei) { trap(c, static_cast<i32>(RSV) >= static_cast<i32>(d.imm)); }
INSN(tgeiu) { trap(c, RSV >= d.imm); }
INSN(tlti) { trap(c, static_cast<i32>(RSV) < static_cast<i32>(d.imm)); }
INSN(tltiu) { trap(c, RSV < d.imm); }
INSN(teqi) { trap(c, RSV == d.imm); }
INSN(tnei) { trap(c, RSV != d.imm); }
INSN(mfc0) {
  if (need_cp0(c)) RTV = c.read_cp0(d.rd, d.raw & 7);
}
INSN(mtc0) {
  if (need_cp0(c)) c.write_cp0(d.rd, d.raw & 7, RTV);
}
INSN(di) {
  if (!need_cp0(c)) return;
  RTV = c.status;
  c.status &= ~kStIE;
  c.update_attention();
}
INSN(ei) {
  if (!need_cp0(c)) return;
  RTV = c.status;
  c.status |= kStIE;
  c.update_attention();
}
INSN(rdpgpr) {
  if (need_cp0(c)) c.r[d.rd] = c.gpr_of((c.srsctl >> 6) & 0xF, d.rt);
}
INSN(wrpgpr) {
  if (need_cp0(c) && d.rd != 0) c.gpr_of((c.srsctl >> 6) & 0xF, d.rd) = RTV;
}
INSN(eret) {
  if (need_cp0(c)) c.eret();
}
INSN(deret) {
  if (!need_cp0(c)) return;
  if (!(c.debug & kDbgDM)) return c.exception(kExcRI);
  c.deret();
}
INSN(wait) {
  if (!need_cp0(c)) return;
  c.waiting = true;
  c.update_attention();
}
INSN(rdhwr) {
  unsigned n = d.rd;
  if (n > 3 || (!c.kernel() && !(c.hwrena >> n & 1))) return c.exception(kExcRI);
  switch (n) {
    case 0: RTV = c.ebase & 0x3FF; break;  // CPUNum
    case 1: RTV = 0; break;                // SYNCI_Step: no caches
    case 2:                                // CC
      c.write_time();
      RTV = c.count_now();
      break;
    default: RTV = 2; break;               // CCRes: Count ticks every 2 cycles
  }
}
INSN(cop1) { c.exception(kExcCpU, 0, 1); }  // no FPU
INSN(cop2) { c.exception(kExcCpU, 0, 2); }
INSN(reserved) { c.exception(kExcRI); }

#undef INSN
#undef INSN_HOT
#undef RSV
#undef RTV

// ---- the table ---------------------------------------------------------------
// Masks include the fields the architecture requires to be zero, so a
// non-zero value there decodes as a reserved instruction.
// X(id, mnemonic, body, match, mask). Masks include the fields the
// architecture requires to be zero, so a non-zero value there decodes as a
// reserved instruction.
#define M4K_INSNS(X) \
  /* SPECIAL */ \
  X(sll, "sll", sll, 0x00000000, 0xFFE0003F) \
  X(srl, "srl", srl, 0x00000002, 0xFFE0003F) \
  X(rotr, "rotr", rotr, 0x00200002, 0xFFE0003F) \
  X(sra, "sra", sra, 0x00000003, 0xFFE0003F) \
  X(sllv, "sllv", sllv, 0x00000004, 0xFC0007FF) \
  X(srlv, "srlv", srlv, 0x00000006, 0xFC0007FF) \
  X(rotrv, "rotrv", rotrv, 0x00000046, 0xFC0007FF) \
  X(srav, "srav", srav, 0x00000007, 0xFC0007FF) \
  X(jr, "jr", jr, 0x00000008, 0xFC1FFFFF) \
  X(jr_hb, "jr.hb", jr, 0x00000408, 0xFC1FFFFF) \
  X(jalr, "jalr", jalr, 0x00000009, 0xFC1F07FF) \
  X(jalr_hb, "jalr.hb", jalr, 0x00000409, 0xFC1F07FF) \
  X(movz, "movz", movz, 0x0000000A, 0xFC0007FF) \
  X(movn, "movn", movn, 0x0000000B, 0xFC0007FF) \
  X(syscall, "syscall", syscall, 0x0000000C, 0xFC00003F) \
  X(break, "break", break, 0x0000000D, 0xFC00003F) \
  X(sync, "sync", nop_sync, 0x0000000F, 0xFFFFF83F) \
  X(mfhi, "mfhi", mfhi, 0x00000010, 0xFFFF07FF) \
  X(mthi, "mthi", mthi, 0x00000011, 0xFC1FFFFF) \
  X(mflo, "mflo", mflo, 0x00000012, 0xFFFF07FF) \
  X(mtlo, "mtlo", mtlo, 0x00000013, 0xFC1FFFFF) \
  X(mult, "mult", mult, 0x00000018, 0xFC00FFFF) \
  X(multu, "multu", multu, 0x00000019, 0xFC00FFFF) \
  X(div, "div", div, 0x0000001A, 0xFC00FFFF) \
  X(divu, "divu", divu, 0x0000001B, 0xFC00FFFF) \
  X(add, "add", add, 0x00000020, 0xFC0007FF) \
  X(addu, "addu", addu, 0x00000021, 0xFC0007FF) \
  X(sub, "sub", sub, 0x00000022, 0xFC0007FF) \
  X(subu, "subu", subu, 0x00000023, 0xFC0007FF) \
  X(and, "and", and, 0x00000024, 0xFC0007FF) \
  X(or, "or", or, 0x00000025, 0xFC0007FF) \
  X(xor, "xor", xor, 0x00000026, 0xFC0007FF) \
  X(nor, "nor", nor, 0x00000027, 0xFC0007FF) \
  X(slt, "slt", slt, 0x0000002A, 0xFC0007FF) \
  X(sltu, "sltu", sltu, 0x0000002B, 0xFC0007FF) \
  X(tge, "tge", tge, 0x00000030, 0xFC00003F) \
  X(tgeu, "tgeu", tgeu, 0x00000031, 0xFC00003F) \
  X(tlt, "tlt", tlt, 0x00000032, 0xFC00003F) \
  X(tltu, "tltu", tltu, 0x00000033, 0xFC00003F) \
  X(teq, "teq", teq, 0x00000034, 0xFC00003F) \
  X(tne, "tne", tne, 0x00000036, 0xFC00003F) \
  /* REGIMM */ \
  X(bltz, "bltz", bltz, 0x04000000, 0xFC1F0000) \
  X(bgez, "bgez", bgez, 0x04010000, 0xFC1F0000) \
  X(bltzl, "bltzl", bltzl, 0x04020000, 0xFC1F0000) \
  X(bgezl, "bgezl", bgezl, 0x04030000, 0xFC1F0000) \
  X(tgei, "tgei", tgei, 0x04080000, 0xFC1F0000) \
  X(tgeiu, "tgeiu", tgeiu, 0x04090000, 0xFC1F0000) \
  X(tlti, "tlti", tlti, 0x040A0000, 0xFC1F0000) \
  X(tltiu, "tltiu", tltiu, 0x040B0000, 0xFC1F0000) \
  X(teqi, "teqi", teqi, 0x040C0000, 0xFC1F0000) \
  X(tnei, "tnei", tnei, 0x040E0000, 0xFC1F0000) \
  X(bltzal, "bltzal", bltzal, 0x04100000, 0xFC1F0000) \
  X(bgezal, "bgezal", bgezal, 0x04110000, 0xFC1F0000) \
  X(bltzall, "bltzall", bltzall, 0x04120000, 0xFC1F0000) \
  X(bgezall, "bgezall", bgezall, 0x04130000, 0xFC1F0000) \
  X(synci, "synci", nop_sync, 0x041F0000, 0xFC1F0000) \
  /* jumps, branches, immediates */ \
  X(j, "j", j, 0x08000000, 0xFC000000) \
  X(jal, "jal", jal, 0x0C000000, 0xFC000000) \
  X(beq, "beq", beq, 0x10000000, 0xFC000000) \
  X(bne, "bne", bne, 0x14000000, 0xFC000000) \
  X(blez, "blez", blez, 0x18000000, 0xFC1F0000) \
  X(bgtz, "bgtz", bgtz, 0x1C000000, 0xFC1F0000) \
  X(addi, "addi", addi, 0x20000000, 0xFC000000) \
  X(addiu, "addiu", addiu, 0x24000000, 0xFC000000) \
  X(slti, "slti", slti, 0x28000000, 0xFC000000) \
  X(sltiu, "sltiu", sltiu, 0x2C000000, 0xFC000000) \
  X(andi, "andi", andi, 0x30000000, 0xFC000000) \
  X(ori, "ori", ori, 0x34000000, 0xFC000000) \
  X(xori, "xori", xori, 0x38000000, 0xFC000000) \
  X(lui, "lui", lui, 0x3C000000, 0xFFE00000) \
  /* COP0 */ \
  X(mfc0, "mfc0", mfc0, 0x40000000, 0xFFE007F8) \
  X(mtc0, "mtc0", mtc0, 0x40800000, 0xFFE007F8) \
  X(rdpgpr, "rdpgpr", rdpgpr, 0x41400000, 0xFFE007FF) \
  X(di, "di", di, 0x41606000, 0xFFE0FFFF) \
  X(ei, "ei", ei, 0x41606020, 0xFFE0FFFF) \
  X(wrpgpr, "wrpgpr", wrpgpr, 0x41C00000, 0xFFE007FF) \
  X(eret, "eret", eret, 0x42000018, 0xFFFFFFFF) \
  X(deret, "deret", deret, 0x4200001F, 0xFFFFFFFF) \
  X(wait, "wait", wait, 0x42000020, 0xFE00003F) \
  /* coprocessors 1-3 are absent: Coprocessor Unusable */ \
  X(cop1, "cop1", cop1, 0x44000000, 0xFC000000) \
  X(cop2, "cop2", cop2, 0x48000000, 0xFC000000) \
  X(cop1x, "cop1x", cop1, 0x4C000000, 0xFC000000) \
  X(lwc1, "lwc1", cop1, 0xC4000000, 0xFC000000) \
  X(lwc2, "lwc2", cop2, 0xC8000000, 0xFC000000) \
  X(ldc1, "ldc1", cop1, 0xD4000000, 0xFC000000) \
  X(ldc2, "ldc2", cop2, 0xD8000000, 0xFC000000) \
  X(swc1, "swc1", cop1, 0xE4000000, 0xFC000000) \
  X(swc2, "swc2", cop2, 0xE8000000, 0xFC000000) \
  X(sdc1, "sdc1", cop1, 0xF4000000, 0xFC000000) \
  X(sdc2, "sdc2", cop2, 0xF8000000, 0xFC000000) \
  /* branch likely */ \
  X(beql, "beql", beql, 0x50000000, 0xFC000000) \
  X(bnel, "bnel", bnel, 0x54000000, 0xFC000000) \
  X(blezl, "blezl", blezl, 0x58000000, 0xFC1F0000) \
  X(bgtzl, "bgtzl", bgtzl, 0x5C000000, 0xFC1F0000) \
  /* SPECIAL2 */ \
  X(madd, "madd", madd, 0x70000000, 0xFC00FFFF) \
  X(maddu, "maddu", maddu, 0x70000001, 0xFC00FFFF) \
  X(mul, "mul", mul, 0x70000002, 0xFC0007FF) \
  X(msub, "msub", msub, 0x70000004, 0xFC00FFFF) \
  X(msubu, "msubu", msubu, 0x70000005, 0xFC00FFFF) \
  X(clz, "clz", clz, 0x70000020, 0xFC0007FF) \
  X(clo, "clo", clo, 0x70000021, 0xFC0007FF) \
  X(sdbbp, "sdbbp", sdbbp, 0x7000003F, 0xFC00003F) \
  /* SPECIAL3 */ \
  X(ext, "ext", ext, 0x7C000000, 0xFC00003F) \
  X(ins, "ins", ins, 0x7C000004, 0xFC00003F) \
  X(wsbh, "wsbh", wsbh, 0x7C0000A0, 0xFFE007FF) \
  X(seb, "seb", seb, 0x7C000420, 0xFFE007FF) \
  X(seh, "seh", seh, 0x7C000620, 0xFFE007FF) \
  X(rdhwr, "rdhwr", rdhwr, 0x7C00003B, 0xFFE007FF) \
  /* loads and stores */ \
  X(lb, "lb", lb, 0x80000000, 0xFC000000) \
  X(lh, "lh", lh, 0x84000000, 0xFC000000) \
  X(lwl, "lwl", lwl, 0x88000000, 0xFC000000) \
  X(lw, "lw", lw, 0x8C000000, 0xFC000000) \
  X(lbu, "lbu", lbu, 0x90000000, 0xFC000000) \
  X(lhu, "lhu", lhu, 0x94000000, 0xFC000000) \
  X(lwr, "lwr", lwr, 0x98000000, 0xFC000000) \
  X(sb, "sb", sb, 0xA0000000, 0xFC000000) \
  X(sh, "sh", sh, 0xA4000000, 0xFC000000) \
  X(swl, "swl", swl, 0xA8000000, 0xFC000000) \
  X(sw, "sw", sw, 0xAC000000, 0xFC000000) \
  X(swr, "swr", swr, 0xB8000000, 0xFC000000) \
  X(cache, "cache", cache, 0xBC000000, 0xFC000000) \
  X(ll, "ll", ll, 0xC0000000, 0xFC000000) \
  X(pref, "pref", nop_sync, 0xCC000000, 0xFC000000) \
  X(sc, "sc", sc, 0xE0000000, 0xFC000000) \
  /* end */

enum InsnId : u16 {
#define X(id, name, body, match, mask) k_##id,
  M4K_INSNS(X)
#undef X
  kReservedId
};

constexpr std::array kTable{
#define X(id, name, body, match, mask) InsnDesc{name, match, mask, op_##body, kIssueCycles},
    M4K_INSNS(X)
#undef X
};

}  // namespace

std::span<const InsnDesc> insn_table() { return kTable; }

const InsnDesc* find_insn(u32 w) {
  for (const InsnDesc& d : kTable)
    if ((w & d.mask) == d.match) return &d;
  return nullptr;
}

Decoded decode(u32 w) {
  Decoded e;
  e.raw = w;
  e.rs = static_cast<u8>(w >> 21 & 31);
  e.rt = static_cast<u8>(w >> 16 & 31);
  e.rd = static_cast<u8>(w >> 11 & 31);
  e.sa = static_cast<u8>(w >> 6 & 31);
  e.imm = static_cast<u32>(static_cast<i32>(static_cast<int16_t>(w & 0xFFFF)));
  const InsnDesc* d = find_insn(w);
  if (!d) {
    e.id = kReservedId;
  } else {
    e.id = static_cast<u16>(d - kTable.data());
  }
  return e;
}
static_assert(k_sll == 0, "a zero-initialised Decoded must be word 0, sll");

// ---- blocks ----------------------------------------------------------------

BlockClass block_class(const Decoded& d) {
  using K = BlockKind;
  BlockClass c;
  auto alu = [&](K k, unsigned dest) {
    c.kind = dest ? k : K::Nop;  // nothing but a register write: to $0, none
    return c;
  };
  auto trapping = [&](K k, unsigned dest) {  // may raise Ov: also with $0
    c.kind = dest ? k : K::Gen;
    return c;
  };
  auto branch = [&](K k) {
    c.kind = k;
    c.branch = true;
    return c;
  };
  auto mdu = [&](K k, bool to_gpr = false, unsigned dest = 1) {
    c.kind = to_gpr && !dest ? K::Gen : k;
    c.mdu = c.kind != K::Gen;
    return c;
  };
  auto mem = [&](K k, bool load, unsigned rt) {
    c.kind = load && !rt ? K::Gen : k;
    c.mem = c.kind != K::Gen;
    return c;
  };
  switch (d.id) {
    case k_sll: return alu(K::Sll, d.rd);
    case k_srl: return alu(K::Srl, d.rd);
    case k_rotr: return alu(K::Rotr, d.rd);
    case k_sra: return alu(K::Sra, d.rd);
    case k_sllv: return alu(K::Sllv, d.rd);
    case k_srlv: return alu(K::Srlv, d.rd);
    case k_rotrv: return alu(K::Rotrv, d.rd);
    case k_srav: return alu(K::Srav, d.rd);
    case k_movz: return alu(K::Movz, d.rd);
    case k_movn: return alu(K::Movn, d.rd);
    case k_add: return trapping(K::Add, d.rd);
    case k_addu: return alu(K::Addu, d.rd);
    case k_sub: return trapping(K::Sub, d.rd);
    case k_subu: return alu(K::Subu, d.rd);
    case k_and: return alu(K::And, d.rd);
    case k_or: return alu(K::Or, d.rd);
    case k_xor: return alu(K::Xor, d.rd);
    case k_nor: return alu(K::Nor, d.rd);
    case k_slt: return alu(K::Slt, d.rd);
    case k_sltu: return alu(K::Sltu, d.rd);
    case k_addi: return trapping(K::Addi, d.rt);
    case k_addiu: return alu(K::Addiu, d.rt);
    case k_slti: return alu(K::Slti, d.rt);
    case k_sltiu: return alu(K::Sltiu, d.rt);
    case k_andi: return alu(K::Andi, d.rt);
    case k_ori: return alu(K::Ori, d.rt);
    case k_xori: return alu(K::Xori, d.rt);
    case k_lui: return alu(K::Lui, d.rt);
    case k_clz: return alu(K::Clz, d.rd);
    case k_clo: return alu(K::Clo, d.rd);
    case k_seb: return alu(K::Seb, d.rd);
    case k_seh: return alu(K::Seh, d.rd);
    case k_wsbh: return alu(K::Wsbh, d.rd);
    case k_ext: return d.sa + d.rd + 1u > 32 ? c : alu(K::Ext, d.rt);  // refused ones raise RI
    case k_ins: return d.rd < d.sa ? c : alu(K::Ins, d.rt);
    case k_mult: return mdu(K::Mult);
    case k_multu: return mdu(K::Multu);
    case k_madd: return mdu(K::Madd);
    case k_maddu: return mdu(K::Maddu);
    case k_msub: return mdu(K::Msub);
    case k_msubu: return mdu(K::Msubu);
    case k_mul: return mdu(K::Mul, true, d.rd);
    case k_div: return mdu(K::Div);
    case k_divu: return mdu(K::Divu);
    case k_mfhi: return mdu(K::Mfhi, true, d.rd);
    case k_mflo: return mdu(K::Mflo, true, d.rd);
    case k_mthi: return mdu(K::Mthi);
    case k_mtlo: return mdu(K::Mtlo);
    case k_beq: return branch(K::Beq);
    // The delay-loop fast-forward is called from the bne body: such a bne
    // runs through it.
    case k_bne: return branch(delay_loop_branch(d) ? K::Gen : K::Bne);
    case k_blez: return branch(K::Blez);
    case k_bgtz: return branch(K::Bgtz);
    case k_bltz: return branch(K::Bltz);
    case k_bgez: return branch(K::Bgez);
    case k_beql: return branch(K::Beql);
    case k_bnel: return branch(K::Bnel);
    case k_blezl: return branch(K::Blezl);
    case k_bgtzl: return branch(K::Bgtzl);
    case k_bltzl: return branch(K::Bltzl);
    case k_bgezl: return branch(K::Bgezl);
    case k_bltzal: return branch(K::Bltzal);
    case k_bgezal: return branch(K::Bgezal);
    case k_bltzall: return branch(K::Bltzall);
    case k_bgezall: return branch(K::Bgezall);
    case k_j: return branch(K::J);
    case k_jal: return branch(K::Jal);
    case k_jr: case k_jr_hb: return branch(K::Jr);
    case k_jalr: case k_jalr_hb: return branch(d.rd ? K::Jalr : K::Jr);
    case k_lb: return mem(K::Lb, true, d.rt);
    case k_lbu: return mem(K::Lbu, true, d.rt);
    case k_lh: return mem(K::Lh, true, d.rt);
    case k_lhu: return mem(K::Lhu, true, d.rt);
    case k_lw: return mem(K::Lw, true, d.rt);
    case k_sb: return mem(K::Sb, false, 1);
    case k_sh: return mem(K::Sh, false, 1);
    case k_sw: return mem(K::Sw, false, 1);
    case k_tge: c.kind = K::Tge; return c;
    case k_tgeu: c.kind = K::Tgeu; return c;
    case k_tlt: c.kind = K::Tlt; return c;
    case k_tltu: c.kind = K::Tltu; return c;
    case k_teq: c.kind = K::Teq; return c;
    case k_tne: c.kind = K::Tne; return c;
    case k_tgei: c.kind = K::Tgei; return c;
    case k_tgeiu: c.kind = K::Tgeiu; return c;
    case k_tlti: c.kind = K::Tlti; return c;
    case k_tltiu: c.kind = K::Tltiu; return c;
    case k_teqi: c.kind = K::Teqi; return c;
    case k_tnei: c.kind = K::Tnei; return c;
    case k_sync: case k_synci: case k_pref: c.kind = K::Nop; return c;
    // Through their bodies; the ones that always leave the straight line
    // (or always re-read the bound) end the block.
    case k_syscall: case k_break: case k_sdbbp: case k_eret: case k_deret: case k_wait: case k_mtc0:
    case k_cop1: case k_cop2: case k_cop1x: case k_lwc1: case k_lwc2: case k_ldc1: case k_ldc2: case k_swc1:
    case k_swc2: case k_sdc1: case k_sdc2: case kReservedId:
      c.ends = true;
      return c;
    case k_mfc0:
      if (d.rd == 9 && (d.raw & 7) == 0 && d.rt) c.kind = K::CountRead;
      return c;
    default: return c;  // other mfc0, di, ei, rdhwr, ll, sc, lwl... through their bodies
  }
}

// ---- the run loop ----------------------------------------------------------
// It lives with the instruction bodies so that the dispatch switch below
// inlines them.

// GCC's straight-line vectoriser pairs neighbouring member stores (pc and
// npc, for one) through vector registers here, which costs more host
// instructions per guest instruction than it saves; keep it off in the loop.
#if defined(__GNUC__) && !defined(__clang__)
#define VB_RUN_LOOP_ATTR [[gnu::optimize("no-tree-slp-vectorize", "no-crossjumping")]]
#else
#define VB_RUN_LOOP_ATTR
#endif

namespace {

// The most a multiply/divide instruction in a block can add to its cycles:
// a wait for the longest divide, and mul's own issue cycles.
constexpr unsigned kMduStall = 33 + 2;

// Every body by instruction id, the reserved one last.
constexpr auto kBodies = [] {
  std::array<Handler, kReservedId + 1> a{};
  for (size_t i = 0; i < kTable.size(); ++i) a[i] = kTable[i].fn;
  a[kReservedId] = op_reserved;
  return a;
}();

// Where the branch folded into a block's end op goes, from the registers
// before its delay slot.
inline u32 fold_target(const Decoded& e, const u32* r, u32 fall) {
  const u32 a = r[e.rs], b = r[e.rt];
  bool taken;
  switch (e.id) {
    case k_beq: taken = a == b; break;
    case k_bne: taken = a != b; break;
    case k_blez: taken = static_cast<i32>(a) <= 0; break;
    case k_bgtz: taken = static_cast<i32>(a) > 0; break;
    case k_bltz: taken = static_cast<i32>(a) < 0; break;
    case k_bgez: taken = static_cast<i32>(a) >= 0; break;
    case k_j: return e.imm;
    default: return a;  // jr, jalr to $0
  }
  return taken ? e.imm : fall;
}

#ifdef VBOARD_CPU_CHECKS
[[noreturn]] void check_failed(const char* what, u32 pc) {
  std::fprintf(stderr, "vboard: cpu check failed at pc 0x%08x: %s\n", pc, what);
  std::abort();
}
#endif

}  // namespace

#ifdef VBOARD_CPU_CHECKS
// A block is still the code in memory: every write over it dropped it.
// Ops are the block's instructions in order, the end op last; a folded
// branch is in the op after its delay slot (a side exit or the end op).
void check_block(const Block& b, const BlockOp* ops, const u8* host) {
  auto word = [&](u32 i) {
    u32 w;
    std::memcpy(&w, host + size_t{i} * 4, 4);
    return w;
  };
  auto same = [&](const Decoded& d, u32 i) {
    if (word(i) != d.raw || d.aux != i) check_failed("code changed under a block that was not dropped", b.va + 4 * i);
  };
  // Position i: its op, or none for an instruction that does nothing.
  const BlockOp* op = ops;
  auto at = [&](u32 i) {
    if (op->d.aux == i) {
      same(op->d, i);
      ++op;
    } else if (block_class(decode(word(i))).kind != BlockKind::Nop) {
      check_failed("code changed under a block that was not dropped", b.va + 4 * i);
    }
  };
  unsigned k = 0;
  for (u32 i = 0; i < b.n; ++i) {
    const bool side = i + 1 < 64 && (b.slots >> (i + 1) & 1);
    if (side || (b.fold && i + 2u == b.n)) {  // the branch's op follows its slot
      at(i + 1);
      same(op->d, i);
      if (!side) return;
      if (op->d.rd != k || b.side[k].n != i + 2) check_failed("a side exit out of place", b.va + 4 * i);
      ++op, ++i, ++k;
      continue;
    }
    at(i);
  }
  if (k != b.nside || op->d.aux != kNoPos) check_failed("a block's ops out of place", b.va);
}
#endif

VB_RUN_LOOP_ATTR void Core::run(Time until) {
  // Keeps the scheduler's time exact however run() is left (a strict-mode
  // SimError from an SFR access unwinds through here).
  struct Running {
    Core& c;
    explicit Running(Core& core) : c(core) {
      c.running = true;
      c.run_t0 = c.sched.now();
      c.run_c0 = c.cycles;
      c.lim_valid = false;  // time may have moved since the last run
    }
    ~Running() {
      c.sync_time();
      c.running = false;
    }
  } guard(*this);
  static const void* const kBody[] = {
#define X(id, name, body, match, mask) &&L_##id,
      M4K_INSNS(X)
#undef X
      &&L_reserved,
  };
  static_assert(std::size(kBody) == kReservedId + 1);
  // A stop requested before this call (between runs) is not dropped here:
  // it ends this run before its first instruction.
  if (halted) {
    if (on_halt) on_halt();
    return;
  }
  update_attention();
  if (!blk_labels) run_blocks(nullptr);
  blk_from = nullptr;
  Decoded* d = nullptr;  // here: a computed goto could reach any label for all the compiler knows
  for (;;) {
    // Slow path: the scheduler is exact here; look at the bound, stop
    // requests, `wait` and interrupts.
#ifdef VBOARD_CPU_CHECKS
    // Board time moved only with the cycle count since it was last written.
    if (sched.now() != run_t0 || cycles < run_c0) check_failed("board time and the cycle count disagree", pc);
#endif
    sync_time();
    Time now = sched.now();
    Time bound = std::min(until, sched.next_time());
    if (now >= bound) break;
    if (attention) [[unlikely]] {
      if (stop_req) {
        stop_req = false;  // consumed: the next run goes on
        update_attention();
        break;
      }
      if (dbg_attn && debug_after()) break;
      if (waiting) {
        // `wait` ends when the controller requests a level above IPL, even
        // with interrupts disabled; execution then goes on after the wait
        // unless the interrupt is taken.
        if (req_ripl > ((status & kStIPLMask) >> kStIPLShift)) {
          waiting = false;
          update_attention();
        } else {
          sched.advance_to(bound);
          run_t0 = sched.now();  // time moved without cycles
          run_c0 = cycles;
          lim_valid = false;
          continue;
        }
      }
      if (irq_takeable() && !next_ds()) {
        take_exception(kExcInt, pc, false, 0, 0, true);
        continue;
      }
      if (dbg_attn && debug_before()) break;
    }
    // Cycles until the bound: after n more cycles time is now + n * period,
    // so the loop may go on while n * period < bound - now.
    if (!lim_valid || bound != lim_bound) {
      u64 span = (bound - now - 1) / period + 1;
      lim_cycles = span > ~u64{0} - cycles ? ~u64{0} : cycles + span;
      lim_bound = bound;
      lim_valid = true;
    }
    limit = lim_cycles;
    lim_next = sched.next_time();
    // Still something to look at (an interrupt held off by a delay slot):
    // one instruction, then back here.
    if (attention) limit = cycles + 1;

    // Fast path. Every instruction takes at least one cycle.
    const bool use_blocks = !attention && blocks_on;
    do {
      // Rotated, a misaligned offset has its low bits on top: one compare
      // catches a pc outside the window and a misaligned one.
      u32 idx = std::rotr(pc - fw_base, 2);
      if (idx >= fw_words) [[unlikely]] {
        if (!refill_fetch()) {
          // The fetch itself faulted: the exception is taken; charge a cycle
          // so that a guest looping on faults still lets time pass.
          cycles += 1;
          continue;
        }
        idx = (pc - fw_base) >> 2;
      }
      if (use_blocks && fw_cost != CpuBus::kNotFixed && !next_ds()) {
        u32 bi = fw_blk[idx];
        Block* b = bi ? &blocks.block(bi - 1) : nullptr;
        if (!b || b->va != pc || b->fetch != fw_cost) [[unlikely]] {
          b = &blocks.build(*fw_cc, fw_word0 + idx, pc, fw_host + size_t{idx} * 4, fw_words - idx, fw_cost,
                            blk_labels);
          ++link_epoch;
        }
        if (b->wdmax != d_max_cost) [[unlikely]] b->set_costs(d_max_cost, kMduStall);
        // The block that ran just before, with nothing between: it goes on
        // to this one directly from now on.
        if (blk_from && blk_from_epoch == link_epoch) {
          if (blk_from->link_epoch != link_epoch) {
            blk_from->clear_links();
            blk_from->link_epoch = link_epoch;
          }
          blk_from->link_at(blk_from_slot) = b;
        }
        blk_from = nullptr;
        // Entered only if its last instruction starts before the limit
        // however long its loads, stores and multiply/divide unit stall.
        if (b->n && cycles + b->worst < limit) {
          run_blocks(b);
          continue;
        }
      }
      blk_from = nullptr;
      u32 w;
      std::memcpy(&w, fw_host + size_t{idx} * 4, 4);
      d = fw_dec + idx;
      if (d->raw != w) [[unlikely]] *d = decode(w);
      cyc = (fw_cost != CpuBus::kNotFixed ? fw_cost : bus.fetch_cycles(fw_pbase + idx * 4, fw_cach)) +
            (kIssueCycles - 1);

      cur_pc = pc;
      pc = npc;
      npc += 4;
      // Dispatch through a table of label addresses (a GCC extension): one
      // indexed jump, no range check or table-relative arithmetic.
      goto* kBody[d->id];
#define X(id, name, body, match, mask) \
  L_##id:                              \
  op_##body(*this, *d);                \
  goto done;
      M4K_INSNS(X)
#undef X
    L_reserved:
      op_reserved(*this, *d);
    done:
      r[0] = 0;

      cycles += cyc;
      ++insns;
    } while (cycles < limit);
  }
}

// The block executor: runs block b and the blocks chained after it while
// each fits before the limit, then writes the core's state back.
VB_RUN_LOOP_ATTR void Core::run_blocks(Block* b) {
  static const void* const kBlk[] = {
#define X(k) &&B_##k,
      VB_BLOCK_KINDS(X)
#undef X
  };
  static_assert(std::size(kBlk) == static_cast<size_t>(BlockKind::Count));
  if (!b) {
    blk_labels = kBlk;
    return;
  }
  // The block's state lives in locals: instruction i starts at cycle
  // cb + i * f and is instruction number ib + i; bt is where its branch
  // goes. The core's fields are written when the chain of blocks is left.
  Block* blk = b;
  const BlockOp* op = b->ops;
  u64 cb = cycles, ib = insns;
  u32 bt = 0;
  // The last result of an ALU op (block.cpp picks the variants that read
  // it instead of its register: "_A" for rs, "_B" for rt).
  u32 acc = 0;
  // Each entry dispatches on its own (one indirect jump per site).
#ifdef VBOARD_CPU_CHECKS
#define BCHECK check_block(*blk, blk->ops, fw_host + (blk->va - fw_base))
#else
#define BCHECK
#endif
  BCHECK;
#define BD (op->d)
#define BRS r[op->d.rs]
#define BRT r[op->d.rt]
#define BNEXT \
  ++op;       \
  goto* op->h
  goto* op->h;

  // ---- ALU ----
B_Movz: if (BRT == 0) r[BD.rd] = BRS; BNEXT;
B_Movn: if (BRT != 0) r[BD.rd] = BRS; BNEXT;
B_Add: {
  u32 a = BRS, v = BRT, sum = a + v;
  if (~(a ^ v) & (a ^ sum) & 0x80000000u) goto B_Gen;
  r[BD.rd] = sum;
  BNEXT;
}
B_Sub: {
  u32 a = BRS, v = BRT, dif = a - v;
  if ((a ^ v) & (a ^ dif) & 0x80000000u) goto B_Gen;
  r[BD.rd] = dif;
  BNEXT;
}
B_Addi: {
  u32 a = BRS, v = BD.imm, sum = a + v;
  if (~(a ^ v) & (a ^ sum) & 0x80000000u) goto B_Gen;
  BRT = sum;
  BNEXT;
}
B_Lui: BRT = acc = BD.raw << 16; BNEXT;
  // Two sources (a: rs, b: rt), the result to rd and acc.
#define BALU2(K, expr)                                  \
  B_##K : {                                              \
    const u32 a = BRS, b = BRT;                          \
    r[BD.rd] = acc = (expr);                             \
    BNEXT;                                               \
  }                                                      \
  B_##K##_A : {                                          \
    const u32 a = acc, b = BRT;                          \
    r[BD.rd] = acc = (expr);                             \
    BNEXT;                                               \
  }                                                      \
  B_##K##_B : {                                          \
    const u32 a = BRS, b = acc;                          \
    r[BD.rd] = acc = (expr);                             \
    BNEXT;                                               \
  }
  BALU2(Addu, a + b)
  BALU2(Subu, a - b)
  BALU2(And, a & b)
  BALU2(Or, a | b)
  BALU2(Xor, a ^ b)
  BALU2(Nor, ~(a | b))
  BALU2(Slt, static_cast<i32>(a) < static_cast<i32>(b))
  BALU2(Sltu, a < b)
  BALU2(Sllv, b << (a & 31))
  BALU2(Srlv, b >> (a & 31))
  BALU2(Srav, static_cast<u32>(static_cast<i32>(b) >> (a & 31)))
  BALU2(Rotrv, std::rotr(b, static_cast<int>(a & 31)))
#undef BALU2
  // One source, rt: the result to rd and acc.
#define BALUT(K, expr)                                  \
  B_##K : {                                              \
    const u32 b = BRT;                                   \
    r[BD.rd] = acc = (expr);                             \
    BNEXT;                                               \
  }                                                      \
  B_##K##_B : {                                          \
    const u32 b = acc;                                   \
    r[BD.rd] = acc = (expr);                             \
    BNEXT;                                               \
  }
  BALUT(Sll, b << BD.sa)
  BALUT(Srl, b >> BD.sa)
  BALUT(Rotr, std::rotr(b, BD.sa))
  BALUT(Sra, static_cast<u32>(static_cast<i32>(b) >> BD.sa))
  BALUT(Seb, static_cast<u32>(static_cast<i32>(static_cast<int8_t>(b & 0xFF))))
  BALUT(Seh, static_cast<u32>(static_cast<i32>(static_cast<int16_t>(b & 0xFFFF))))
#undef BALUT
  // One source, rs: the result to rt and acc.
#define BALUI(K, expr)                                  \
  B_##K : {                                              \
    const u32 a = BRS;                                   \
    BRT = acc = (expr);                                  \
    BNEXT;                                               \
  }                                                      \
  B_##K##_A : {                                          \
    const u32 a = acc;                                   \
    BRT = acc = (expr);                                  \
    BNEXT;                                               \
  }
  BALUI(Addiu, a + BD.imm)
  BALUI(Slti, static_cast<i32>(a) < static_cast<i32>(BD.imm))
  BALUI(Sltiu, a < BD.imm)
  BALUI(Andi, a & (BD.raw & 0xFFFF))
  BALUI(Ori, a | (BD.raw & 0xFFFF))
  BALUI(Xori, a ^ (BD.raw & 0xFFFF))
#undef BALUI
B_Clz: r[BD.rd] = clz32(BRS); BNEXT;
B_Clo: r[BD.rd] = clz32(~BRS); BNEXT;
B_Wsbh: {
  u32 v = BRT;
  r[BD.rd] = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
  BNEXT;
}
B_Ext: BRT = static_cast<u32>((u64{BRS} >> BD.sa) & ((u64{1} << (BD.rd + 1)) - 1)); BNEXT;
B_Ins: {
  unsigned lsb = BD.sa, msb = BD.rd;
  u32 mask = static_cast<u32>(((u64{1} << (msb - lsb + 1)) - 1) << lsb);
  BRT = (BRT & ~mask) | ((BRS << lsb) & mask);
  BNEXT;
}

  // ---- multiply/divide: stalls as mdu_wait/mdu_issue count them ----
  // The cycle the instruction's body would see as cycles + cyc.
#define BMDU_NOW (cb + u64{BD.aux + 1u} * blk->f)
#define BMDU_WAIT(now)                  \
  if (mdu_ready > now) {                \
    cb += mdu_ready - now;              \
    now = mdu_ready;                    \
  }
#define BMDU_ISSUE(lat)         \
  {                             \
    u64 now = BMDU_NOW;         \
    BMDU_WAIT(now)              \
    mdu_ready = now + (lat);    \
  }
B_Mult: BMDU_ISSUE(mult_latency_s(BRT)); set_hilo(*this, smul(BRS, BRT)); BNEXT;
B_Multu: BMDU_ISSUE(mult_latency_u(BRT)); set_hilo(*this, umul(BRS, BRT)); BNEXT;
B_Madd: BMDU_ISSUE(mult_latency_s(BRT)); set_hilo(*this, hilo(*this) + smul(BRS, BRT)); BNEXT;
B_Maddu: BMDU_ISSUE(mult_latency_u(BRT)); set_hilo(*this, hilo(*this) + umul(BRS, BRT)); BNEXT;
B_Msub: BMDU_ISSUE(mult_latency_s(BRT)); set_hilo(*this, hilo(*this) - smul(BRS, BRT)); BNEXT;
B_Msubu: BMDU_ISSUE(mult_latency_u(BRT)); set_hilo(*this, hilo(*this) - umul(BRS, BRT)); BNEXT;
B_Mul: {
  u64 now = BMDU_NOW;
  BMDU_WAIT(now)
  cb += fits16s(BRT) ? 1 : 2;
  r[BD.rd] = static_cast<u32>(smul(BRS, BRT));
  BNEXT;
}
B_Div: {
  i32 a = static_cast<i32>(BRS), v = static_cast<i32>(BRT);
  BMDU_ISSUE(div_latency(magnitude(BRS)));
  if (v == 0 || (a == INT32_MIN && v == -1)) {
    lo = static_cast<u32>(a);
    hi = 0;
  } else {
    lo = static_cast<u32>(a / v);
    hi = static_cast<u32>(a % v);
  }
  BNEXT;
}
B_Divu: {
  u32 a = BRS, v = BRT;
  BMDU_ISSUE(div_latency(a));
  if (v == 0) {
    lo = a;
    hi = 0;
  } else {
    lo = a / v;
    hi = a % v;
  }
  BNEXT;
}
B_Mfhi: {
  u64 now = BMDU_NOW;
  BMDU_WAIT(now)
  r[BD.rd] = hi;
  BNEXT;
}
B_Mflo: {
  u64 now = BMDU_NOW;
  BMDU_WAIT(now)
  r[BD.rd] = lo;
  BNEXT;
}
B_Mthi: BMDU_ISSUE(1); hi = BRS; BNEXT;
B_Mtlo: BMDU_ISSUE(1); lo = BRS; BNEXT;
#undef BMDU_ISSUE
#undef BMDU_WAIT
#undef BMDU_NOW

  // ---- branches: the target is precomputed, blk->fall is the fall-through ----
B_Beq: bt = BRS == BRT ? BD.imm : blk->fall; BNEXT;
B_Bne: bt = BRS != BRT ? BD.imm : blk->fall; BNEXT;
B_Blez: bt = static_cast<i32>(BRS) <= 0 ? BD.imm : blk->fall; BNEXT;
B_Bgtz: bt = static_cast<i32>(BRS) > 0 ? BD.imm : blk->fall; BNEXT;
B_Bltz: bt = static_cast<i32>(BRS) < 0 ? BD.imm : blk->fall; BNEXT;
B_Bgez: bt = static_cast<i32>(BRS) >= 0 ? BD.imm : blk->fall; BNEXT;
#define BLIKELY(cond) \
  if (!(cond)) goto B_Nullify; \
  bt = BD.imm;                 \
  BNEXT
B_Beql: BLIKELY(BRS == BRT);
B_Bnel: BLIKELY(BRS != BRT);
B_Blezl: BLIKELY(static_cast<i32>(BRS) <= 0);
B_Bgtzl: BLIKELY(static_cast<i32>(BRS) > 0);
B_Bltzl: BLIKELY(static_cast<i32>(BRS) < 0);
B_Bgezl: BLIKELY(static_cast<i32>(BRS) >= 0);
B_Bltzal: {
  bool t = static_cast<i32>(BRS) < 0;
  r[31] = blk->fall;
  bt = t ? BD.imm : blk->fall;
  BNEXT;
}
B_Bgezal: {
  bool t = static_cast<i32>(BRS) >= 0;
  r[31] = blk->fall;
  bt = t ? BD.imm : blk->fall;
  BNEXT;
}
B_Bltzall: {
  bool t = static_cast<i32>(BRS) < 0;
  r[31] = blk->fall;
  BLIKELY(t);
}
B_Bgezall: {
  bool t = static_cast<i32>(BRS) >= 0;
  r[31] = blk->fall;
  BLIKELY(t);
}
#undef BLIKELY
B_J: bt = BD.imm; BNEXT;
B_Jal: r[31] = blk->fall; bt = BD.imm; BNEXT;
B_Jr: bt = BRS; BNEXT;
B_Jalr: {
  u32 t = BRS;
  r[BD.rd] = blk->fall;
  bt = t;
  BNEXT;
}
B_Nullify: {
  // A branch likely not taken: its delay slot is skipped.
  u32 i = BD.aux;
  cur_pc = blk->va + 4 * i;
  pc = cur_pc + 8;
  npc = pc + 4;
  cycles = cb + u64{i + 1} * blk->f;
  insns = ib + i + 1;
  return;
}

  // ---- loads and stores: the data window with its fixed cost ----
#define BLOAD(T, N, conv, base)                                                      \
  {                                                                                  \
    u32 va = (base) + BD.imm, off = va - d_base;                                     \
    if ((va & (N - 1)) || off >= d_lsize) goto B_Gen;                                \
    T v;                                                                             \
    std::memcpy(&v, d_host + off, N);                                                \
    BRT = conv;                                                                      \
    cb += d_load_cost;                                                               \
    BNEXT;                                                                           \
  }
B_Lb: BLOAD(int8_t, 1, static_cast<u32>(static_cast<i32>(v)), BRS);
B_Lb_A: BLOAD(int8_t, 1, static_cast<u32>(static_cast<i32>(v)), acc);
B_Lbu: BLOAD(u8, 1, v, BRS);
B_Lbu_A: BLOAD(u8, 1, v, acc);
B_Lh: BLOAD(int16_t, 2, static_cast<u32>(static_cast<i32>(v)), BRS);
B_Lh_A: BLOAD(int16_t, 2, static_cast<u32>(static_cast<i32>(v)), acc);
B_Lhu: BLOAD(u16, 2, v, BRS);
B_Lhu_A: BLOAD(u16, 2, v, acc);
  // Rotated, a misaligned offset has its low bits on top: one compare.
#define BLW(base)                                     \
  {                                                   \
    u32 k = std::rotr((base) + BD.imm - d_base, 2);   \
    if (k >= d_lwords) goto B_Gen;                    \
    u32 v;                                            \
    std::memcpy(&v, d_host + size_t{k} * 4, 4);       \
    BRT = v;                                          \
    cb += d_load_cost;                                \
    BNEXT;                                            \
  }
B_Lw: BLW(BRS);
B_Lw_A: BLW(acc);
#undef BLW
#undef BLOAD
#define BSTORE(T, N, base, val)                                                        \
  {                                                                                    \
    u32 va = (base) + BD.imm, off = va - d_base;                                       \
    if ((va & (N - 1)) || off >= d_ssize) goto B_Gen;                                  \
    if (d_wpages && d_wpages[off >> CodeCache::kPageShift]) goto B_Gen;               \
    T v = static_cast<T>(val);                                                         \
    std::memcpy(d_host + off, &v, N);                                                  \
    cb += d_store_cost;                                                                \
    BNEXT;                                                                             \
  }
B_Sb: BSTORE(u8, 1, BRS, BRT);
B_Sb_A: BSTORE(u8, 1, acc, BRT);
B_Sb_B: BSTORE(u8, 1, BRS, acc);
B_Sh: BSTORE(u16, 2, BRS, BRT);
B_Sh_A: BSTORE(u16, 2, acc, BRT);
B_Sh_B: BSTORE(u16, 2, BRS, acc);
#define BSW(base, val)                                                      \
  {                                                                         \
    u32 k = std::rotr((base) + BD.imm - d_base, 2);                         \
    if (k >= d_swords) goto B_Gen;                                          \
    if (d_wpages && d_wpages[k >> (CodeCache::kPageShift - 2)]) goto B_Gen; \
    u32 v = val;                                                            \
    std::memcpy(d_host + size_t{k} * 4, &v, 4);                             \
    cb += d_store_cost;                                                     \
    BNEXT;                                                                  \
  }
B_Sw: BSW(BRS, BRT);
B_Sw_A: BSW(acc, BRT);
B_Sw_B: BSW(BRS, acc);
#undef BSW
#undef BSTORE

  // ---- traps: taken ones through the body ----
B_Tge: if (static_cast<i32>(BRS) >= static_cast<i32>(BRT)) goto B_Gen; BNEXT;
B_Tgeu: if (BRS >= BRT) goto B_Gen; BNEXT;
B_Tlt: if (static_cast<i32>(BRS) < static_cast<i32>(BRT)) goto B_Gen; BNEXT;
B_Tltu: if (BRS < BRT) goto B_Gen; BNEXT;
B_Teq: if (BRS == BRT) goto B_Gen; BNEXT;
B_Tne: if (BRS != BRT) goto B_Gen; BNEXT;
B_Tgei: if (static_cast<i32>(BRS) >= static_cast<i32>(BD.imm)) goto B_Gen; BNEXT;
B_Tgeiu: if (BRS >= BD.imm) goto B_Gen; BNEXT;
B_Tlti: if (static_cast<i32>(BRS) < static_cast<i32>(BD.imm)) goto B_Gen; BNEXT;
B_Tltiu: if (BRS < BD.imm) goto B_Gen; BNEXT;
B_Teqi: if (BRS == BD.imm) goto B_Gen; BNEXT;
B_Tnei: if (BRS != BD.imm) goto B_Gen; BNEXT;
B_Nop: BNEXT;
B_CountRead: {
  // mfc0 rt, Count: Count at the instruction's start, as read_cp0
  // computes it once time is written (nothing else can look at
  // time before the block writes it).
  if (!cp0_usable()) goto B_Gen;
  Time t = run_t0 + (cb + u64{BD.aux} * blk->f - run_c0) * period;
  BRT = count_stopped ? count_base : count_base + static_cast<u32>((t - t_base) / (2 * period));
  BNEXT;
}

B_Gen: {
  // The instruction's own body, with the core's state as the
  // per-instruction path would have it.
  const u32 i = BD.aux, bf = blk->f;
  // The delay slot of a side exit's branch: the block is left after it,
  // as a block that ended there would be.
  const bool side = i < 64 && (blk->slots >> i & 1);
  const bool slot = side || (blk->branch && i + 1u == blk->n);
  cur_pc = blk->va + 4 * i;
  if (slot) {
    // A folded branch is decided here, before its slot runs (the slot
    // writes nothing it reads).
    if (side) bt = fold_target(op[1].d, r, cur_pc + 4);
    else if (blk->fold) bt = fold_target(op[1].d, r, blk->fall);
    pc = bt;
    ds_at = ib + i;
  } else {
    pc = cur_pc + 4;
  }
  npc = pc + 4;
  cycles = cb + u64{i} * bf;
  insns = ib + i;
  cyc = bf;
  kBodies[BD.id](*this, BD);
  r[0] = 0;
  cycles += cyc;
  ++insns;
  // Anything but falling through (an exception, eret, a branch's
  // delay slot done), or something that needs the slow path: the
  // block is left with the state written.
  if (slot) {
    // After the delay slot of a taken backward branch: a busy-wait loop
    // may close here (fastforward.cpp).
    const u32 fall = side ? cur_pc + 4 : blk->fall;
    if (bt < fall && pc == bt && !loop_verdicts.pass(fall - 8)) skip_loop_at_head(fall - 8);
    return;
  }
  if (pc != cur_pc + 4) return;
  cb = cycles - u64{i + 1} * bf;
  ib = insns - (i + 1);
  if (blk->branch && i + 2u == blk->n) bt = npc;  // the branch: where it goes
  // The rest of this stretch must still fit (the side exits check the
  // stretches after it).
  u64 need = blk->worst;
  for (unsigned k = 0; k < blk->nside && blk->side[k].n <= i; ++k) need = blk->side[k].need;
  if (cb + need >= limit) return;
  BNEXT;
}
  // Into the next block.
#define BENTER(nb, ce, ie) \
  blk = nb;                \
  op = nb->ops;            \
  cb = ce, ib = ie;        \
  BCHECK;                  \
  goto* op->h
  // A side exit: the branch folded into it is decided after its slot. Not
  // taken, the block goes on if its next stretch fits; taken, it is left
  // for the block linked there, as at a block's end.
#define BSIDE(cond)                                          \
  {                                                          \
    const SideExit& x = blk->side[BD.rd];                    \
    if (cond) goto side_taken;                               \
    if (cb + x.need < limit) [[likely]] {                    \
      BNEXT;                                                 \
    }                                                        \
    cur_pc = x.fall - 4;                                     \
    pc = x.fall;                                             \
    npc = pc + 4;                                            \
    cycles = cb + x.total;                                   \
    insns = ib + x.n;                                        \
    ds_at = insns - 1;                                       \
    return;                                                  \
  }
B_SideBeq: BSIDE(BRS == BRT);
B_SideBeq_A: BSIDE(acc == BRT);
B_SideBeq_B: BSIDE(BRS == acc);
B_SideBne: BSIDE(BRS != BRT);
B_SideBne_A: BSIDE(acc != BRT);
B_SideBne_B: BSIDE(BRS != acc);
B_SideBlez: BSIDE(static_cast<i32>(BRS) <= 0);
B_SideBlez_A: BSIDE(static_cast<i32>(acc) <= 0);
B_SideBgtz: BSIDE(static_cast<i32>(BRS) > 0);
B_SideBgtz_A: BSIDE(static_cast<i32>(acc) > 0);
B_SideBltz: BSIDE(static_cast<i32>(BRS) < 0);
B_SideBltz_A: BSIDE(static_cast<i32>(acc) < 0);
B_SideBgez: BSIDE(static_cast<i32>(BRS) >= 0);
B_SideBgez_A: BSIDE(static_cast<i32>(acc) >= 0);
#undef BSIDE
side_taken: {
  const unsigned slot = 2u + BD.rd;
  SideExit& x = blk->side[BD.rd];
  const u64 ce = cb + x.total, ie = ib + x.n;
  bt = BD.imm;
  // The core's state at the exit's target, its delay slot just run.
  auto write_out = [&] {
    cur_pc = x.fall - 4;
    pc = bt;
    npc = bt + 4;
    cycles = ce;
    insns = ie;
    ds_at = ie - 1;
  };
  // A taken backward branch: as at a block's end (B_EndBranch).
  if (bt < x.fall && !x.ff_off) [[unlikely]] {
    if (loop_verdicts.given_up_at(x.fall - 8)) {
      x.ff_off = true;
    } else if (!loop_verdicts.pass(x.fall - 8)) {
      write_out();
      if (skip_loop_at_head(x.fall - 8)) {
        blk_from = nullptr;
        return;
      }
    }
  }
  Block* nb = x.link;
  if (blk->link_epoch == link_epoch && nb && ce + nb->worst < limit) {
    BENTER(nb, ce, ie);
  }
  write_out();
  blk_from = blk;
  blk_from_slot = slot;
  blk_from_epoch = link_epoch;
  return;
}
  // The end of a block: on to the block linked for where it goes, if it
  // fits, else the state is written and the run loop looks.
#define BEND(slot_expr, check)                                                                    \
  {                                                                                               \
    const u64 ce = cb + blk->total, ie = ib + blk->n;                                             \
    const unsigned slot = slot_expr;                                                              \
    Block* nb = blk->link[slot];                                                                  \
    if (blk->link_epoch == link_epoch && nb && check && ce + nb->worst < limit) {                 \
      BENTER(nb, ce, ie);                                                                         \
    }                                                                                             \
    cur_pc = blk->fall - 4;                                                                       \
    pc = bt;                                                                                      \
    npc = bt + 4;                                                                                 \
    cycles = ce;                                                                                  \
    insns = ie;                                                                                   \
    if (blk->branch) ds_at = ie - 1;                                                              \
    blk_from = blk;                                                                               \
    blk_from_slot = slot;                                                                         \
    blk_from_epoch = link_epoch;                                                                  \
    return;                                                                                       \
  }
  // Links are by where the block went: 0 its fall-through, 1 anywhere else
  // (a fixed branch target, or for a jump through a register the target it
  // had when linked).
B_End:
B_EndFall:
  bt = blk->fall;
  BEND(0u, true);
  // A branch folded into the end op: decided now (its slot wrote nothing
  // it reads), the target precomputed.
B_EndBeq: if (BRS == BRT) goto taken; goto B_EndFall;
B_EndBeq_A: if (acc == BRT) goto taken; goto B_EndFall;
B_EndBeq_B: if (BRS == acc) goto taken; goto B_EndFall;
B_EndBne: if (BRS != BRT) goto taken; goto B_EndFall;
B_EndBne_A: if (acc != BRT) goto taken; goto B_EndFall;
B_EndBne_B: if (BRS != acc) goto taken; goto B_EndFall;
B_EndBlez: if (static_cast<i32>(BRS) <= 0) goto taken; goto B_EndFall;
B_EndBlez_A: if (static_cast<i32>(acc) <= 0) goto taken; goto B_EndFall;
B_EndBgtz: if (static_cast<i32>(BRS) > 0) goto taken; goto B_EndFall;
B_EndBgtz_A: if (static_cast<i32>(acc) > 0) goto taken; goto B_EndFall;
B_EndBltz: if (static_cast<i32>(BRS) < 0) goto taken; goto B_EndFall;
B_EndBltz_A: if (static_cast<i32>(acc) < 0) goto taken; goto B_EndFall;
B_EndBgez: if (static_cast<i32>(BRS) >= 0) goto taken; goto B_EndFall;
B_EndBgez_A: if (static_cast<i32>(acc) >= 0) goto taken; goto B_EndFall;
B_EndJ:
taken:
  bt = BD.imm;
  // A loop of one block the busy-wait fast-forward has no use for goes
  // round at once (as at the end of B_EndBranch).
  if (bt == blk->va && blk->ff_off && cb + blk->again < limit) {
    BENTER(blk, cb + blk->total, ib + blk->n);
  }
  goto B_EndBranch;
B_EndJr:
  bt = BRS;
  goto B_EndJump;
B_EndBranch:
  // A taken backward branch may close a busy-wait loop (fastforward.cpp):
  // the core's state is written for it; after a skip the run loop goes on.
  // A block remembers a forward branch (its target is fixed) and a loop
  // given up on (it is rebuilt if its code changes).
  if (!blk->ff_off && bt != blk->fall) [[unlikely]] {
    if (bt > blk->fall || loop_verdicts.given_up_at(blk->fall - 8)) {
      blk->ff_off = true;
    } else if (!loop_verdicts.pass(blk->fall - 8)) {
      cur_pc = blk->fall - 4;
      pc = bt;
      npc = bt + 4;
      cycles = cb + blk->total;
      insns = ib + blk->n;
      ds_at = insns - 1;
      if (skip_loop_at_head(blk->fall - 8)) {
        blk_from = nullptr;
        return;
      }
    }
  }
  // A loop of one block goes round without looking at its links: nothing
  // that could drop it or change its costs has run since it was entered
  // (that would have set the limit to 0).
  if (bt == blk->va && cb + blk->again < limit) {
    BENTER(blk, cb + blk->total, ib + blk->n);
  }
  BEND(bt != blk->fall, true);
B_EndJump: BEND(bt != blk->fall, nb->va == bt);
#undef BEND
#undef BENTER
#undef BCHECK
#undef BNEXT
#undef BRT
#undef BRS
#undef BD
}

#undef VB_RUN_LOOP_ATTR

}  // namespace vb::m4k
