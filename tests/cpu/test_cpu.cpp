// The M4K core against a small bus: exceptions, interrupts, shadow sets,
// eret, the core timer, address mapping, timing. Programs are encoded with
// the helpers below from the MIPS32 instruction formats.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "sim/cpu/cpu.h"

namespace vb {
namespace {

// ---- instruction encoders (MIPS32 formats) ------------------------------
constexpr u32 R(u32 funct, u32 rs, u32 rt, u32 rd, u32 sa = 0) {
  return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
constexpr u32 I(u32 op, u32 rs, u32 rt, i32 imm) { return op << 26 | rs << 21 | rt << 16 | (static_cast<u32>(imm) & 0xFFFF); }
constexpr u32 NOP = 0;
constexpr u32 SYSCALL = 0x0000000C, BREAK = 0x0000000D, ERET = 0x42000018, WAIT = 0x42000020;
constexpr u32 SDBBP = 0x7000003F, DERET = 0x4200001F;
constexpr u32 addiu(u32 rt, u32 rs, i32 imm) { return I(9, rs, rt, imm); }
constexpr u32 ori(u32 rt, u32 rs, i32 imm) { return I(13, rs, rt, imm); }
constexpr u32 lui(u32 rt, i32 imm) { return I(15, 0, rt, imm); }
constexpr u32 lw(u32 rt, i32 off, u32 base) { return I(0x23, base, rt, off); }
constexpr u32 lh(u32 rt, i32 off, u32 base) { return I(0x21, base, rt, off); }
constexpr u32 sw(u32 rt, i32 off, u32 base) { return I(0x2B, base, rt, off); }
constexpr u32 sb(u32 rt, i32 off, u32 base) { return I(0x28, base, rt, off); }
constexpr u32 ll(u32 rt, i32 off, u32 base) { return I(0x30, base, rt, off); }
constexpr u32 sc(u32 rt, i32 off, u32 base) { return I(0x38, base, rt, off); }
constexpr u32 beq(u32 rs, u32 rt, i32 off) { return I(4, rs, rt, off); }
constexpr u32 beql(u32 rs, u32 rt, i32 off) { return I(0x14, rs, rt, off); }
constexpr u32 bltzall(u32 rs, i32 off) { return I(1, rs, 0x12, off); }
constexpr u32 jr(u32 rs) { return R(8, rs, 0, 0); }
constexpr u32 add(u32 rd, u32 rs, u32 rt) { return R(0x20, rs, rt, rd); }
constexpr u32 teq(u32 rs, u32 rt) { return R(0x34, rs, rt, 0); }
constexpr u32 tnei(u32 rs, i32 imm) { return I(1, rs, 0x0E, imm); }
constexpr u32 mult(u32 rs, u32 rt) { return R(0x18, rs, rt, 0); }
constexpr u32 divu(u32 rs, u32 rt) { return R(0x1B, rs, rt, 0); }
constexpr u32 mflo(u32 rd) { return R(0x12, 0, 0, rd); }
constexpr u32 mtc0(u32 rt, u32 rd, u32 sel = 0) { return 0x40800000 | rt << 16 | rd << 11 | sel; }
constexpr u32 mfc0(u32 rt, u32 rd, u32 sel = 0) { return 0x40000000 | rt << 16 | rd << 11 | sel; }
constexpr u32 ei(u32 rt) { return 0x41606020 | rt << 16; }
constexpr u32 rdpgpr(u32 rd, u32 rt) { return 0x41400000 | rt << 16 | rd << 11; }
constexpr u32 wrpgpr(u32 rd, u32 rt) { return 0x41C00000 | rt << 16 | rd << 11; }
constexpr u32 LWC1 = 0xC4820008;

// CP0 registers (number, select).
constexpr unsigned kStatus = 12, kCause = 13, kEPC = 14, kCount = 9, kCompare = 11;
constexpr u32 BEV = 1u << 22, ERL = 4, EXL = 2, IE = 1, UM = 0x10, CU0 = 1u << 28;
unsigned exccode(u32 cause) { return cause >> 2 & 31; }

// ---- the bus ---------------------------------------------------------------
// RAM at 0 (128 KB), boot flash at 0x1FC00000 (12 KB, read-only to the CPU),
// a small memory at 0x40000000 (where kuseg lands with ERL=0) and I/O
// registers at 0x1F800000.
struct TestBus : CpuBus {
  std::vector<u8> ram = std::vector<u8>(128 * 1024), boot = std::vector<u8>(12 * 1024), high = std::vector<u8>(4096);
  MemRegion r_ram{0, 128 * 1024, ram.data(), true, true};
  MemRegion r_boot{0x1FC00000, 12 * 1024, boot.data(), false, true};
  MemRegion r_high{0x40000000, 4096, high.data(), true, true};
  std::map<u32, u32> io;  // present I/O registers
  struct Store {
    u32 pa;
    unsigned size;
    u32 value;
  };
  std::vector<Store> stores;
  std::function<void()> on_io_store;
  unsigned fetch = 1, data = 0;
  std::optional<bool> last_fetch_cacheable;

  const MemRegion* region(u32 pa) override {
    for (MemRegion* r : {&r_ram, &r_boot, &r_high})
      if (pa - r->base < r->size) return r;
    return nullptr;
  }
  bool io_load(u32 pa, unsigned, u32& v) override {
    auto it = io.find(pa);
    if (it == io.end()) return false;
    v = it->second;
    return true;
  }
  bool io_store(u32 pa, unsigned size, u32 v) override {
    if (!io.count(pa)) return false;
    stores.push_back({pa, size, v});
    io[pa] = v;
    if (on_io_store) on_io_store();
    return true;
  }
  unsigned fetch_cycles(u32, bool cacheable) override {
    last_fetch_cacheable = cacheable;
    return fetch;
  }
  unsigned data_cycles(u32, bool, bool) override { return data; }

  u8* host(u32 pa) {
    const MemRegion* r = region(pa);
    return r ? r->host + (pa - r->base) : nullptr;
  }
  void put(u32 va, std::initializer_list<u32> words) {
    u32 pa = va < 0xC0000000u && va >= 0x80000000u ? va & 0x1FFFFFFF : va;
    for (u32 w : words) {
      std::memcpy(host(pa), &w, 4);
      pa += 4;
    }
  }
  u32 word(u32 pa) {
    u32 w;
    std::memcpy(&w, host(pa), 4);
    return w;
  }
};

constexpr Time kPeriod = 1000;  // 1 ns SYSCLK
constexpr u32 kReset = 0xBFC00000, kBevGeneral = 0xBFC00380, kEBase = 0x9FC01000;

class CpuTest : public testing::Test {
 protected:
  TestBus bus;
  Scheduler sched;
  Cpu cpu{bus, sched, Cpu::Options{}};
  std::vector<unsigned> exceptions;

  void SetUp() override {
    cpu.set_sysclk_period(kPeriod);
    cpu.reset();
    cpu.on_exception = [this](unsigned code, u32, u32) { exceptions.push_back(code); };
  }
  // Executes exactly one instruction (taking a pending interrupt first, as
  // the core does at an instruction boundary), then fires due events.
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      cpu.run(sched.now() + 1);
      sched.run_due();
    }
  }
  // Kernel mode, exceptions through the boot vectors, ERL and EXL clear.
  void kernel_bev() { cpu.set_cp0(kStatus, 0, BEV); }
  // Kernel mode with EBase = 0x9FC01000 and BEV clear.
  void kernel_ebase(u32 status = 0) {
    cpu.set_cp0(15, 1, kEBase);
    cpu.set_cp0(kStatus, 0, status);
  }
};

TEST_F(CpuTest, ResetState) {
  EXPECT_EQ(cpu.pc(), kReset);
  struct {
    unsigned reg, sel;
    u32 mask, value;
    const char* what;
  } cases[] = {
      {12, 0, 0xFFFFFFFF, BEV | ERL, "Status: BEV, ERL"},
      {16, 0, 7, 2, "Config.K0 uncached"},
      {16, 0, 7u << 7, 3u << 7, "Config.MT fixed mapping"},
      {16, 0, 7u << 10, 1u << 10, "Config.AR release 2"},
      {16, 0, 1u << 15, 0, "Config.BE little endian"},
      {15, 1, 0xFFFFFFFF, 0x80000000, "EBase"},
      {12, 2, 0xFu << 26, 1u << 26, "SRSCtl.HSS = 1"},
      {12, 2, 0xF, 0, "SRSCtl.CSS = 0"},
      {15, 0, 0xFFFF00, 0x018700, "PRId company/processor"},
      {16, 3, 1u << 6, 1u << 6, "Config3.VEIC"},
      {16, 1, 0x1, 0, "Config1: no FPU"},
  };
  for (auto& c : cases) EXPECT_EQ(cpu.cp0(c.reg, c.sel) & c.mask, c.value) << c.what;
}

// ---- synchronous exceptions ------------------------------------------------

struct ExcCase {
  const char* name;
  std::vector<u32> code;  // at 0xBFC00000; the last word faults
  unsigned exc;
  std::optional<u32> badvaddr;
  unsigned ce = 0;
  std::optional<u32> epc = std::nullopt;  // default: the faulting word
};

TEST_F(CpuTest, SynchronousExceptions) {
  bus.io[0x1F800010] = 0;
  const ExcCase cases[] = {
      {"syscall", {SYSCALL}, 8, {}},
      {"break", {BREAK}, 9, {}},
      {"reserved", {0x0000003F}, 10, {}},
      {"lwc1 without FPU", {LWC1}, 11, {}, 1},
      {"add overflow", {lui(4, 0x7FFF), ori(4, 4, 0xFFFF), addiu(5, 0, 1), add(6, 4, 5)}, 12, {}},
      {"teq taken", {addiu(4, 0, 7), teq(4, 4)}, 13, {}},
      {"tnei taken", {addiu(4, 0, 7), tnei(4, 6)}, 13, {}},
      {"misaligned lw", {lui(6, 0xA000), lw(7, 1, 6)}, 4, 0xA0000001},
      {"misaligned sw", {lui(6, 0xA000), sw(7, 2, 6)}, 5, 0xA0000002},
      {"lw from nothing", {lui(6, 0xA010), lw(7, 0, 6)}, 7, {}},
      {"sw to boot flash", {lui(6, 0xBFC0), sw(7, 0x1000, 6)}, 7, {}},
      {"lw from an absent register", {lui(6, 0xBF80), lw(7, 0x20, 6)}, 7, {}},
      {"jump to nothing", {lui(6, 0xA010), jr(6), NOP}, 6, {}, 0, 0xA0100000},
      {"jump to an odd address", {lui(6, 0xA000), ori(6, 6, 0x101), jr(6), NOP}, 4, 0xA0000101, 0, 0xA0000101},
      // inside the code being executed: the fetch window itself must refuse it
      {"jump to a misaligned address nearby", {lui(6, 0xBFC0), ori(6, 6, 0x102), jr(6), NOP}, 4, 0xBFC00102, 0,
       0xBFC00102},
      {"jump to the second byte of a word nearby", {lui(6, 0xBFC0), ori(6, 6, 0x101), jr(6), NOP}, 4, 0xBFC00101, 0,
       0xBFC00101},
  };
  for (const ExcCase& c : cases) {
    SCOPED_TRACE(c.name);
    cpu.reset();
    std::fill(bus.boot.begin(), bus.boot.end(), 0);
    kernel_bev();
    u32 a = kReset;
    for (u32 w : c.code) bus.put(a, {w}), a += 4;
    u32 fault_pc = kReset + 4 * static_cast<u32>(c.code.size() - 1);
    cpu.set_gpr(6, 0x1234);
    cpu.set_gpr(7, 0x5678);
    exceptions.clear();
    step(static_cast<int>(c.code.size()) + (c.epc ? 1 : 0));
    EXPECT_EQ(cpu.pc(), kBevGeneral);
    u32 cause = cpu.cp0(kCause, 0);
    EXPECT_EQ(exccode(cause), c.exc);
    EXPECT_EQ(cause >> 28 & 3, c.ce);
    EXPECT_EQ(cause >> 31, 0u) << "BD";
    EXPECT_EQ(cpu.cp0(kEPC, 0), c.epc.value_or(fault_pc));
    EXPECT_TRUE(cpu.cp0(kStatus, 0) & EXL);
    if (c.badvaddr) {
      EXPECT_EQ(cpu.cp0(8, 0), *c.badvaddr);
    }
    EXPECT_EQ(exceptions, std::vector<unsigned>{c.exc});
  }
}

TEST_F(CpuTest, FaultingInstructionHasNoEffect) {
  kernel_bev();
  bus.put(kReset, {lui(4, 0x7FFF), add(6, 4, 4), NOP});
  bus.put(kReset + 12, {lui(9, 0xA000), sw(4, 2, 9)});
  cpu.set_gpr(6, 99);
  step(2);
  EXPECT_EQ(cpu.gpr(6), 99u);  // the overflowing add wrote nothing
  cpu.set_pc(kReset + 12);
  cpu.set_cp0(kStatus, 0, BEV);
  step(2);
  EXPECT_EQ(exccode(cpu.cp0(kCause, 0)), 5u);
  EXPECT_EQ(bus.word(0), 0u);  // nor did the misaligned store
}

TEST_F(CpuTest, ExceptionInDelaySlotPointsAtBranchAndEretRestartsIt) {
  kernel_bev();
  bus.put(kReset, {addiu(8, 8, 1), beq(0, 0, 3), SYSCALL, NOP, NOP, addiu(9, 9, 1)});
  bus.put(kBevGeneral, {ERET});
  step(3);  // addiu, beq, syscall in the slot
  EXPECT_EQ(cpu.pc(), kBevGeneral);
  EXPECT_EQ(cpu.cp0(kEPC, 0), kReset + 4);
  EXPECT_EQ(cpu.cp0(kCause, 0) >> 31, 1u) << "Cause.BD";
  step();  // eret
  EXPECT_EQ(cpu.pc(), kReset + 4) << "back to the branch";
  EXPECT_FALSE(cpu.cp0(kStatus, 0) & EXL);
  EXPECT_EQ(cpu.gpr(8), 1u);
  // A second fault in a plain position clears BD again.
  bus.put(kReset + 8, {NOP});
  step(3);  // beq, nop, addiu at the target
  EXPECT_EQ(cpu.gpr(9), 1u);
  EXPECT_EQ(cpu.pc(), kReset + 24);
}

// The fetch of a delay slot faults (the branch is the last word of boot
// flash): the fault is the slot's, so EPC is the branch and BD is set; the
// handler's own first instruction is in no slot (sdbbp there reports a
// plain DEPC and a clear Debug.DBD).
TEST_F(CpuTest, FetchFaultInDelaySlotPointsAtBranch) {
  kernel_bev();
  constexpr u32 kLast = kReset + 12 * 1024 - 4;
  bus.put(kReset, {jr(8)});
  bus.put(kReset + 4, {NOP});
  bus.put(kLast, {beq(0, 0, -4)});
  bus.put(kBevGeneral, {SDBBP});
  cpu.set_gpr(8, kLast);
  step(3);  // jr, its slot, the branch
  step();   // the slot's fetch faults
  EXPECT_EQ(exceptions, (std::vector<unsigned>{6u})) << "instruction bus error";
  EXPECT_EQ(cpu.pc(), kBevGeneral);
  EXPECT_EQ(cpu.cp0(kEPC, 0), kLast) << "EPC is the branch";
  EXPECT_EQ(cpu.cp0(kCause, 0) >> 31, 1u) << "Cause.BD";
  step();  // sdbbp in the handler
  EXPECT_EQ(cpu.cp0(24, 0), kBevGeneral) << "DEPC";
  EXPECT_EQ(cpu.cp0(23, 0) >> 31, 0u) << "Debug.DBD";
}

TEST_F(CpuTest, BranchLikelyNullifiesTheSlotOnlyWhenNotTaken) {
  kernel_bev();
  cpu.set_gpr(1, 5);
  // not taken: slot skipped; bltzall links even when it does not branch
  bus.put(kReset, {beql(0, 1, 4), addiu(2, 2, 1), bltzall(1, 4), addiu(3, 3, 1), beql(1, 1, 2), addiu(4, 4, 1),
                   addiu(5, 5, 1), addiu(6, 6, 1)});
  step(1);
  EXPECT_EQ(cpu.pc(), kReset + 8);
  step(1);
  EXPECT_EQ(cpu.gpr(31), kReset + 16);
  EXPECT_EQ(cpu.pc(), kReset + 16);
  step(3);  // beql taken, its slot, the target
  EXPECT_EQ(cpu.gpr(2), 0u);
  EXPECT_EQ(cpu.gpr(3), 0u);
  EXPECT_EQ(cpu.gpr(4), 1u);
  EXPECT_EQ(cpu.gpr(5), 0u);
  EXPECT_EQ(cpu.gpr(6), 1u);
}

TEST_F(CpuTest, ExceptionWithExlSetKeepsEpc) {
  kernel_bev();
  bus.put(kReset, {SYSCALL});
  bus.put(kBevGeneral, {BREAK});
  step(2);
  EXPECT_EQ(cpu.cp0(kEPC, 0), kReset);
  EXPECT_EQ(exccode(cpu.cp0(kCause, 0)), 9u);
  EXPECT_EQ(cpu.pc(), kBevGeneral);
}

TEST_F(CpuTest, EretWithErlUsesErrorEpc) {
  // At reset ERL = 1: eret goes to ErrorEPC and clears ERL only.
  cpu.set_cp0(30, 0, 0xBFC00100);
  cpu.set_cp0(kEPC, 0, 0xBFC00200);
  bus.put(kReset, {ERET});
  step();
  EXPECT_EQ(cpu.pc(), 0xBFC00100u);
  EXPECT_EQ(cpu.cp0(kStatus, 0), BEV);
}

// ---- address mapping ---------------------------------------------------------

TEST_F(CpuTest, KusegMappingFollowsErl) {
  bus.ram[0x100] = 0x11;
  bus.high[0x100] = 0x22;
  bus.put(kReset, {lw(8, 0x100, 0), SYSCALL});
  step();
  EXPECT_EQ(cpu.gpr(8), 0x11u) << "ERL=1: kuseg is unmapped";
  kernel_bev();
  cpu.set_pc(kReset);
  step();
  EXPECT_EQ(cpu.gpr(8), 0x22u) << "ERL=0: kuseg + 0x40000000";
}

TEST_F(CpuTest, UserModeRestrictions) {
  // User code in kuseg (physical 0x40000000 + va).
  bus.put(0x40000000, {lui(6, 0xA000), lw(7, 0, 6)});
  bus.put(0x40000010, {mfc0(7, kStatus)});
  bus.put(kBevGeneral, {NOP});
  cpu.set_cp0(kStatus, 0, BEV | UM);
  cpu.set_pc(0);
  step(2);
  EXPECT_EQ(exccode(cpu.cp0(kCause, 0)), 4u) << "kernel segment from user mode";
  EXPECT_EQ(cpu.cp0(8, 0), 0xA0000000u);
  cpu.set_cp0(kStatus, 0, BEV | UM);
  cpu.set_pc(0x10);
  step();
  EXPECT_EQ(exccode(cpu.cp0(kCause, 0)), 11u) << "CP0 from user mode";
  cpu.set_cp0(kStatus, 0, BEV | UM | CU0);
  cpu.set_pc(0x10);
  step();
  EXPECT_EQ(cpu.pc(), 0x14u) << "CU0 makes CP0 usable";
  EXPECT_EQ(cpu.gpr(7), BEV | UM | CU0);
  // Fetching kernel code from user mode.
  cpu.set_cp0(kStatus, 0, BEV | UM);
  cpu.set_pc(kReset);
  step();
  EXPECT_EQ(exccode(cpu.cp0(kCause, 0)), 4u);
  EXPECT_EQ(cpu.cp0(kEPC, 0), kReset);
}

TEST_F(CpuTest, FetchCacheabilityFollowsSegmentAndK0) {
  kernel_bev();
  bus.put(0x9FC00000, {NOP});
  struct {
    u32 pc, k0;
    bool cacheable;
  } cases[] = {{0x9FC00000, 3, true}, {0x9FC00000, 2, false}, {0xBFC00000, 3, false}};
  for (auto& c : cases) {
    cpu.set_cp0(16, 0, (cpu.cp0(16, 0) & ~7u) | c.k0);
    cpu.set_pc(c.pc);
    step();
    EXPECT_EQ(bus.last_fetch_cacheable, c.cacheable) << std::hex << c.pc << " K0=" << c.k0;
  }
}

// ---- I/O, memory, code ---------------------------------------------------------

TEST_F(CpuTest, IoAccessesGoThroughTheBus) {
  kernel_bev();
  bus.io[0x1F800000] = 0x0000FFF0;
  bus.io[0x1F800004] = 0;
  bus.put(kReset, {lui(6, 0xBF80), lh(7, 0, 6), lw(8, 0, 6), addiu(9, 0, 0x1AB), sb(9, 4, 6), sw(8, 4, 6)});
  step(6);
  EXPECT_EQ(cpu.gpr(7), 0xFFFFFFF0u) << "lh sign-extends";
  EXPECT_EQ(cpu.gpr(8), 0x0000FFF0u);
  ASSERT_EQ(bus.stores.size(), 2u);
  EXPECT_EQ(bus.stores[0].pa, 0x1F800004u);
  EXPECT_EQ(bus.stores[0].size, 1u);
  EXPECT_EQ(bus.stores[0].value, 0xABu);
  EXPECT_EQ(bus.stores[1].size, 4u);
  EXPECT_EQ(bus.stores[1].value, 0xFFF0u);
}

TEST_F(CpuTest, StoresOverCodeAreExecuted) {
  kernel_bev();
  // RAM code at 0xA0000100: addiu $8, $8, 1 ; jr back to the reset code
  bus.put(0xA0000100, {addiu(8, 8, 1), jr(31), NOP});
  bus.put(kReset, {lui(10, 0xA000), ori(10, 10, 0x100), lui(31, 0xBFC0), ori(31, 31, 0x18), jr(10), NOP,
                   // after the first call: patch the first word to addiu $8, $8, 100 and call again
                   lui(11, addiu(8, 8, 100) >> 16), ori(11, 11, addiu(8, 8, 100) & 0xFFFF), sw(11, 0, 10),
                   lui(31, 0xBFC0), ori(31, 31, 0x34), jr(10), NOP, NOP});
  step(6 + 3);
  EXPECT_EQ(cpu.gpr(8), 1u);
  step(7 + 3);
  EXPECT_EQ(cpu.gpr(8), 101u);
  EXPECT_EQ(cpu.pc(), kReset + 0x34);
}

TEST_F(CpuTest, LoadLinkedStoreConditional) {
  kernel_bev();
  bus.put(kReset, {lui(6, 0xA000), ll(7, 0x40, 6), addiu(7, 7, 5), sc(7, 0x40, 6),  // succeeds
                   ll(8, 0x40, 6), SYSCALL, addiu(8, 8, 1), sc(8, 0x40, 6)});        // eret in between: fails
  bus.put(kBevGeneral, {mfc0(26, kEPC), addiu(26, 26, 4), mtc0(26, kEPC), ERET});
  bus.ram[0x40] = 10;
  step(4);
  EXPECT_EQ(cpu.gpr(7), 1u);
  EXPECT_EQ(bus.word(0x40), 15u);
  step(2 + 4 + 2);
  EXPECT_EQ(cpu.gpr(8), 0u) << "sc after eret fails";
  EXPECT_EQ(bus.word(0x40), 15u);
}

TEST_F(CpuTest, DebugBreakpointEntersDebugModeAtTheDebugVector) {
  kernel_bev();
  bus.put(kReset, {NOP, SDBBP, addiu(8, 8, 1)});
  bus.put(0xBFC00480, {mfc0(26, 24), addiu(26, 26, 4), mtc0(26, 24), DERET});
  step(2);
  EXPECT_EQ(cpu.pc(), 0xBFC00480u);
  EXPECT_EQ(cpu.cp0(24, 0), kReset + 4) << "DEPC";
  EXPECT_TRUE(cpu.cp0(23, 0) & (1u << 30)) << "Debug.DM";
  step(5);
  EXPECT_EQ(cpu.gpr(8), 1u);
  EXPECT_FALSE(cpu.cp0(23, 0) & (1u << 30));
  // deret outside debug mode is reserved
  bus.put(kReset + 12, {DERET});
  step();
  EXPECT_EQ(exccode(cpu.cp0(kCause, 0)), 10u);
}

// ---- interrupts ------------------------------------------------------------------

TEST_F(CpuTest, InterruptVectorAddresses) {
  struct {
    bool iv;
    u32 vs;
    unsigned vector;
    bool bev;
    u32 expect;
  } cases[] = {
      {false, 1, 5, false, kEBase + 0x180},      {true, 0, 5, false, kEBase + 0x200},
      {true, 1, 5, false, kEBase + 0x200 + 5 * 32}, {true, 2, 63, false, kEBase + 0x200 + 63 * 64},
      {true, 0x10, 3, false, kEBase + 0x200 + 3 * 512}, {true, 1, 5, true, 0xBFC00400},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "IV=" << c.iv << " VS=" << c.vs << " vector " << c.vector << " BEV=" << c.bev);
    cpu.reset();
    bus.put(kReset, {NOP, NOP});
    kernel_ebase(IE | (c.bev ? BEV : 0));
    cpu.set_cp0(12, 1, c.vs << 5);
    cpu.set_cp0(kCause, 0, c.iv ? 1u << 23 : 0);
    step();
    cpu.set_interrupt_request(3, c.vector, 0);
    step();  // taken at the boundary, then the first handler word runs
    EXPECT_EQ(cpu.cp0(kEPC, 0), kReset + 4);
    EXPECT_EQ(cpu.pc(), c.expect + 4);
    u32 cause = cpu.cp0(kCause, 0);
    EXPECT_EQ(exccode(cause), 0u);
    EXPECT_EQ(cause >> 10 & 63, 3u) << "Cause.RIPL";
    EXPECT_TRUE(cpu.cp0(kStatus, 0) & EXL);
  }
}

TEST_F(CpuTest, InterruptAcceptance) {
  struct {
    u32 status;
    unsigned ripl;
    bool taken;
  } cases[] = {
      {IE, 1, true},        {0, 1, false},         {IE | EXL, 7, false},      {IE | ERL, 7, false},
      {IE | 3u << 10, 3, false}, {IE | 3u << 10, 4, true}, {IE | 63u << 10, 63, false}, {IE, 0, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "Status 0x" << std::hex << c.status << " RIPL " << c.ripl);
    cpu.reset();
    bus.put(kReset, {NOP, NOP, NOP});
    kernel_ebase(c.status);
    cpu.set_cp0(kCause, 0, 1u << 23);
    cpu.set_cp0(12, 1, 1u << 5);
    cpu.set_interrupt_request(c.ripl, 2, 0);
    step();
    EXPECT_EQ(cpu.pc(), c.taken ? kEBase + 0x240 + 4 : kReset + 4);
  }
}

TEST_F(CpuTest, InterruptWaitsForTheDelaySlot) {
  kernel_ebase(IE);
  cpu.set_cp0(kCause, 0, 1u << 23);
  bus.put(kReset, {NOP, beq(0, 0, 3), addiu(8, 8, 1), NOP, NOP, addiu(9, 9, 1)});
  step();  // nop
  step();  // the branch
  cpu.set_interrupt_request(1, 0, 0);
  step();  // the slot must still run; the interrupt comes after it
  EXPECT_EQ(cpu.gpr(8), 1u);
  EXPECT_EQ(cpu.pc(), kReset + 20);
  step();
  EXPECT_EQ(cpu.cp0(kEPC, 0), kReset + 20) << "EPC is the branch target";
  EXPECT_EQ(cpu.cp0(kCause, 0) >> 31, 0u);
  EXPECT_EQ(cpu.gpr(9), 0u);
}

TEST_F(CpuTest, NestedInterrupts) {
  kernel_ebase(IE);
  cpu.set_cp0(kCause, 0, 1u << 23);
  cpu.set_cp0(12, 1, 1u << 5);
  bus.put(kReset, {NOP, NOP, NOP});
  // vector 1 (level 2): re-enable with IPL = 2, then spin
  u32 v1 = kEBase + 0x200 + 32;
  bus.put(v1, {lui(26, 0), ori(26, 26, (2 << 10) | IE), mtc0(26, kStatus), NOP, NOP, NOP});
  bus.put(kEBase + 0x200 + 64, {NOP, NOP});
  step();
  cpu.set_interrupt_request(2, 1, 0);
  step(3);  // taken with lui, then ori and mtc0
  EXPECT_EQ(cpu.cp0(kEPC, 0), kReset + 4);
  EXPECT_EQ(cpu.pc(), v1 + 12);
  cpu.set_interrupt_request(2, 1, 0);  // same level: masked by IPL 2
  step();
  EXPECT_EQ(cpu.pc(), v1 + 16);
  cpu.set_interrupt_request(5, 2, 0);
  step();
  EXPECT_EQ(cpu.cp0(kEPC, 0), v1 + 16) << "the nested interrupt interrupts the handler";
  EXPECT_EQ(cpu.pc(), kEBase + 0x200 + 64 + 4);
  EXPECT_EQ(cpu.cp0(kCause, 0) >> 10 & 63, 5u);
}

TEST_F(CpuTest, BackToBackInterruptsRetakeAfterEret) {
  kernel_ebase(IE);
  cpu.set_cp0(kCause, 0, 1u << 23);
  bus.put(kReset, {NOP, addiu(8, 8, 1), addiu(8, 8, 1)});
  bus.put(kEBase + 0x200, {addiu(9, 9, 1), ERET});
  step();
  cpu.set_interrupt_request(1, 0, 0);
  step(2);  // taken, handler addiu, eret
  EXPECT_EQ(cpu.pc(), kReset + 4);
  step();  // still requested: taken again before the addiu at EPC runs
  EXPECT_EQ(cpu.gpr(8), 0u);
  EXPECT_EQ(cpu.gpr(9), 2u);
  EXPECT_EQ(cpu.cp0(kEPC, 0), kReset + 4);
  step();  // eret
  cpu.set_interrupt_request(0, 0, 0);
  step(2);
  EXPECT_EQ(cpu.gpr(8), 2u);
}

TEST_F(CpuTest, ShadowSetsOnInterruptAndException) {
  kernel_ebase(IE);
  cpu.set_cp0(kCause, 0, 1u << 23);
  for (unsigned i = 1; i < 32; ++i) cpu.set_gpr_in_set(0, i, 0x100 + i);
  bus.put(kReset, {NOP, NOP, NOP});
  bus.put(kEBase + 0x200, {addiu(8, 0, 0x55), rdpgpr(9, 8), wrpgpr(10, 8), ERET});
  step();
  cpu.set_interrupt_request(1, 0, 1);
  EXPECT_EQ(cpu.cp0(12, 2) >> 18 & 15, 1u) << "SRSCtl.EICSS shows the request's set";
  step();
  u32 srs = cpu.cp0(12, 2);
  EXPECT_EQ(srs & 15, 1u) << "CSS";
  EXPECT_EQ(srs >> 6 & 15, 0u) << "PSS";
  step(3);
  EXPECT_EQ(cpu.gpr_in_set(1, 8), 0x55u);
  EXPECT_EQ(cpu.gpr_in_set(0, 8), 0x108u) << "set 0 untouched";
  EXPECT_EQ(cpu.gpr_in_set(1, 9), 0x108u) << "rdpgpr reads the previous set";
  EXPECT_EQ(cpu.gpr_in_set(0, 10), 0x55u) << "wrpgpr writes the previous set";
  cpu.set_interrupt_request(0, 0, 0);
  step();  // eret
  EXPECT_EQ(cpu.cp0(12, 2) & 15, 0u);
  EXPECT_EQ(cpu.gpr(10), 0x55u);

  // Other exceptions use ESS; with BEV=1 there is no switch.
  cpu.set_cp0(12, 2, 1u << 12);
  bus.put(kReset + 8, {SYSCALL});
  cpu.set_pc(kReset + 8);
  step();
  EXPECT_EQ(cpu.cp0(12, 2) & 15, 1u);
  cpu.set_cp0(kStatus, 0, BEV);
  cpu.set_cp0(12, 2, 1u << 12);
  bus.put(kReset + 8, {SYSCALL});
  cpu.set_pc(kReset + 8);
  step();
  EXPECT_EQ(cpu.cp0(12, 2) & 15, 1u) << "unchanged (still set 1 from before)";
  EXPECT_EQ(cpu.cp0(12, 2) >> 6 & 15, 0u) << "PSS not rewritten with BEV=1";
}

TEST_F(CpuTest, WaitIdlesUntilAnInterruptRequest) {
  kernel_ebase(0);
  cpu.set_cp0(kCause, 0, 1u << 23);
  bus.put(kReset, {WAIT, addiu(8, 8, 1), ei(9), WAIT, addiu(8, 8, 1), NOP});
  cpu.run(ns(10));  // wait, then idle to the bound
  EXPECT_TRUE(cpu.waiting());
  EXPECT_EQ(sched.now(), ns(10));
  EXPECT_EQ(cpu.instructions(), 1u);
  cpu.run(ns(20));
  EXPECT_EQ(cpu.instructions(), 1u);
  cpu.set_cp0(kStatus, 0, 3u << 10);
  cpu.set_interrupt_request(3, 0, 0);  // not above IPL: still asleep
  cpu.run(ns(30));
  EXPECT_TRUE(cpu.waiting());
  cpu.set_interrupt_request(4, 0, 0);  // wakes it even with IE = 0
  step();
  EXPECT_FALSE(cpu.waiting());
  EXPECT_EQ(cpu.gpr(8), 1u) << "continues after the wait";
  EXPECT_TRUE(exceptions.empty());
  cpu.set_interrupt_request(0, 0, 0);
  step(2);  // ei, wait
  EXPECT_TRUE(cpu.waiting());
  EXPECT_EQ(cpu.gpr(9) & IE, 0u) << "ei returned the old Status";
  cpu.set_interrupt_request(4, 0, 0);
  step();  // with IE = 1 the interrupt is taken; EPC is after the wait
  EXPECT_EQ(exceptions, std::vector<unsigned>{0});
  EXPECT_EQ(cpu.cp0(kEPC, 0), kReset + 16);
}

// ---- the core timer ------------------------------------------------------------

TEST_F(CpuTest, CoreTimer) {
  std::vector<bool> calls;
  cpu.on_timer_interrupt = [&](bool on) { calls.push_back(on); };
  kernel_bev();
  cpu.set_cp0(kCount, 0, 1000);
  cpu.set_cp0(kCompare, 0, 1010);
  Time t0 = sched.now();
  for (int i = 0; i < 64; ++i) bus.put(kReset + 4 * i, {NOP});
  step(19);
  EXPECT_EQ(cpu.cp0(kCount, 0), 1009u) << "Count ticks every other SYSCLK";
  EXPECT_TRUE(calls.empty());
  step(1);
  EXPECT_EQ(sched.now(), t0 + 20 * kPeriod);
  EXPECT_EQ(calls, std::vector<bool>{true});
  EXPECT_TRUE(cpu.cp0(kCause, 0) & (1u << 30)) << "Cause.TI";
  cpu.set_cp0(kCompare, 0, 1020);
  EXPECT_FALSE(cpu.cp0(kCause, 0) & (1u << 30));
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
  // Cause.DC stops Count.
  cpu.set_cp0(kCause, 0, 1u << 27);
  step(10);
  EXPECT_EQ(cpu.cp0(kCount, 0), 1010u);
  cpu.set_cp0(kCause, 0, 0);
  step(20);
  EXPECT_EQ(cpu.cp0(kCount, 0), 1020u);
  EXPECT_EQ(calls, (std::vector<bool>{true, false, true}));
  // A period change keeps the count and changes the rate: 4 instructions
  // of one 2 ns cycle each are 2 Count ticks.
  cpu.set_sysclk_period(2 * kPeriod);
  step(4);
  EXPECT_EQ(cpu.cp0(kCount, 0), 1022u);
}

TEST_F(CpuTest, SoftwareInterruptBitsAreReported) {
  std::vector<unsigned> bits;
  cpu.on_software_interrupt = [&](unsigned b) { bits.push_back(b); };
  cpu.set_cp0(kCause, 0, 1u << 8);
  cpu.set_cp0(kCause, 0, 3u << 8);
  cpu.set_cp0(kCause, 0, 3u << 8);
  cpu.set_cp0(kCause, 0, 0);
  EXPECT_EQ(bits, (std::vector<unsigned>{1, 3, 0}));
}

// ---- timing and run bounds ---------------------------------------------------------

TEST_F(CpuTest, CyclesFollowTheBusAndTheMultiplyDivideUnit) {
  kernel_bev();
  bus.fetch = 8;
  bus.data = 3;
  struct {
    const char* name;
    std::vector<u32> code;
    u64 cycles;
  } cases[] = {
      {"ALU", {NOP, NOP, NOP}, 24},
      {"load", {lui(6, 0xA000), lw(7, 0, 6)}, 16 + 3},
      {"mult then mflo (no stall after an 8-cycle fetch)", {mult(4, 5), mflo(8)}, 16},
      {"divu 32 bits then mflo", {divu(4, 5), mflo(8)}, 8 + 33},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    u32 a = kReset;
    for (u32 w : c.code) bus.put(a, {w}), a += 4;
    cpu.set_gpr(4, 0xF0000000);
    cpu.set_gpr(5, 0x12345);
    cpu.set_pc(kReset);
    u64 c0 = cpu.cycles();
    Time t0 = sched.now();
    step(static_cast<int>(c.code.size()));
    EXPECT_EQ(cpu.cycles() - c0, c.cycles);
    EXPECT_EQ(sched.now() - t0, c.cycles * kPeriod);
  }
  // With single-cycle fetches the multiplier latency shows.
  bus.fetch = 1;
  bus.put(kReset, {mult(4, 5), mflo(8)});
  cpu.set_pc(kReset);
  u64 c0 = cpu.cycles();
  step(2);
  EXPECT_EQ(cpu.cycles() - c0, 3u) << "32-bit mult: result after 2 cycles";
  EXPECT_EQ(cpu.gpr(8), 0xF0000000u * 0x12345u);
}

TEST_F(CpuTest, RunStopsWhenAStoreSchedulesAnEarlierEvent) {
  kernel_bev();
  bus.io[0x1F800000] = 0;
  bool fired = false;
  bus.on_io_store = [&] { sched.after(0, [&] { fired = true; }); };
  bus.put(kReset, {lui(6, 0xBF80), sw(0, 0, 6), NOP, NOP});
  cpu.run(us(1));
  EXPECT_EQ(cpu.instructions(), 2u);
  EXPECT_EQ(cpu.pc(), kReset + 8);
  sched.run_due();
  EXPECT_TRUE(fired);
}

TEST_F(CpuTest, StopEndsRunAfterTheCurrentInstruction) {
  kernel_bev();
  bus.io[0x1F800000] = 0;
  bus.on_io_store = [&] { cpu.stop(); };
  bus.put(kReset, {lui(6, 0xBF80), sw(0, 0, 6), NOP, NOP});
  cpu.run(us(1));
  EXPECT_EQ(cpu.instructions(), 2u);
  cpu.run(sched.now() + 2 * kPeriod);
  EXPECT_EQ(cpu.instructions(), 4u);
}

TEST_F(CpuTest, FaultLoopStillAdvancesTime) {
  // Nothing at the vector either: every fetch faults, time must still pass.
  kernel_ebase(0);
  cpu.set_cp0(15, 1, 0x80100000);  // EBase in unmapped memory
  cpu.set_pc(0x80100000);
  cpu.run(ns(50));
  EXPECT_EQ(sched.now(), ns(50));
  EXPECT_FALSE(exceptions.empty());
  EXPECT_EQ(exceptions.back(), 6u);
}

// A stop requested while run() is not executing ends the next run() before
// its first instruction; it is consumed there, so the run after that goes on.
TEST_F(CpuTest, StopBetweenRunsEndsTheNextRun) {
  kernel_bev();
  bus.put(kReset, {addiu(2, 2, 1), beq(0, 0, -2), NOP});
  cpu.stop();
  cpu.run(sched.now() + 1000 * kPeriod);
  EXPECT_EQ(cpu.instructions(), 0u);
  EXPECT_EQ(sched.now(), 0);
  cpu.run(sched.now() + 1000 * kPeriod);
  EXPECT_EQ(cpu.instructions(), 1000u);
  EXPECT_EQ(sched.now(), 1000 * kPeriod);
  // A stop from inside a run (an I/O callback) ends that run and is not
  // left over for the next one.
  bus.io[0x1F800000] = 0;
  bus.on_io_store = [this] { cpu.stop(); };
  bus.put(kReset + 12, {lui(6, 0xBF80), sw(0, 0, 6), addiu(3, 3, 1), beq(0, 0, -2), NOP});
  cpu.set_pc(kReset + 12);
  u64 n0 = cpu.instructions();
  cpu.run(sched.now() + 1000 * kPeriod);
  EXPECT_EQ(cpu.instructions() - n0, 2u);
  bus.on_io_store = nullptr;
  cpu.run(sched.now() + 100 * kPeriod);
  EXPECT_EQ(cpu.instructions() - n0, 102u);
}

}  // namespace
}  // namespace vb
