// Code that changes under a running chip: a debugger's memory write over
// code that has run, and a new image loaded into a running core, are
// executed as written (the CPU keeps no stale predecoded copy of either).
#include <gtest/gtest.h>

#include "sim/board/brindlemark.h"
#include "sim/debug/gdbstub.h"
#include "sim/debug/rsp.h"

namespace vb {
namespace {

constexpr Time kUs = 1'000'000;

std::string le(u32 w) { return rsp::hex_u32le(w); }
constexpr u32 addiu(u32 rt, u32 rs, i32 v) { return 9u << 26 | rs << 21 | rt << 16 | (static_cast<u32>(v) & 0xFFFF); }
constexpr u32 kLoopBack = 0x1000FFFE;  // beq $0, $0, -2

TEST(CodeWrites, AGdbMemoryWriteOverCodeThatRanIsExecuted) {
  Board board{Board::Options{}};
  board.load_image(COUNTDIGITS_ELF);
  board.start();
  Cpu& cpu = board.chip().cpu();
  GdbStub stub{board};
  GdbStub::Next next;
  auto run = [&](Time dt) {
    cpu.resume();
    board.run_until(board.sched().now() + dt);
    cpu.halt();
  };
  cpu.halt();
  // A loop in RAM counting in $8, entered through the stub.
  ASSERT_EQ(stub.handle("M80000400,c:" + le(addiu(8, 8, 1)) + le(kLoopBack) + le(0), next), "OK");
  ASSERT_EQ(stub.handle("c80000400", next), "");
  u64 built = cpu.blocks_built();
  run(200 * kUs);
  ASSERT_GT(cpu.gpr(8), 100u);
  EXPECT_GT(cpu.blocks_built(), built);  // it ran as blocks
  // The debugger replaces the counting word: $9 counts from now on.
  ASSERT_EQ(stub.handle("M80000400,4:" + le(addiu(9, 9, 1)), next), "OK");
  u32 before = cpu.gpr(8);
  run(200 * kUs);
  EXPECT_GT(cpu.gpr(9), 100u);
  EXPECT_LE(cpu.gpr(8), before + 1);
}

// The same run with every instruction through the per-instruction path (a
// trace active) and through blocks: a second image loaded into the running
// chip is what both execute.
struct Outcome {
  u64 insns, cycles;
  u32 pc;
  std::vector<u32> regs;
  bool operator==(const Outcome&) const = default;
};
Outcome load_while_running(bool traced) {
  Board board{Board::Options{}};
  board.load_image(COUNTDIGITS_ELF);
  board.start();
  Cpu& cpu = board.chip().cpu();
  if (traced) cpu.set_trace([](const TraceStep&) { return true; });
  board.run_until(20'000 * kUs);
  board.load_image(THERMOSCOPE_ELF);
  board.run_until(40'000 * kUs);
  Outcome r{cpu.instructions(), cpu.cycles(), cpu.pc(), {}};
  for (unsigned i = 0; i < 32; ++i) r.regs.push_back(cpu.gpr(i));
  return r;
}

TEST(CodeWrites, AnImageLoadedIntoARunningCoreIsExecuted) {
  Outcome plain = load_while_running(true), blocks = load_while_running(false);
  EXPECT_TRUE(plain == blocks) << "instructions " << plain.insns << "/" << blocks.insns << ", cycles " << plain.cycles
                               << "/" << blocks.cycles << ", pc " << std::hex << plain.pc << "/" << blocks.pc;
}

}  // namespace
}  // namespace vb
