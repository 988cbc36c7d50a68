// The core's debug hooks on a plain bus: breakpoints and watchpoints stop
// before the instruction, halts keep a delay slot's branch target, a step
// into a due interrupt stops at its handler, time stands still while halted.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/cpu/cpu.h"
#include "sim/cpu/flatbus.h"

namespace vb {
namespace {

constexpr u32 kReset = 0xBFC00000, kGeneral = 0xBFC00380;  // BEV = 1 vectors
constexpr u32 beq0(i32 off) { return 0x10000000u | (static_cast<u32>(off) & 0xFFFF); }  // beq zero, zero
constexpr u32 addiu(u32 rt, u32 rs, i32 imm) { return 9u << 26 | rs << 21 | rt << 16 | (static_cast<u32>(imm) & 0xFFFF); }
constexpr u32 sw(u32 rt, i32 off, u32 base) { return 0x2Bu << 26 | base << 21 | rt << 16 | (static_cast<u32>(off) & 0xFFFF); }
constexpr u32 lw(u32 rt, i32 off, u32 base) { return 0x23u << 26 | base << 21 | rt << 16 | (static_cast<u32>(off) & 0xFFFF); }
constexpr u32 LUI_T3_KSEG0 = 0x3C0B8000;  // lui t3, 0x8000: RAM through KSEG0
constexpr u32 BEV = 1u << 22, IE = 1;

class CpuDebug : public testing::Test {
 protected:
  FlatBus bus;
  Scheduler sched;
  Cpu* cpu = nullptr;
  std::unique_ptr<Cpu> owned;
  int halts = 0;

  void SetUp() override {
    bus.add(0, 4096);                                // RAM at physical 0
    bus.add(0x1FC00000, 4096, false, true);          // boot flash
    owned = std::make_unique<Cpu>(bus, sched, Cpu::Options{});
    cpu = owned.get();
    cpu->set_sysclk_period(1000);
    cpu->reset();
    cpu->set_cp0(12, 0, BEV);  // kernel mode, ERL clear
    cpu->on_halt = [this] { ++halts; };
  }
  void code(u32 va, std::initializer_list<u32> words) {
    u32 pa = va & 0x1FFFFFFF;
    for (u32 w : words) {
      std::memcpy(bus.ptr(pa, 4), &w, 4);
      pa += 4;
    }
  }
  u32 ram(u32 pa) {
    u32 v;
    std::memcpy(&v, bus.ptr(pa, 4), 4);
    return v;
  }
  void run() { cpu->run(sched.now() + 1'000'000); }
};

TEST_F(CpuDebug, BreakpointStopsBeforeTheInstructionAndResumesPastIt) {
  code(kReset, {addiu(8, 0, 1), addiu(8, 8, 1), addiu(8, 8, 1), beq0(-1), 0});
  cpu->add_breakpoint(kReset + 8, true);
  run();
  ASSERT_TRUE(cpu->halted());
  EXPECT_EQ(cpu->halt_info().reason, HaltReason::Breakpoint);
  EXPECT_TRUE(cpu->halt_info().hardware);
  EXPECT_EQ(cpu->pc(), kReset + 8);
  EXPECT_EQ(cpu->gpr(8), 2u);
  EXPECT_EQ(cpu->instructions(), 2u);
  // Halted: run() returns at once, board time does not move.
  Time t = sched.now();
  run();
  EXPECT_EQ(sched.now(), t);
  EXPECT_EQ(cpu->instructions(), 2u);
  cpu->resume();
  cpu->run(sched.now() + 10'000);
  EXPECT_FALSE(cpu->halted());
  EXPECT_EQ(cpu->gpr(8), 3u);
  EXPECT_TRUE(cpu->remove_breakpoint(kReset + 8, true));
  EXPECT_FALSE(cpu->remove_breakpoint(kReset + 8, true));
}

TEST_F(CpuDebug, WatchpointInADelaySlotKeepsTheBranchTarget) {
  // beq to +0x18 with `sw t1, 4(t3)` in its delay slot; `addiu t4` at the target.
  code(kReset, {LUI_T3_KSEG0, addiu(9, 0, 0x55), beq0(3), sw(9, 4, 11), addiu(10, 0, 1), addiu(10, 0, 2),
                addiu(12, 0, 7)});
  cpu->add_watchpoint(0x80000004, 4, WatchKind::Write);
  cpu->add_watchpoint(0x80000004, 4, WatchKind::Read);  // a load there would stop, a store does not
  EXPECT_TRUE(cpu->remove_watchpoint(0x80000004, 4, WatchKind::Read));
  run();
  ASSERT_TRUE(cpu->halted());
  EXPECT_EQ(cpu->halt_info().reason, HaltReason::Watchpoint);
  EXPECT_EQ(cpu->halt_info().addr, 0x80000004u);
  EXPECT_EQ(cpu->pc(), kReset + 0xC);  // the store in the delay slot, not executed
  EXPECT_EQ(ram(4), 0u);
  // As GDB does: remove the watchpoint, step the store, then go on.
  EXPECT_TRUE(cpu->remove_watchpoint(0x80000004, 4, WatchKind::Write));
  cpu->step();
  run();
  EXPECT_EQ(cpu->halt_info().reason, HaltReason::Step);
  EXPECT_EQ(ram(4), 0x55u);
  EXPECT_EQ(cpu->pc(), kReset + 0x18);  // the branch target: the delay slot state survived the halt
  cpu->step();
  run();
  EXPECT_EQ(cpu->gpr(12), 7u);
  EXPECT_EQ(cpu->gpr(10), 0u);  // the fall-through path never ran
}

TEST_F(CpuDebug, AccessWatchpointStopsOnALoad) {
  code(kReset, {LUI_T3_KSEG0, lw(9, 6, 11), beq0(-1), 0});
  cpu->add_watchpoint(0x80000006, 1, WatchKind::Write);
  cpu->add_watchpoint(0x80000007, 1, WatchKind::Access);
  cpu->run(sched.now() + 4000);
  // lw 6(t3) is misaligned: it faults without touching memory.
  EXPECT_FALSE(cpu->halted());
  code(kReset, {LUI_T3_KSEG0, lw(9, 4, 11), beq0(-1), 0});
  cpu->reset();
  cpu->set_cp0(12, 0, BEV);
  run();
  ASSERT_TRUE(cpu->halted());
  EXPECT_EQ(cpu->halt_info().watch, WatchKind::Access);
  EXPECT_EQ(cpu->pc(), kReset + 4);
}

TEST_F(CpuDebug, StepIntoADueInterruptStopsAtItsHandler) {
  code(kReset, {addiu(8, 0, 1), addiu(8, 8, 1)});
  code(kGeneral, {addiu(9, 0, 9)});
  cpu->set_cp0(12, 0, BEV | IE);
  cpu->set_interrupt_request(1, 0, 0);
  cpu->step();
  run();
  ASSERT_TRUE(cpu->halted());
  EXPECT_EQ(cpu->halt_info().reason, HaltReason::Step);
  EXPECT_EQ(cpu->pc(), kGeneral);
  EXPECT_EQ(cpu->instructions(), 0u);  // entering the handler is the step
  EXPECT_EQ(cpu->cp0(14, 0), kReset);  // EPC
  cpu->step();
  run();
  EXPECT_EQ(cpu->pc(), kGeneral + 4);
  EXPECT_EQ(cpu->gpr(9), 9u);
  EXPECT_EQ(halts, 2);
}

TEST_F(CpuDebug, GuestExceptionHaltsAtItsVectorWhileAttached) {
  code(kReset, {lw(9, 2, 0), 0});
  cpu->debug_attach(true);
  run();
  ASSERT_TRUE(cpu->halted());
  const HaltInfo& h = cpu->halt_info();
  EXPECT_EQ(h.reason, HaltReason::Exception);
  EXPECT_EQ(h.exccode, 4u);  // AdEL
  EXPECT_EQ(h.epc, kReset);
  EXPECT_EQ(h.badvaddr, 2u);
  EXPECT_EQ(cpu->pc(), kGeneral);
}

TEST_F(CpuDebug, TraceNamesWrittenRegistersAndEnds) {
  code(kReset, {addiu(8, 0, 3), addiu(0, 0, 1), beq0(-1), 0});
  std::vector<TraceStep> seen;
  cpu->set_trace([&](const TraceStep& s) {
    seen.push_back(s);
    return seen.size() < 3;
  });
  cpu->run(sched.now() + 100'000);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].pc, kReset);
  EXPECT_EQ(seen[0].word, addiu(8, 0, 3));
  EXPECT_EQ(seen[0].written, u64{1} << 8);
  EXPECT_EQ(seen[0].value[8], 3u);
  EXPECT_EQ(seen[1].written, 0u);  // $zero stays 0
  EXPECT_EQ(seen[1].t, seen[0].t + 1000);
  EXPECT_GT(cpu->instructions(), 3u);  // the CPU ran on after the trace ended
}

}  // namespace
}  // namespace vb
