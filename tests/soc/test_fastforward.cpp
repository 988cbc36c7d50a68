// The busy-wait fast-forward against the slow path: small guest loops run
// on two chips side by side, one as usual and one with a breakpoint set
// (never reached), which sends every instruction through the slow path and
// skips nothing. After every slice of board time both must agree on the
// whole visible state: registers, HI/LO, pc, Status, Cause, EPC, Count, the
// cycle and instruction counts, RAM, the port latch and the events.
// Slices end at every phase of an iteration, so the run loop's limit falls
// at each of its instructions in turn. Programs end in a loop that cannot be
// skipped (a store to a port), so that what is skipped is the loops under
// test. Assembled with llvm-mc; skipped
// where it is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sim/cpu/fastforward.h"
#include "sim/soc/chip.h"
#include "tests/support/guest.h"

using namespace vb;
using namespace vb::test;

namespace {

constexpr u32 kWdt1 = 0xFF60CE5B | (1u << 23);  // FWDTEN = 1, WDTPS = 0: 1 ms
constexpr u32 kWdt2 = 0xFFF878D8;               // 80 MHz, PBCLK 80 MHz

std::string state(ChipRig& b) {
  Cpu& cpu = b.chip.cpu();
  std::string s;
  char buf[64];
  for (unsigned i = 1; i < 32; ++i) {
    std::snprintf(buf, sizeof buf, "r%u=%08x ", i, cpu.gpr(i));
    s += buf;
  }
  std::snprintf(buf, sizeof buf, "\nhi=%08x lo=%08x pc=%08x ", cpu.hi(), cpu.lo(), cpu.pc());
  s += buf;
  std::snprintf(buf, sizeof buf, "status=%08x cause=%08x epc=%08x count=%08x\n", cpu.cp0(12, 0), cpu.cp0(13, 0),
                cpu.cp0(14, 0), cpu.cp0(9, 0));
  s += buf;
  s += "insns=" + std::to_string(cpu.instructions()) + " cycles=" + std::to_string(cpu.cycles()) +
       " now=" + std::to_string(b.sched.now()) + "\nram=";
  for (u32 a = 0xA0000000; a < 0xA0000040; a += 4) {
    u32 v = 0;
    b.chip.peek(a, 4, v);
    std::snprintf(buf, sizeof buf, "%08x ", v);
    s += buf;
  }
  for (const char* reg : {"LATA", "IEC0", "IFS0"}) {
    SfrBus::Ref ref;
    if (b.chip.sfr().find(reg, ref)) s += std::string("\n") + reg + "=" + std::to_string(ref.block->value(ref.reg));
  }
  for (const Event& e : b.log) s += "\n" + e.json();
  return s;
}

struct Phase {
  Time until, step;
};

struct Program {
  const char* name;
  std::vector<Blob> blobs;
  u32 cfg1 = kStd1, cfg2 = kStd2;
  std::vector<Phase> phases;
  // Iterations the fast-forward must have advanced at least (most of
  // those the program's waits take); 0: none at all.
  u64 skips = 1000;
  // What drives the chip's pins from outside, set up on each chip.
  std::function<void(ChipRig&)> outside = {};
};

// Runs both chips slice by slice; returns the fast one's skipped iterations.
// The fast chip runs with the block executor (which looks for loops at
// their head) or without (at the closing branch).
u64 lockstep_with(const Program& p, bool blocks) {
  ChipRig fast, slow;
  fast.boot(p.blobs, p.cfg1, p.cfg2);
  slow.boot(p.blobs, p.cfg1, p.cfg2);
  if (p.outside) {
    p.outside(fast);
    p.outside(slow);
  }
  fast.chip.cpu().set_block_executor(blocks);
  slow.chip.cpu().add_breakpoint(0x9D07FFF0, true);
  Time t = 0;
  for (const Phase& ph : p.phases) {
    while (t < ph.until) {
      t = std::min(t + ph.step, ph.until);
      fast.chip.run_until(t);
      slow.chip.run_until(t);
      std::string a = state(fast), b = state(slow);
      if (a != b) {
        ADD_FAILURE() << p.name << (blocks ? "" : " (no blocks)") << " at " << t << " ps:\nfast: " << a
                      << "\nslow: " << b;
        return fast.chip.cpu().skipped_iterations();
      }
    }
  }
  EXPECT_EQ(slow.chip.cpu().skipped_iterations(), 0u) << p.name;
  return fast.chip.cpu().skipped_iterations();
}

// Both ways; the fewer skipped iterations of the two.
u64 lockstep(const Program& p) { return std::min(lockstep_with(p, true), lockstep_with(p, false)); }

// Count polled against a start and a length, as a microsecond delay is
// written: lengths from a few iterations to many, the results stored.
const char* kCountPoll = R"(
    lui $s0, 0xA000
    li $s1, 5
    li $s2, 3
  outer:
    mfc0 $2, $9
    move $3, $s2
  1: mfc0 $4, $9
    subu $1, $4, $2
    sltu $1, $1, $3
    bnez $1, 1b
    nop
    sw $4, 0($s0)
    addiu $s0, $s0, 4
    sll $s2, $s2, 3
    addiu $s1, $s1, -1
    bnez $s1, outer
    nop
  lui $t9, 0xBF88
  2: sw $zero, 0x602C($t9)
    b 2b
    nop
)";

}  // namespace

class FastForward : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tools()) GTEST_SKIP() << "llvm-mc / llvm-objcopy not installed";
  }
};

TEST_F(FastForward, CountPollsEndAsIfEveryIterationRan) {
  // Fine slices first (the limit at every instruction of an iteration and
  // of the exits), then coarse ones over the long waits.
  std::vector<Phase> phases = {{us(60), ns(37)}, {us(2500), ns(200003)}};
  std::vector<Program> programs = {
      {"count poll", {{0x1FC00000, assemble(kCountPoll)}}, kStd1, kStd2, phases, 400},
      // Count wraps round 2^32 during the waits.
      {"count wraps",
       {{0x1FC00000, assemble(std::string("li $t0, 0xFFFFFF80\n mtc0 $t0, $9\n ehb\n") + kCountPoll)}},
       kStd1, kStd2, phases, 400},
      // A target compared signed (while (int)(Count - target) < 0), an
      // immediate length, the length on the left (while !(len < elapsed)),
      // the time left counted down (while (int)(target - Count) > 0), and
      // a target compared for equality, which the loop usually steps over
      // (it then waits for the next wrap).
      {"signed and equal",
       {{0x1FC00000, assemble(R"(
          lui $s0, 0xA000
          li $t0, 0x7FFFFFC0
          mtc0 $t0, $9
          ehb
          mfc0 $5, $9
          addiu $5, $5, 900
        1: mfc0 $4, $9
          subu $1, $4, $5
          bltz $1, 1b
          nop
          sw $4, 0($s0)
          mfc0 $2, $9
        2: mfc0 $4, $9
          subu $1, $4, $2
          sltiu $1, $1, 1234
          bnez $1, 2b
          nop
          sw $4, 4($s0)
          mfc0 $2, $9
          li $3, 2000
        4: mfc0 $4, $9
          subu $1, $4, $2
          sltu $1, $3, $1
          beqz $1, 4b
          nop
          sw $4, 8($s0)
          mfc0 $5, $9
          addiu $5, $5, 1500
        5: mfc0 $4, $9
          subu $1, $5, $4
          bgtz $1, 5b
          nop
          sw $4, 12($s0)
          mfc0 $5, $9
          addiu $5, $5, 700
        3: mfc0 $4, $9
          bne $4, $5, 3b
          nop
        )")}},
       kStd1, kStd2, phases, 400},
  };
  for (const Program& p : programs) EXPECT_GE(lockstep(p), p.skips) << p.name;
}

TEST_F(FastForward, FlagPollsWaitForTheEventThatSetsTheFlag) {
  std::vector<Phase> phases = {{us(40), ns(37)}, {us(3000), ns(200003)}};
  std::vector<Program> programs = {
      // Timer1's flag polled with interrupts masked around the read, the
      // watchdog cleared while it is not set (a repeatable store): the
      // timer's period (3.2 ms) is longer than the watchdog's (1 ms), which
      // a skip that lost the clear would let expire. Few slices, so that
      // the skips are long.
      {"timer flag, di/ei, watchdog clear",
       {{0x1FC00000, assemble(R"(
          mtc0 $zero, $12
          ehb
          lui $t0, 0xBF80
          li $t1, 999
          sw $t1, 0x620($t0)
          li $t1, 0x8030
          sw $t1, 0x600($t0)
          lui $t2, 0xBF88
          li $t3, 1
          li $s1, 6
          lui $s0, 0xA000
          ei
        outer:
        1: di $7
          ehb
          lw $1, 0x1030($t2)
          andi $6, $1, 0x10
          bnez $6, 3f
          nop
          sw $t3, 8($t0)
        3: andi $1, $7, 1
          beqz $1, 4f
          nop
          ei
          ehb
        4: beqz $6, 1b
          nop
          li $t1, 0x10
          sw $t1, 0x1034($t2)
          mfc0 $4, $9
          sw $4, 0($s0)
          addiu $s0, $s0, 4
          addiu $s1, $s1, -1
          bnez $s1, outer
          nop
        lui $t9, 0xBF88
        5: sw $zero, 0x602C($t9)
          b 5b
          nop
        )")}},
       kWdt1, kWdt2, {{us(40), ns(37)}, {ms(12), ms(4)}}},
      // The whole body in the closing branch's delay slot.
      {"poll in the delay slot",
       {{0x1FC00000, assemble(R"(
          lui $t0, 0xBF80
          li $t1, 999
          sw $t1, 0x620($t0)
          li $t1, 0x8000
          sw $t1, 0x600($t0)
          lui $t2, 0xBF88
          move $1, $zero
        1: beqz $1, 1b
          lw $1, 0x1030($t2)
          mfc0 $4, $9
        lui $t9, 0xBF88
        2: sw $zero, 0x602C($t9)
          b 2b
          nop
        )")}},
       kStd1, kStd2, phases, 100},
  };
  for (const Program& p : programs) EXPECT_GE(lockstep(p), p.skips) << p.name;
}

// Timer1 interrupting every 777 PBCLK cycles (priority 4, multi-vector,
// EBASE 0x9FC01000) once interrupts are enabled; kTimer1Handler (at
// 0x1FC01280) counts them in RAM at 0xA0000020 and clears the flag.
constexpr const char* kTimer1Irq = R"(
    lui  $t0, 0xBF80
    li   $t1, 777
    sw   $t1, 0x620($t0)
    lui  $t2, 0xBF88
    li   $t1, 0x10
    sw   $t1, 0x10A0($t2)
    sw   $t1, 0x1068($t2)
    li   $t1, 0x1000
    sw   $t1, 0x1008($t2)
    lui  $t1, 0x9FC0
    ori  $t1, $t1, 0x1000
    mtc0 $t1, $15, 1
    li   $t1, 0x20
    mtc0 $t1, $12, 1
    lui  $t1, 0x0080
    mtc0 $t1, $13
    mtc0 $zero, $12
    ehb
    li   $t1, 0x8000
    sw   $t1, 0x600($t0)
    lui  $s0, 0xA000
    ei
  )";
constexpr const char* kTimer1Handler = R"(
    lui $k0, 0xA000
    li $k1, 1
    sw $k1, 0x20($k0)
    lui $k0, 0xBF88
    li $k1, 0x10
    sw $k1, 0x1034($k0)
    eret
  )";

TEST_F(FastForward, AnInterruptEndsTheSkipAtTheSameInstruction) {
  // Timer1's interrupt sets a word in RAM that the main loop polls; the
  // interrupt is taken at the same instruction (EPC), with the same Count.
  const std::string setup = kTimer1Irq;
  auto boot = assemble(setup + R"(
  1: lw $1, 0x20($s0)
    beqz $1, 1b
    nop
    sw $zero, 0x20($s0)
    mfc0 $4, $9
    sw $4, 0($s0)
    b 1b
    addiu $s0, $s0, 4
  )");
  auto boot_masked = assemble(setup + R"(
  1: ei
    ehb
    di
    lw $1, 0x20($s0)
    beqz $1, 1b
    nop
    sw $zero, 0x20($s0)
    mfc0 $4, $9
    sw $4, 0($s0)
    b 1b
    addiu $s0, $s0, 4
  )");
  auto handler = assemble(kTimer1Handler);
  // The same with interrupts masked for the poll and enabled between polls:
  // the request comes while they are masked and is taken at the next ei.
  std::vector<Phase> phases = {{us(100), ns(37)}, {us(1500), ns(200003)}};
  for (const Program& p : {Program{"interrupt", {{0x1FC00000, boot}, {0x1FC01280, handler}}, kStd1, kStd2, phases},
                           Program{"interrupt at ei", {{0x1FC00000, boot_masked}, {0x1FC01280, handler}}, kStd1,
                                   kStd2, phases}})
    EXPECT_GE(lockstep(p), p.skips) << p.name;
}

TEST_F(FastForward, LoopsWithAnEffectEachIterationAreNotSkipped) {
  std::vector<Phase> phases = {{us(30), ns(37)}, {us(400), ns(200003)}};
  std::vector<Program> programs = {
      // A port latch toggled on every iteration of a Count poll.
      {"store to a port",
       {{0x1FC00000, assemble(R"(
          lui $t2, 0xBF88
          li $t1, 1
          mfc0 $2, $9
        1: sw $t1, 0x602C($t2)
          mfc0 $4, $9
          subu $1, $4, $2
          sltiu $1, $1, 20000
          bnez $1, 1b
          nop
        2: sw $t1, 0x602C($t2)
          b 2b
          nop
        )")}},
       kStd1, kStd2, phases, 0},
      // A value carried from one iteration to the next that is not a
      // counter: a sum of Count reads.
      {"sum of Count reads",
       {{0x1FC00000, assemble(R"(
          li $5, 1
        1: mfc0 $4, $9
          addu $5, $5, $4
          bne $5, $zero, 1b
          nop
        )")}},
       kStd1, kStd2, phases, 0},
      // A timer register polled: its value is computed from time, so its
      // model does not declare it stable.
      {"timer register poll",
       {{0x1FC00000, assemble(R"(
          lui $t0, 0xBF80
          li $t1, 0xFFFF
          sw $t1, 0x620($t0)
          li $t1, 0x8000
          sw $t1, 0x600($t0)
        1: lw $1, 0x610($t0)
          sltiu $1, $1, 30000
          bnez $1, 1b
          nop
        )")}},
       kStd1, kStd2, phases, 0},
      // Two Count reads in one iteration.
      {"two Count reads",
       {{0x1FC00000, assemble(R"(
          mfc0 $2, $9
        1: mfc0 $6, $9
          mfc0 $4, $9
          subu $1, $4, $2
          sltiu $1, $1, 30000
          bnez $1, 1b
          nop
        lui $t9, 0xBF88
        2: sw $zero, 0x602C($t9)
          b 2b
          nop
        )")}},
       kStd1, kStd2, {{us(30), ns(37)}, {us(200), ns(200003)}}, 0},
  };
  for (const Program& p : programs)
    EXPECT_EQ(std::max(lockstep_with(p, true), lockstep_with(p, false)), p.skips) << p.name;
}

TEST_F(FastForward, CountersInRegistersAndRamAreAdvancedToTheirEnd) {
  std::vector<Phase> phases = {{us(60), ns(37)}, {us(6000), ns(100003)}};
  std::vector<Program> programs = {
      // A register counted up to zero beside a Count read.
      {"register counter",
       {{0x1FC00000, assemble(R"(
          lui $s0, 0xA000
          li $5, -3000
        1: addiu $5, $5, 1
          mfc0 $4, $9
          bne $5, $zero, 1b
          nop
          sw $4, 0($s0)
          li $5, 2500
        2: bgtz $5, 2b
          addiu $5, $5, -1
          sw $5, 4($s0)
        lui $t9, 0xBF88
        3: sw $zero, 0x602C($t9)
          b 3b
          nop
        )")}},
       kStd1, kStd2, phases},
      // A counter in RAM, as an unoptimised pause compiles.
      {"RAM counter",
       {{0x1FC00000, assemble(R"(
          lui $sp, 0xA000
          ori $sp, $sp, 0x20
          sw $zero, 4($sp)
        1: lw $1, 4($sp)
          addiu $1, $1, 1
          sw $1, 4($sp)
          lw $1, 4($sp)
          slti $1, $1, 5000
          bnez $1, 1b
          nop
          mfc0 $4, $9
        lui $t9, 0xBF88
        2: sw $zero, 0x602C($t9)
          b 2b
          nop
        )")}},
       kStd1, kStd2, phases},
      // A main loop that calls a function (its frame on the stack, a state
      // word it tests) and counts in a halfword, stored in the delay slot
      // of the jump back; the count wraps at 65536 and ends at 700. (Jumps
      // take absolute addresses: the code is not linked.)
      {"halfword counter with a call",
       {{0x1FC00000, assemble(R"(
          lui $16, 0xA000
          lui $sp, 0xA000
          ori $sp, $sp, 0x100
          li $1, 63000
          sh $1, 0x10($16)
          li $1, 7
          sw $1, 0x14($16)
          lhu $1, 0x10($16)
          b loop
          nop
          .org 0x40
        loop:
          jal 0xBFC00100
          nop
          lhu $2, 0x10($16)
          addiu $1, $2, -700
          beqz $1, out
          nop
          addiu $1, $2, 1
          j 0xBFC00040
          sh $1, 0x10($16)
        out:
          mfc0 $4, $9
          lui $t9, 0xBF88
        2: sw $zero, 0x602C($t9)
          b 2b
          nop
          .org 0x100
        f:
          addiu $sp, $sp, -24
          sw $ra, 20($sp)
          lui $1, 0xA000
          lw $1, 0x14($1)
          sltiu $1, $1, 32
          bnez $1, 1f
          nop
          sw $zero, 0($16)
        1: lw $ra, 20($sp)
          jr $ra
          addiu $sp, $sp, 24
        )")}},
       kStd1, kStd2, {{us(60), ns(37)}, {ms(40), us(700001)}}},
  };
  for (const Program& p : programs) EXPECT_GE(lockstep(p), p.skips) << p.name;
}

// A main loop as firmware writes it: a call whose frame is on the stack, a
// port read, the interrupt enable cleared and restored around a look at RAM
// state, a Count read compared with a stamp in RAM (a key's debounce) and a
// halfword pass counter that toggles a port pin at 0x7FFF and wraps. Timer1
// interrupts it every 78 us, while its enable is set or cleared.
std::string main_loop(const std::string& restore, const std::string& pre = "") {
  return std::string(kTimer1Irq) + pre + R"(
    lui $16, 0xA000
    lui $sp, 0xA000
    ori $sp, $sp, 0x200
    li $1, 32000
    sh $1, 0x10($16)
    li $1, 3
    sw $1, 0x14($16)
    b loop
    nop
    .org 0x200
  loop:
    jal 0xBFC00300
    nop
    lhu $2, 0x10($16)
    sltiu $1, $2, 0x7FFF
    beqz $1, wrap
    nop
    addiu $1, $2, 1
    j 0xBFC00200
    sh $1, 0x10($16)
  wrap:
    sh $zero, 0x10($16)
    lui $t9, 0xBF88
    li $1, 1
    sw $1, 0x602C($t9)
    j 0xBFC00200
    nop
    .org 0x300
  f:
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    lui $8, 0xBF88
    lw $9, 0x6050($8)
    lw $10, 0x1060($8)
    li $11, 0x10
    sw $11, 0x1064($8)
    lw $12, 0x14($16)
    mfc0 $6, $9
    lw $13, 0x18($16)
    subu $13, $6, $13
    sltu $13, $13, 30000
    bnez $13, 1f
    nop
    sw $6, 0x18($16)
  1:
)" + restore + R"(
    lw $ra, 20($sp)
    jr $ra
    addiu $sp, $sp, 24
  )";
}

TEST_F(FastForward, MainLoopsThroughCallsAreAdvancedUpToEachChangeOfPath) {
  // The enable restored only if it was set: the interrupts go on.
  const std::string restore = R"(
    andi $10, $10, 0x10
    beqz $10, 2f
    nop
    sw $11, 0x1068($8)
  2:
  )";
  std::vector<Phase> phases = {{us(150), ns(37)}, {ms(40), us(700001)}};
  std::vector<Program> programs = {
      // The interrupt comes every eleven or so passes (262 cycles each):
      // the proof made before it holds after it.
      {"main loop", {{0x1FC00000, assemble(main_loop(restore))}, {0x1FC01280, assemble(kTimer1Handler)}}, kStd1,
       kStd2, phases, 2000},
      // With interrupts masked (di before the loop) the request stays
      // pending through the skips.
      {"main loop, interrupts masked",
       {{0x1FC00000, assemble(main_loop(restore, "di\n ehb\n"))},
        {0x1FC01280, assemble(kTimer1Handler)}},
       kStd1, kStd2, phases, 2000},
  };
  // An enable register written whole each pass, to less than the
  // interrupt handler leaves in it (it sets an enable besides): the first
  // pass after each interrupt changes it and must run. (Slices that end at
  // every phase of the interrupt's period.)
  programs.push_back({"enable written each pass",
                      {{0x1FC00000, assemble(std::string(kTimer1Irq) + R"(
                          lui $8, 0xBF88
                          li $11, 0x10
                        1: sw $11, 0x1060($8)
                          b 1b
                          nop
                        )")},
                       {0x1FC01280, assemble(R"(
                          lui $k0, 0xBF88
                          li $k1, 0x20
                          sw $k1, 0x1068($k0)
                        )" + std::string(kTimer1Handler))}},
                      kStd1, kStd2, {{us(150), ns(37)}, {ms(40), ns(333337)}}, 2000});
  for (const Program& p : programs) {
    u64 a = lockstep_with(p, true), b = lockstep_with(p, false);
    EXPECT_GE(std::min(a, b), p.skips) << p.name << " " << a << " " << b;
  }
}

TEST_F(FastForward, LoopsThatChangeStateEachPassAreNotSkipped) {
  std::vector<Phase> phases = {{us(30), ns(37)}, {us(400), ns(200003)}};
  const std::string tail = R"(
    lui $t9, 0xBF88
  9: sw $zero, 0x602C($t9)
    b 9b
    nop
  )";
  // Back to 1: until 20000 Count ticks after the start in $2.
  const std::string for_20000 = R"(
      mfc0 $4, $9
      subu $5, $4, $2
      sltiu $5, $5, 20000
      bnez $5, 1b
      nop
  )";
  std::vector<Program> programs = {
      // A RAM word tripled each pass (odd: it never settles): carried, but
      // not a counter.
      {"RAM word tripled",
       {{0x1FC00000, assemble(R"(
          lui $16, 0xA000
          li $1, 1
          sw $1, 0($16)
          mfc0 $2, $9
        1: lw $1, 0($16)
          sll $3, $1, 1
          addu $1, $1, $3
          sw $1, 0($16)
        )" + for_20000 + tail)}},
       kStd1, kStd2, phases, 0},
      // A register that is not stable (INTSTAT, computed by the
      // controller) read each pass.
      {"INTSTAT read",
       {{0x1FC00000, assemble(R"(
          lui $8, 0xBF88
          mfc0 $2, $9
        1: lw $3, 0x1010($8)
        )" + for_20000 + tail)}},
       kStd1, kStd2, phases, 0},
      // An enable set and cleared again: in between it asks for more than
      // it did.
      {"enable set, then cleared",
       {{0x1FC00000, assemble(R"(
          lui $8, 0xBF88
          li $11, 0x10
          mfc0 $2, $9
        1: sw $11, 0x1068($8)
          sw $11, 0x1064($8)
        )" + for_20000 + tail)}},
       kStd1, kStd2, phases, 0},
      // An enable inverted each pass: it does not end as it began.
      {"enable inverted",
       {{0x1FC00000, assemble(R"(
          lui $8, 0xBF88
          li $11, 0x10
          sw $11, 0x1068($8)
          mfc0 $2, $9
        1: sw $11, 0x106C($8)
        )" + for_20000 + tail)}},
       kStd1, kStd2, phases, 0},
  };
  for (const Program& p : programs)
    EXPECT_EQ(std::max(lockstep_with(p, true), lockstep_with(p, false)), p.skips) << p.name;
}

TEST_F(FastForward, ALoopMetAgainWithOtherValuesIsProvenForThoseValues) {
  // A Count poll entered again and again with another start and length (a
  // microsecond delay called with its argument), and one that reads its
  // length each pass from an address it is given, which alternates between
  // two words holding 300 and 1100. The exit Counts are kept in RAM.
  const std::string head = R"(
    lui $16, 0xA000
    li $1, 300
    sw $1, 0x30($16)
    li $1, 1100
    sw $1, 0x34($16)
    li $20, 60
    li $21, 100
    lui $5, 0xA000
    ori $5, $5, 0x30
  outer:
    xori $5, $5, 0x4
    andi $17, $20, 7
    sll $17, $17, 2
    addu $17, $17, $16
    mfc0 $2, $9
    move $3, $21
  )";
  const std::string tail = R"(
    sw $4, 0($17)
    addiu $21, $21, 37
    addiu $20, $20, -1
    bnez $20, outer
    nop
    lui $t9, 0xBF88
  9: sw $zero, 0x602C($t9)
    b 9b
    nop
  )";
  std::vector<Phase> phases = {{us(100), ns(37)}, {ms(6), ns(100003)}};
  std::vector<Program> programs = {
      {"start and length",
       {{0x1FC00000, assemble(head + R"(
        1: mfc0 $4, $9
          subu $1, $4, $2
          sltu $1, $1, $3
          bnez $1, 1b
          nop
        )" + tail)}},
       kStd1, kStd2, phases, 2000},
      {"length at a given address",
       {{0x1FC00000, assemble(head + R"(
        1: lw $6, 0($5)
          mfc0 $4, $9
          subu $1, $4, $2
          sltu $1, $1, $6
          bnez $1, 1b
          nop
        )" + tail)}},
       kStd1, kStd2, phases, 1000},
  };
  for (const Program& p : programs) {
    u64 a = lockstep_with(p, true), b = lockstep_with(p, false);
    EXPECT_GE(std::min(a, b), p.skips) << p.name << " " << a << " " << b;
  }
}

TEST_F(FastForward, APortPollLatchesTheChangeNoticeAsEachReadWould) {
  // RB2 (CN4) with its change notice on and its pull-up, pulled low and let
  // go from outside every 61.3 us. A loop polls PORTB until Count has run
  // 3000 ticks (the exit test before the read), then clears CNIF and adds
  // IFS1 to a sum in RAM: a PORTB read after each change ends the mismatch,
  // so that the clear holds; a read left out would let the flag be set
  // again at once.
  auto toggling = [](ChipRig& b) {
    Net& rb2 = b.chip.net("RB2");
    int slot = rb2.add_driver("test");
    for (int i = 1; i * ns(61300) < ms(20); ++i)
      b.sched.at(i * ns(61300), [&rb2, slot, i] { rb2.drive(slot, i % 2 ? Drive::Low : Drive::None); });
  };
  Program p{"PORTB poll with its change notice on",
            {{0x1FC00000, assemble(R"(
               lui $8, 0xBF88
               li $9, 0xBF809060
               li $1, 0xFFFF
               sw $1, 0($9)
               li $1, 0x10
               sw $1, 0x61E0($8)
               sw $1, 0x61D0($8)
               li $1, 0x8000
               sw $1, 0x61C0($8)
               lui $16, 0xA000
             outer:
               lw $1, 0x6050($8)
               mfc0 $2, $9
             1: mfc0 $4, $9
               subu $5, $4, $2
               sltiu $5, $5, 3000
               beqz $5, 2f
               nop
               lw $6, 0x6050($8)
               b 1b
               nop
             2: li $1, 1
               sw $1, 0x1044($8)
               lw $1, 0x1040($8)
               lw $7, 0($16)
               addu $7, $7, $1
               b outer
               sw $7, 0($16)
             )")}},
            kStd1,
            kStd2,
            {{us(60), ns(37)}, {ms(20), us(997)}},
            2000,
            toggling};
  EXPECT_GE(lockstep(p), p.skips);
}

TEST(FastForwardBound, StepsUntilAComparisonChangesMatchStepping) {
  // Every relation, with k and the start at the edges where the comparison
  // changes (k itself, 0, 2^31) and a step up or down: the closed form
  // against stepping u one at a time, as far as kWalk steps.
  constexpr u64 kWalk = 70;
  const u32 ks[] = {0, 1, 5, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 1000};
  const m4k::CmpRel rels[] = {m4k::kUlt, m4k::kUgt, m4k::kSlt, m4k::kSgt, m4k::kEq};
  auto holds = [](m4k::CmpRel rel, u32 u, u32 k) {
    switch (rel) {
      case m4k::kUlt: return u < k;
      case m4k::kUgt: return u > k;
      case m4k::kSlt: return static_cast<i32>(u) < static_cast<i32>(k);
      case m4k::kSgt: return static_cast<i32>(u) > static_cast<i32>(k);
      default: return u == k;
    }
  };
  for (m4k::CmpRel rel : rels)
    for (u32 k : ks)
      for (u32 m : {1u, 0xFFFFFFFFu})
        for (u32 base : {k, 0u, 0x80000000u})
          for (u32 off = 0; off < 80; off += 3) {
            u32 u0 = base - 40 + off;
            u64 walked = ~u64{0};
            for (u64 d = 1; d <= kWalk; ++d)
              if (holds(rel, u0 + m * static_cast<u32>(d), k) != holds(rel, u0, k)) {
                walked = d;
                break;
              }
            u64 got = m4k::steps_until_change(rel, u0, k, m);
            if (walked != ~u64{0}) EXPECT_EQ(got, walked) << int(rel) << " k=" << k << " u0=" << u0 << " m=" << m;
            else EXPECT_GT(got, kWalk) << int(rel) << " k=" << k << " u0=" << u0 << " m=" << m;
            // A change further off: the comparison differs there and not
            // one step before.
            if (got != ~u64{0} && got > kWalk) {
              EXPECT_NE(holds(rel, u0 + m * static_cast<u32>(got), k), holds(rel, u0, k));
              EXPECT_EQ(holds(rel, u0 + m * static_cast<u32>(got - 1), k), holds(rel, u0, k));
            }
          }
}

TEST_F(FastForward, ShortDelaysMetAgainEndAsTheSlowPathDoes) {
  // Three short microsecond-style delays (immediate lengths of 70, 600 and
  // 230 ticks: uncached, 3 to 30 iterations) between port stores, entered
  // again with another start each pass, as a bit-banged bus's read slots
  // are; with Count wrapping round during the run, and with Timer1's
  // interrupt landing in the middle of the waits.
  const std::string body = R"(
    lui $t9, 0xBF88
    lui $s0, 0xA000
    li $s1, 60
  outer:
    sw $zero, 0x602C($t9)
    mfc0 $3, $9
  1: mfc0 $4, $9
    subu $1, $4, $3
    sltiu $1, $1, 70
    bnez $1, 1b
    nop
    sw $zero, 0x602C($t9)
    mfc0 $3, $9
  2: mfc0 $4, $9
    subu $1, $4, $3
    sltiu $1, $1, 600
    bnez $1, 2b
    nop
    sw $4, 0x10($s0)
    mfc0 $3, $9
  3: mfc0 $4, $9
    subu $1, $4, $3
    sltiu $1, $1, 230
    bnez $1, 3b
    nop
    sw $4, 0x14($s0)
    addiu $s1, $s1, -1
    bnez $s1, outer
    nop
  9: sw $zero, 0x602C($t9)
    b 9b
    nop
  )";
  std::vector<Phase> phases = {{us(60), ns(37)}, {us(3000), ns(100003)}};
  std::vector<Program> programs = {
      {"short delays", {{0x1FC00000, assemble(body)}}, kStd1, kStd2, phases, 1000},
      // 4096 ticks before the wrap: it comes in the coarse slices.
      {"short delays, Count wraps",
       {{0x1FC00000, assemble(std::string("li $t0, 0xFFFFF000\n mtc0 $t0, $9\n ehb\n") + body)}}, kStd1, kStd2,
       phases, 1000},
      {"short delays, interrupts",
       {{0x1FC00000, assemble(std::string(kTimer1Irq) + body)}, {0x1FC01280, assemble(kTimer1Handler)}}, kStd1,
       kStd2, phases, 500},
      // The length in a register, shorter each pass (2000 ticks down to 245):
      // a proof taken over from a longer wait must not run past this one.
      {"length shrinking",
       {{0x1FC00000, assemble(R"(
          lui $t9, 0xBF88
          lui $s0, 0xA000
          li $s1, 40
          li $s2, 2000
        outer:
          sw $zero, 0x602C($t9)
          mfc0 $3, $9
        1: mfc0 $4, $9
          subu $1, $4, $3
          sltu $1, $1, $s2
          bnez $1, 1b
          nop
          sw $4, 0x10($s0)
          addiu $s2, $s2, -45
          addiu $s1, $s1, -1
          bnez $s1, outer
          nop
        9: sw $zero, 0x602C($t9)
          b 9b
          nop
        )")}},
       kStd1, kStd2, phases, 1000},
  };
  for (const Program& p : programs) {
    u64 a = lockstep_with(p, true), b = lockstep_with(p, false);
    EXPECT_GE(a, p.skips) << p.name;
    EXPECT_GE(b, 1u) << p.name;
  }
}
