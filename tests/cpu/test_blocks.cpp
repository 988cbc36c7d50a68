// The block executor against the per-instruction path. Two buses that differ
// only in whether they declare their costs fixed (the CPU builds blocks only
// where they are) run the same code with the same events: everything
// observable must agree, exceptions and interrupts included, at the same
// instruction and cycle. Code written behind the CPU's back must be seen.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "sim/cpu/cpu.h"

namespace vb {
namespace {

// ---- encoders (MIPS32 formats) --------------------------------------------
constexpr u32 R(u32 funct, u32 rs, u32 rt, u32 rd, u32 sa = 0) {
  return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
constexpr u32 I(u32 op, u32 rs, u32 rt, i32 imm) { return op << 26 | rs << 21 | rt << 16 | (static_cast<u32>(imm) & 0xFFFF); }
constexpr u32 NOP = 0, SYSCALL = 0xC, BREAK = 0xD, ERET = 0x42000018;
constexpr u32 addiu(u32 rt, u32 rs, i32 v) { return I(9, rs, rt, v); }
constexpr u32 ori(u32 rt, u32 rs, u32 v) { return I(13, rs, rt, static_cast<i32>(v)); }
constexpr u32 lui(u32 rt, u32 v) { return I(15, 0, rt, static_cast<i32>(v)); }
constexpr u32 lw(u32 rt, i32 off, u32 base) { return I(0x23, base, rt, off); }
constexpr u32 sw(u32 rt, i32 off, u32 base) { return I(0x2B, base, rt, off); }
constexpr u32 beq(u32 rs, u32 rt, i32 off) { return I(4, rs, rt, off); }
constexpr u32 bne(u32 rs, u32 rt, i32 off) { return I(5, rs, rt, off); }
constexpr u32 beql(u32 rs, u32 rt, i32 off) { return I(0x14, rs, rt, off); }
constexpr u32 jr(u32 rs) { return R(8, rs, 0, 0); }
constexpr u32 jal(u32 target) { return 3u << 26 | ((target >> 2) & 0x03FFFFFF); }
constexpr u32 add(u32 rd, u32 rs, u32 rt) { return R(0x20, rs, rt, rd); }
constexpr u32 mfc0(u32 rt, u32 rd) { return 0x40000000 | rt << 16 | rd << 11; }
constexpr u32 mtc0(u32 rt, u32 rd) { return 0x40800000 | rt << 16 | rd << 11; }
constexpr u32 andi(u32 rt, u32 rs, u32 v) { return I(12, rs, rt, static_cast<i32>(v)); }
constexpr u32 addu(u32 rd, u32 rs, u32 rt) { return R(0x21, rs, rt, rd); }
constexpr u32 subu(u32 rd, u32 rs, u32 rt) { return R(0x23, rs, rt, rd); }
constexpr u32 xor_(u32 rd, u32 rs, u32 rt) { return R(0x26, rs, rt, rd); }
constexpr u32 sltu(u32 rd, u32 rs, u32 rt) { return R(0x2B, rs, rt, rd); }
constexpr u32 movn(u32 rd, u32 rs, u32 rt) { return R(0x0B, rs, rt, rd); }
constexpr u32 mul(u32 rd, u32 rs, u32 rt) { return 0x70000002 | rs << 21 | rt << 16 | rd << 11; }
constexpr u32 blez(u32 rs, i32 off) { return I(6, rs, 0, off); }
constexpr u32 bgtz(u32 rs, i32 off) { return I(7, rs, 0, off); }
constexpr u32 bltz(u32 rs, i32 off) { return I(1, rs, 0, off); }
constexpr u32 sb(u32 rt, i32 off, u32 base) { return I(0x28, base, rt, off); }
constexpr u32 lbu(u32 rt, i32 off, u32 base) { return I(0x24, base, rt, off); }
constexpr u32 sltiu_(u32 rt, u32 rs, u32 v) { return I(11, rs, rt, static_cast<i32>(v)); }

// ---- the buses -------------------------------------------------------------
// Code and data in two adjacent regions with different costs: [0, 32K) at 1
// fetch cycle and no data stall, [32K, 64K) at 3 and 2. An I/O register at
// 0x1F800000 calls on_io for each store.
constexpr u32 kSlow = 0x8000, kIo = 0x1F800000;
struct PairBus : CpuBus {
  explicit PairBus(bool fixed_costs) : fixed(fixed_costs) {}
  bool fixed;
  std::vector<u8> mem = std::vector<u8>(0x10000);
  MemRegion fast{0, kSlow, mem.data(), true, true};
  MemRegion slow{kSlow, kSlow, mem.data() + kSlow, true, true};
  std::function<void(u32)> on_io;
  u32 io_value = 0;

  const MemRegion* region(u32 pa) override {
    if (pa < kSlow) return &fast;
    if (pa - kSlow < kSlow) return &slow;
    return nullptr;
  }
  bool io_load(u32 pa, unsigned, u32& v) override {
    v = io_value;
    return pa == kIo;
  }
  bool io_store(u32 pa, unsigned, u32 v) override {
    if (pa != kIo) return false;
    io_value = v;
    if (on_io) on_io(v);
    return true;
  }
  unsigned fetch_cycles(u32 pa, bool) override { return pa < kSlow ? 1 : 3; }
  unsigned data_cycles(u32 pa, bool, bool) override { return pa < kSlow ? 0 : 2; }
  unsigned fixed_fetch_cycles(const MemRegion& r, bool) override {
    return fixed ? (r.base < kSlow ? 1 : 3) : kNotFixed;
  }
  unsigned fixed_data_cycles(const MemRegion& r, bool, bool) override {
    return fixed ? (r.base < kSlow ? 0 : 2) : kNotFixed;
  }
  void put(u32 va, const std::vector<u32>& words) {
    u32 pa = va & 0x1FFFFFFF;
    std::memcpy(mem.data() + pa, words.data(), words.size() * 4);
  }
  u32 word(u32 va) {
    u32 w;
    std::memcpy(&w, mem.data() + (va & 0x1FFFFFFF), 4);
    return w;
  }
};

constexpr u32 kCode = 0x80001000, kData = 0x80004000, kSlowData = 0x80009000, kSlowCode = 0x8000C000;
constexpr Time kPeriod = 1000;

// The general exception vector (EBase 0x80000000, BEV = 0): an interrupt
// returns to where it came from, any other exception to the next
// instruction (the programs here fault outside delay slots only).
const std::vector<u32> kHandler = {
    mfc0(26, 14), mfc0(27, 13), andi(27, 27, 0x7C), beq(27, 0, 3), NOP, addiu(26, 26, 4), mtc0(26, 14), ERET,
};

struct Exc {
  unsigned code;
  u32 epc, badvaddr;
  u64 insns, cycles;
  bool operator==(const Exc&) const = default;
};

// One CPU on one of the buses, with a log of every exception taken.
struct Rig {
  explicit Rig(bool fixed) : bus(fixed) {
    cpu.set_sysclk_period(kPeriod);
    cpu.reset();
    cpu.set_cp0(12, 0, 1);  // kernel mode, BEV = ERL = EXL = 0, IE = 1
    cpu.set_pc(kCode);
    bus.put(0x80000180, kHandler);
    cpu.on_exception = [this](unsigned code, u32 epc, u32 bad) {
      log.push_back({code, epc, bad, cpu.instructions(), cpu.cycles()});
      if (code == 0) cpu.set_interrupt_request(0, 0, 0);  // one request, one entry
    };
  }
  // Runs as Chip::run_until does: up to each event, then the event.
  void run_until(Time t) {
    while (sched.now() < t) {
      Time bound = std::min(t, sched.next_time());
      if (bound > sched.now()) cpu.run(bound);
      sched.run_due();
    }
  }
  void irq_at(Time t) {
    sched.at(t, [this] { cpu.set_interrupt_request(1, 0, 0); });
  }
  PairBus bus;
  Scheduler sched;
  Cpu cpu{bus, sched, Cpu::Options{}};
  std::vector<Exc> log;
};

// Both rigs end alike: registers, HI/LO, pc, counts, memory, exceptions.
void expect_same(Rig& blocks, Rig& plain, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_GT(blocks.cpu.blocks_built(), 0u);
  EXPECT_EQ(plain.cpu.blocks_built(), 0u);
  for (unsigned i = 1; i < 32; ++i) EXPECT_EQ(blocks.cpu.gpr(i), plain.cpu.gpr(i)) << "$" << i;
  EXPECT_EQ(blocks.cpu.hi(), plain.cpu.hi());
  EXPECT_EQ(blocks.cpu.lo(), plain.cpu.lo());
  EXPECT_EQ(blocks.cpu.pc(), plain.cpu.pc());
  EXPECT_EQ(blocks.cpu.instructions(), plain.cpu.instructions());
  EXPECT_EQ(blocks.cpu.cycles(), plain.cpu.cycles());
  EXPECT_EQ(blocks.cpu.cp0(14, 0), plain.cpu.cp0(14, 0));
  EXPECT_TRUE(blocks.bus.mem == plain.bus.mem) << "memory differs";
  ASSERT_EQ(blocks.log.size(), plain.log.size());
  for (size_t i = 0; i < blocks.log.size(); ++i) {
    const Exc &a = blocks.log[i], &b = plain.log[i];
    EXPECT_TRUE(a == b) << "exception " << i << ": code " << a.code << "/" << b.code << " epc " << std::hex << a.epc
                        << "/" << b.epc << std::dec << " insns " << a.insns << "/" << b.insns << " cycles "
                        << a.cycles << "/" << b.cycles;
  }
}

// ---- random programs ---------------------------------------------------------
// Straight code with forward branches (likely ones too), counted loops,
// calls, loads and stores in both regions, the multiply/divide unit, Count
// reads, I/O stores that schedule an interrupt a few cycles on, and
// instructions that fault (overflow, misaligned accesses, break, syscall).
// $1..$15 are scratch, $16/$18 point at data in the fast and the slow
// region, $17 at the I/O register, $19 counts loops, $20 holds a call's
// target.
std::vector<u32> random_program(std::mt19937& rng, u32 base, unsigned chunks) {
  std::vector<u32> p;
  auto rnd = [&](u32 n) { return static_cast<u32>(rng() % n); };
  auto reg = [&] { return 1 + rnd(15); };
  auto dst = [&] { return rnd(12) ? reg() : 0u; };  // now and then $0
  for (unsigned i = 1; i <= 15; ++i) {
    p.push_back(lui(i, rnd(0x10000)));
    p.push_back(ori(i, i, rnd(0x10000)));
  }
  p.push_back(lui(16, kData >> 16));
  p.push_back(ori(16, 16, kData & 0xFFFF));
  p.push_back(lui(18, kSlowData >> 16));
  p.push_back(ori(18, 18, kSlowData & 0xFFFF));
  p.push_back(lui(17, 0xBF80));
  auto alu = [&]() -> u32 {
    u32 rs = reg(), rt = reg(), rd = dst();
    switch (rnd(27)) {
      case 0: return R(0x21, rs, rt, rd);                                 // addu
      case 1: return R(0x23, rs, rt, rd);                                 // subu
      case 2: return R(0x24, rs, rt, rd);                                 // and
      case 3: return R(0x25, rs, rt, rd);                                 // or
      case 4: return R(0x26, rs, rt, rd);                                 // xor
      case 5: return R(0x27, rs, rt, rd);                                 // nor
      case 6: return R(0x2A, rs, rt, rd);                                 // slt
      case 7: return R(0x2B, rs, rt, rd);                                 // sltu
      case 8: return R(rnd(2) ? 0 : 3, 0, rt, rd, rnd(32));               // sll, sra
      case 9: return R(2, rnd(2), rt, rd, rnd(32));                       // srl, rotr
      case 10: return R(4 + 2 * rnd(2), rs, rt, rd);                      // sllv, srlv
      case 11: return addiu(dst(), rs, static_cast<i32>(rnd(0x10000)) - 0x8000);
      case 12: return I(10 + rnd(2), rs, dst(), static_cast<i32>(rnd(0x10000)));  // slti, sltiu
      case 13: return I(12 + rnd(3), rs, dst(), static_cast<i32>(rnd(0x10000)));  // andi, ori, xori
      case 14: return lui(dst(), rnd(0x10000));
      case 15: return R(0xA + rnd(2), rs, rt, rd);                        // movz, movn
      case 16: return 0x70000020 | rs << 21 | rd << 16 | rd << 11 | rnd(2);  // clz, clo
      case 17: return 0x7C000020 | rt << 16 | rd << 11 | (rnd(2) ? 0x400 : 0x600);  // seb, seh
      case 18: {                                                          // ext
        u32 lsb = rnd(32), size = 1 + rnd(32 - lsb);
        return 0x7C000000 | rs << 21 | dst() << 16 | (size - 1) << 11 | lsb << 6;
      }
      case 19: return 0x70000002 | rs << 21 | rt << 16 | rd << 11;        // mul
      case 20: return R(0x10 + 2 * rnd(2), 0, 0, rd);                     // mfhi, mflo
      case 21: {                                                          // madd, maddu, msub, msubu
        static constexpr u32 kF[] = {0, 1, 4, 5};
        return 0x70000000 | rs << 21 | rt << 16 | kF[rnd(4)];
      }
      case 22: return R(0x11 + 2 * rnd(2), rs, 0, 0);                     // mthi, mtlo
      case 23: return R(rnd(2) ? 0x46 : 0x07, rs, rt, rd);                // rotrv, srav
      case 24: return 0x7C0000A0 | rt << 16 | rd << 11;                   // wsbh
      case 25: {                                                          // ins
        u32 lsb = rnd(32), msb = lsb + rnd(32 - lsb);
        return 0x7C000004 | rs << 21 | dst() << 16 | msb << 11 | lsb << 6;
      }
      default: return R(0x18 + rnd(4), rs, rt, 0);                        // mult, multu, div, divu
    }
  };
  auto mem = [&](bool may_fault) -> u32 {
    u32 b = rnd(2) ? 16 : 18;
    static constexpr u32 kOps[] = {0x23, 0x2B, 0x21, 0x25, 0x29, 0x20, 0x24, 0x28};  // lw sw lh lhu sh lb lbu sb
    u32 op = kOps[rnd(8)];
    u32 size = op == 0x23 || op == 0x2B ? 4 : op >= 0x28 || op <= 0x20 || op == 0x24 ? 1 : 2;
    if (op == 0x28 || op == 0x20 || op == 0x24) size = 1;
    i32 off = static_cast<i32>(rnd(64) * 4 + (may_fault && rnd(8) == 0 ? 1 : rnd(4 / size) * size));
    u32 rt = (op == 0x2B || op == 0x29 || op == 0x28) ? reg() : dst();
    return I(op, b, rt, off);
  };
  u32 sub = 0;  // a leaf routine at the end, called with jal
  std::vector<size_t> calls, reg_calls;
  for (unsigned c = 0; c < chunks; ++c) {
    switch (rnd(12)) {
      case 0: case 1: case 2: case 3:
        for (u32 k = 1 + rnd(6); k--;) p.push_back(alu());
        break;
      case 4: case 5:
        for (u32 k = 1 + rnd(4); k--;) p.push_back(rnd(3) ? mem(true) : alu());
        break;
      case 6: {  // a forward branch over k instructions, a delay slot
        u32 k = 1 + rnd(4);
        static constexpr u32 kBr[] = {4, 5, 6, 7, 0x14, 0x15, 0x16, 0x17, 1};  // beq bne blez bgtz beql bnel blezl bgtzl REGIMM
        u32 op = kBr[rnd(9)];
        if (op == 1) {  // bltz bgez bltzl bgezl bltzal bgezal bltzall bgezall (those with a link clobber $31)
          static constexpr u32 kRt[] = {0, 1, 2, 3, 0x10, 0x11, 0x12, 0x13};
          p.push_back(I(1, reg(), kRt[rnd(8)], static_cast<i32>(k)));
        } else {
          p.push_back(I(op, reg(), op == 4 || op == 5 || op == 0x14 || op == 0x15 ? reg() : 0, static_cast<i32>(k)));
        }
        p.push_back(rnd(2) ? alu() : mem(false));
        for (u32 j = 0; j < k; ++j) p.push_back(alu());
        break;
      }
      case 7: {  // a counted loop
        p.push_back(addiu(19, 0, static_cast<i32>(1 + rnd(6))));
        size_t head = p.size();
        for (u32 k = 1 + rnd(5); k--;) p.push_back(rnd(3) ? alu() : mem(false));
        p.push_back(addiu(19, 19, -1));
        p.push_back(bne(19, 0, static_cast<i32>(head) - static_cast<i32>(p.size()) - 1));
        p.push_back(alu());
        break;
      }
      case 8:  // an I/O store: the bus schedules an interrupt request
        p.push_back(sw(reg(), 0, 17));
        break;
      case 9:  // faults
        switch (rnd(4)) {
          case 0: p.push_back(add(dst(), reg(), reg())); break;  // overflows now and then
          case 1: p.push_back(I(8, reg(), dst(), static_cast<i32>(rnd(0x10000)))); break;  // addi
          case 2: p.push_back(rnd(2) ? BREAK : SYSCALL); break;
          default: p.push_back(R(0x34, reg(), reg(), 0)); break;  // teq
        }
        break;
      case 10:
        p.push_back(mfc0(reg(), 9));  // Count
        break;
      default:
        if (rnd(2)) {
          calls.push_back(p.size());
          p.push_back(0);  // jal sub, patched below
        } else {
          reg_calls.push_back(p.size());
          p.push_back(0);  // lui $20 / ori $20: sub, patched below
          p.push_back(0);
          p.push_back(R(9, 20, 0, 31));  // jalr $31, $20
        }
        p.push_back(alu());
        break;
    }
  }
  p.push_back(beq(0, 0, -1));  // done: spin
  p.push_back(NOP);
  sub = base + static_cast<u32>(p.size()) * 4;
  for (u32 k = 1 + rnd(4); k--;) p.push_back(alu());
  p.push_back(jr(31));
  p.push_back(alu());
  for (size_t at : calls) p[at] = jal(sub);
  for (size_t at : reg_calls) {
    p[at] = lui(20, sub >> 16);
    p[at + 1] = ori(20, 20, sub & 0xFFFF);
  }
  return p;
}

// The I/O register's stores raise an interrupt request 1..40 cycles later.
void io_interrupts(Rig& rig) {
  rig.bus.on_io = [&rig](u32 v) { rig.irq_at(rig.sched.now() + (1 + v % 40) * kPeriod); };
}

TEST(Blocks, RandomProgramsWithRandomInterruptsRunAsInstructionByInstruction) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    u32 base = seed % 2 ? kCode : kSlowCode;  // code in either region
    std::vector<u32> prog = random_program(rng, base, 120);
    std::vector<Time> irqs;
    for (unsigned k = 0; k < 12; ++k) irqs.push_back((1 + rng() % 6000) * kPeriod / 2);
    Rig a(true), b(false);
    for (Rig* r : {&a, &b}) {
      r->bus.put(base, prog);
      r->cpu.set_pc(base);
      io_interrupts(*r);
      for (Time t : irqs) r->irq_at(t);
      r->run_until(4000 * kPeriod);
    }
    expect_same(a, b, "seed " + std::to_string(seed));
    EXPECT_GT(a.log.size(), 0u);
  }
}

// ---- exceptions inside a block ----------------------------------------------

TEST(Blocks, ExceptionsInsideABlockRestartExactly) {
  struct Case {
    const char* name;
    std::vector<u32> code;  // at kCode, then a spin; the handler skips the faulting word
    unsigned exc;
  };
  const Case cases[] = {
      {"load address error", {addiu(2, 0, 1), lw(3, 2, 16), addiu(2, 2, 1), addiu(4, 0, 7)}, 4},
      {"store address error", {addiu(2, 0, 1), sw(2, 1, 16), addiu(2, 2, 1)}, 5},
      {"bus error", {addiu(2, 0, 1), lui(5, 0xA010), lw(3, 0, 5), addiu(2, 2, 1)}, 7},
      {"syscall", {addiu(2, 0, 1), SYSCALL, addiu(2, 2, 1)}, 8},
      {"break", {addiu(2, 0, 1), BREAK, addiu(2, 2, 1)}, 9},
      {"overflow", {lui(6, 0x7FFF), ori(6, 6, 0xFFFF), addiu(2, 0, 1), add(7, 6, 6), addiu(2, 2, 1)}, 12},
      {"overflow with $0 as target", {lui(6, 0x7FFF), ori(6, 6, 0xFFFF), add(0, 6, 6), addiu(2, 0, 3)}, 12},
      {"trap", {addiu(2, 0, 5), R(0x34, 2, 2, 0), addiu(2, 2, 1)}, 13},
      {"reserved instruction", {addiu(2, 0, 5), 0x0000003F, addiu(2, 2, 1)}, 10},
      // In a delay slot: EPC is the branch, which runs again (and the
      // handler's +4 lands on the slot: the fault repeats once more there
      // without BD, then execution goes on).
      {"address error in a delay slot", {addiu(2, 0, 1), beq(0, 0, 2), lw(3, 1, 16), NOP, NOP, addiu(2, 2, 1)}, 4},
  };
  for (const Case& c : cases) {
    Rig a(true), b(false);
    for (Rig* r : {&a, &b}) {
      std::vector<u32> code = {lui(16, kData >> 16), ori(16, 16, kData & 0xFFFF)};
      code.insert(code.end(), c.code.begin(), c.code.end());
      code.push_back(beq(0, 0, -1));
      code.push_back(NOP);
      r->bus.put(kCode, code);
      r->run_until(300 * kPeriod);
    }
    expect_same(a, b, c.name);
    ASSERT_FALSE(a.log.empty()) << c.name;
    EXPECT_EQ(a.log[0].code, c.exc) << c.name;
  }
}

// ---- events and interrupts ----------------------------------------------------

TEST(Blocks, AnInterruptDueInsideABlockIsTakenWhereItIsDue) {
  // A loop of one long block; a request at every cycle of a window around
  // the block's span lands on each of its instructions in turn.
  std::vector<u32> loop = {addiu(2, 2, 1), addiu(3, 3, 2), addiu(4, 4, 3), addiu(5, 5, 4), addiu(6, 6, 5),
                           addiu(7, 7, 6), beq(0, 0, -7),   addiu(8, 8, 1)};
  for (u32 base : {kCode, kSlowCode}) {
    for (Time at = 40; at < 80; ++at) {
      Rig a(true), b(false);
      for (Rig* r : {&a, &b}) {
        r->bus.put(base, loop);
        r->cpu.set_pc(base);
        r->irq_at(at * kPeriod);
        r->run_until(200 * kPeriod);
      }
      expect_same(a, b, "request at cycle " + std::to_string(at));
      ASSERT_EQ(a.log.size(), 1u);
    }
  }
}

TEST(Blocks, BranchLikelyNullifiesItsSlotInsideABlock) {
  // beql not taken skips its slot; taken runs it. Counts and cycles agree.
  Rig a(true), b(false);
  for (Rig* r : {&a, &b}) {
    r->bus.put(kCode, {addiu(2, 0, 1), beql(2, 0, 2), addiu(3, 3, 1), addiu(4, 4, 1), beql(2, 2, 2),
                       addiu(5, 5, 1), addiu(6, 6, 1), addiu(7, 7, 1), beq(0, 0, -1), NOP});
    r->run_until(100 * kPeriod);
  }
  expect_same(a, b, "branch likely");
  EXPECT_EQ(a.cpu.gpr(3), 0u);  // nullified
  EXPECT_EQ(a.cpu.gpr(4), 1u);
  EXPECT_EQ(a.cpu.gpr(5), 1u);  // taken: the slot ran
  EXPECT_EQ(a.cpu.gpr(6), 0u);  // jumped over
  EXPECT_EQ(a.cpu.gpr(7), 1u);
}

TEST(Blocks, CodeRunningAcrossARegionBoundary) {
  // Straight code from the fast region into the slow one (another fetch
  // cost), and a branch in the last word of the fast region whose delay
  // slot is the slow region's first.
  for (u32 start : {kSlow - 24, kSlow - 4}) {
    Rig a(true), b(false);
    for (Rig* r : {&a, &b}) {
      std::vector<u32> code;
      u32 n = (kSlow - start) / 4;
      for (u32 i = 0; i + 1 < n; ++i) code.push_back(addiu(2, 2, 1));
      code.push_back(beq(0, 0, 2));     // last word of the fast region
      code.push_back(addiu(3, 3, 1));   // its slot, the slow region's first
      code.push_back(addiu(4, 4, 1));   // jumped over
      code.push_back(addiu(5, 5, 1));
      code.push_back(lui(1, 0x8000));
      code.push_back(ori(1, 1, start));
      code.push_back(jr(1));
      code.push_back(addiu(6, 6, 1));
      r->bus.put(0x80000000 | start, code);
      r->cpu.set_pc(0x80000000 | start);
      r->run_until(500 * kPeriod);
    }
    expect_same(a, b, "from " + std::to_string(start));
    EXPECT_GT(a.cpu.gpr(3), 1u);
    EXPECT_EQ(a.cpu.gpr(4), 0u);
  }
}

// ---- code that changes ------------------------------------------------------------

// Seven words: sets $9 to `word` and $10 to `target` (kseg0), and first
// loads from the data area ($16) of the same region, so that the stores
// below take the data window's fast path.
std::vector<u32> patch_setup(u32 target, u32 word) {
  return {lui(16, kData >> 16), ori(16, 16, kData & 0xFFFF), lw(11, 0, 16),
          lui(9, word >> 16),   ori(9, 9, word & 0xFFFF),    lui(10, target >> 16), ori(10, 10, target & 0xFFFF)};
}

TEST(Blocks, StoresOverCodeAreExecuted) {
  // A loop calls a routine three times; after each call it stores a new
  // first word over the routine (addiu $8, $8, 100, then 101).
  struct Case {
    const char* name;
    u32 where;
  };
  const Case cases[] = {{"the next block, same page", kCode + 0x80}, {"code in another page", kCode + 0x800}};
  for (const Case& c : cases) {
    Rig a(true), b(false);
    for (Rig* r : {&a, &b}) {
      std::vector<u32> main = patch_setup(c.where, addiu(8, 8, 100));
      main.push_back(addiu(19, 0, 3));
      size_t head = main.size();
      main.push_back(jal(c.where));
      main.push_back(NOP);
      main.push_back(sw(9, 0, 10));
      main.push_back(addiu(9, 9, 1));
      main.push_back(addiu(19, 19, -1));
      main.push_back(bne(19, 0, static_cast<i32>(head) - static_cast<i32>(main.size()) - 1));
      main.push_back(NOP);
      main.push_back(beq(0, 0, -1));
      main.push_back(NOP);
      r->bus.put(kCode, main);
      r->bus.put(c.where, {addiu(8, 8, 1), jr(31), NOP});
      r->run_until(400 * kPeriod);
    }
    expect_same(a, b, c.name);
    EXPECT_EQ(a.cpu.gpr(8), 202u) << c.name;  // 1 + 100 + 101
  }
}

// The word after patch_setup's and a loop count: where the loops below start.
constexpr u32 kLoopHead = 8;

TEST(Blocks, AStoreOverTheBlockBeingRunIsSeenAtOnce) {
  // The store writes the word right after it, in the same block, with a new
  // immediate on each pass: each pass runs the word it has just written.
  Rig a(true), b(false);
  for (Rig* r : {&a, &b}) {
    std::vector<u32> code = patch_setup(kCode + (kLoopHead + 2) * 4, addiu(8, 8, 10));  // right after the sw
    code.push_back(addiu(19, 0, 3));
    const size_t head = code.size();
    ASSERT_EQ(head, kLoopHead);
    code.push_back(addiu(9, 9, 1));
    code.push_back(sw(9, 0, 10));
    code.push_back(addiu(8, 8, 1));  // overwritten before it runs
    code.push_back(addiu(19, 19, -1));
    code.push_back(bne(19, 0, static_cast<i32>(head) - static_cast<i32>(code.size()) - 1));
    code.push_back(NOP);
    code.push_back(beq(0, 0, -1));
    code.push_back(NOP);
    r->bus.put(kCode, code);
    r->run_until(200 * kPeriod);
  }
  expect_same(a, b, "store over the current block");
  EXPECT_EQ(a.cpu.gpr(8), 11u + 12u + 13u);
}

TEST(Blocks, CodeWrittenFromOutsideIsSeenOnceReported) {
  // A spinning loop, then new code written by the host (an image load, a
  // debugger): code_written for a range, code_changed for everything.
  for (bool whole : {false, true}) {
    Rig r(true);
    r.bus.put(kCode, {addiu(8, 8, 1), beq(0, 0, -2), NOP});
    r.run_until(50 * kPeriod);
    u64 before = r.cpu.gpr(8);
    ASSERT_GT(before, 5u);
    r.bus.put(kCode, {addiu(9, 9, 1)});
    if (whole) r.cpu.code_changed();
    else r.cpu.code_written(kCode & 0x1FFFFFFF, 4);
    r.run_until(100 * kPeriod);
    EXPECT_GT(r.cpu.gpr(9), 5u) << (whole ? "code_changed" : "code_written");
    EXPECT_LE(r.cpu.gpr(8), before + 1);
  }
}

#ifdef VBOARD_CPU_CHECKS
// The checked build catches a write over code that nobody reported.
TEST(BlocksDeathTest, AnUnreportedWriteOverABlockIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Rig r(true);
        r.bus.put(kCode, {addiu(8, 8, 1), beq(0, 0, -2), NOP});
        r.run_until(50 * kPeriod);
        r.bus.put(kCode, {addiu(9, 9, 1)});
        r.run_until(100 * kPeriod);
      },
      "code changed under a block");
}
#endif

// ---- superblocks: blocks that go on past a conditional branch ----------------

// $16 and $18 point at data in the fast and the slow region, $17 at the I/O
// register (as in the random programs); then `body` at kCode + 4 * 6.
std::vector<u32> with_pointers(const std::vector<u32>& body) {
  std::vector<u32> code = {lui(16, kData >> 16), ori(16, 16, kData & 0xFFFF), lui(18, kSlowData >> 16),
                           ori(18, 18, kSlowData & 0xFFFF), lui(17, 0xBF80), addiu(3, 0, 7)};
  code.insert(code.end(), body.begin(), body.end());
  code.push_back(beq(0, 0, -1));  // done: spin
  code.push_back(NOP);
  return code;
}

TEST(Blocks, SuperblocksLeaveAtTakenBranchesExactlyWithAnInterruptAtAnyCycle) {
  // Blocks that go on past conditional branches that are not taken, and are
  // left where one is taken (forward, backward into the block, backward
  // before it), with delay slots the executor runs itself or through their
  // bodies. A request at every cycle of a window lands on every instruction
  // of every shape, at both fetch costs.
  struct Case {
    const char* name;
    std::vector<u32> body;
  };
  const Case cases[] = {
      {"forward branches taken now and then inside a loop",
       {addiu(19, 0, 9),
        addiu(2, 2, 1), andi(4, 2, 3), beq(4, 0, 2), addu(5, 5, 2),  // every 4th pass over the next word
        addiu(6, 6, 1), bgtz(4, 2), xor_(7, 7, 2),                    // 3 passes of 4 over the next word
        addiu(8, 8, 1), sltu(9, 4, 3), blez(9, 1), addiu(10, 10, 1),  // never taken
        addiu(19, 19, -1), bne(19, 0, -13), addu(11, 11, 2)}},
      {"a loop closing inside the block it started in",
       {addiu(2, 0, 0), addiu(19, 0, 6), addiu(2, 2, 3), addiu(19, 19, -1), bne(19, 0, -3), addu(4, 4, 2),
        addiu(5, 5, 7), bltz(5, 2), addiu(6, 6, 1), addiu(7, 7, 1)}},
      {"delay slots through their bodies: I/O, another region, a register written by the slot",
       {addiu(19, 0, 5), addiu(2, 2, 1), andi(4, 2, 1), beq(4, 0, 2), sw(2, 0, 17),  // I/O store: an interrupt soon
        addiu(5, 5, 1), bne(4, 0, 2), lw(6, 0, 18),                                  // a load from the slow region
        addiu(7, 7, 1), beq(2, 3, 2), addiu(2, 2, 1),                                // the slot writes the register
        addiu(8, 8, 1), addiu(19, 19, -1), bne(19, 0, -13), NOP}},
      {"a fault in the delay slot of a side exit", {addiu(2, 0, 1), beq(2, 0, 2), lw(3, 1, 16), addiu(4, 4, 1),
                                                    addiu(5, 5, 1), addiu(6, 6, 1)}},
  };
  for (const Case& c : cases) {
    for (u32 base : {kCode, kSlowCode}) {
      for (Time at = 1; at < 160; ++at) {
        Rig a(true), b(false);
        for (Rig* r : {&a, &b}) {
          r->bus.put(base, with_pointers(c.body));
          r->cpu.set_pc(base);
          io_interrupts(*r);
          r->irq_at(at * kPeriod);
          r->run_until(600 * kPeriod);
        }
        expect_same(a, b, std::string(c.name) + (base == kCode ? ", fast" : ", slow") + ", request at " +
                              std::to_string(at));
        if (HasFailure()) return;
      }
    }
  }
}

TEST(Blocks, AnAccumulatedResultFollowsEveryWriteOfItsRegister) {
  // An ALU result stays in the executor for the next op that reads its
  // register: every other write of that register must be seen there. $2 is
  // computed, written by the op under test, and read at once ($5) and as
  // the base of a store and a branch's operand.
  struct Case {
    const char* name;
    u32 write;  // writes $2
  };
  const Case cases[] = {
      {"an I/O load", lw(2, 0, 17)},       {"a load from the data window", lw(2, 8, 16)},
      {"a load from another region", lw(2, 0, 18)}, {"a byte load", lbu(2, 3, 16)},
      {"a CP0 read", mfc0(2, 12)},         {"a Count read", mfc0(2, 9)},
      {"a conditional move", movn(2, 3, 3)}, {"mul", mul(2, 3, 3)},
      {"an add that may trap", add(2, 3, 3)}, {"another ALU op", subu(2, 0, 3)},
  };
  for (const Case& c : cases) {
    Rig a(true), b(false);
    for (Rig* r : {&a, &b}) {
      r->bus.io_value = 0x1234;
      r->bus.put(kData, {0x80004100, 0, 0x80004200});
      r->bus.put(kCode, with_pointers({lw(9, 0, 16), addiu(2, 0, 0x40), c.write, addu(5, 2, 3), addiu(2, 0, 0x44),
                                       c.write, sb(3, 0, 2), addiu(2, 0, 0x48), c.write, bne(2, 3, 2), NOP,
                                       addiu(6, 6, 1), addiu(7, 7, 1)}));
      r->bus.put(0x80004100, {0});
      r->run_until(300 * kPeriod);
    }
    expect_same(a, b, c.name);
  }
}

TEST(Blocks, StoresOverALaterStretchOfASuperblockAreSeen) {
  // The store writes a word after a not-taken branch of its own block (a
  // new immediate on each pass), or the host writes one there between runs.
  for (bool from_host : {false, true}) {
    Rig a(true), b(false);
    for (Rig* r : {&a, &b}) {
      const u32 target = kCode + (kLoopHead + 4) * 4;  // after the beq's slot
      std::vector<u32> code = patch_setup(target, addiu(8, 8, 10));
      code.push_back(addiu(19, 0, from_host ? 30 : 3));
      const size_t head = code.size();
      ASSERT_EQ(head, kLoopHead);
      code.push_back(addiu(9, 9, 1));
      code.push_back(from_host ? NOP : sw(9, 0, 10));
      code.push_back(beq(19, 0, 5));   // never taken
      code.push_back(addiu(12, 12, 1));
      code.push_back(addiu(8, 8, 1));  // overwritten before it runs
      code.push_back(addiu(19, 19, -1));
      code.push_back(bne(19, 0, static_cast<i32>(head) - static_cast<i32>(code.size()) - 1));
      code.push_back(NOP);
      code.push_back(beq(0, 0, -1));
      code.push_back(NOP);
      r->bus.put(kCode, code);
      if (from_host) {
        r->run_until(40 * kPeriod);  // the loop's blocks are warm
        r->bus.put(target, {addiu(8, 8, 50)});
        r->cpu.code_written(target & 0x1FFFFFFF, 4);
      }
      r->run_until(400 * kPeriod);
    }
    expect_same(a, b, from_host ? "written by the host" : "stored by the block");
    if (!from_host) EXPECT_EQ(a.cpu.gpr(8), 11u + 12u + 13u);
    else EXPECT_GT(a.cpu.gpr(8), 50u);
  }
}

TEST(Blocks, ABusyWaitClosingAtASideExitIsSkippedExactly) {
  // A Count poll whose backward branch is inside a block that started
  // before the loop: the busy-wait fast-forward takes it there too.
  Rig a(true), b(false);
  for (Rig* r : {&a, &b}) {
    r->bus.put(kCode, with_pointers({mfc0(2, 9), mfc0(4, 9), subu(4, 4, 2), sltiu_(4, 4, 2000), bne(4, 0, -4), NOP,
                                     addiu(5, 5, 1)}));
    r->run_until(6000 * kPeriod);
  }
  expect_same(a, b, "Count poll");
  EXPECT_EQ(a.cpu.gpr(5), 1u);
  EXPECT_GT(a.cpu.skipped_iterations(), 100u);
}

// ---- debugging --------------------------------------------------------------------

TEST(Blocks, ABreakpointInsideAWarmBlockHaltsThere) {
  // The loop has run as blocks; a breakpoint on its fourth word halts
  // before it, at the same count as without blocks.
  std::vector<u32> loop = {addiu(2, 2, 1), addiu(3, 3, 1), addiu(4, 4, 1), addiu(5, 5, 1), beq(0, 0, -5), NOP};
  Rig a(true), b(false);
  for (Rig* r : {&a, &b}) {
    r->bus.put(kCode, loop);
    r->run_until(100 * kPeriod);
    r->cpu.add_breakpoint(kCode + 12, false);
    r->cpu.run(200 * kPeriod);  // returns at the halt
    ASSERT_TRUE(r->cpu.halted());
    EXPECT_EQ(r->cpu.pc(), kCode + 12);
  }
  expect_same(a, b, "breakpoint");
}

}  // namespace
}  // namespace vb
