// Small guest programs on the whole chip (the real CPU): timing of the reset
// state, interrupts end to end, watchdog and software resets, faults.
// Assembled with llvm-mc; skipped where it is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "sim/soc/chip.h"
#include "tests/support/guest.h"

using namespace vb;
using namespace vb::test;


class Guest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tools()) GTEST_SKIP() << "llvm-mc / llvm-objcopy not installed";
  }
};

TEST_F(Guest, ResetStateRunsEightCyclesPerInstructionFromFlash) {
  struct Case {
    u32 cfg1, cfg2;
    Time per_insn;
  } cases[] = {
      {kStd1, kStd2, ns(200)},             // 40 MHz: 8 x 25 ns
      {0xFF7FDDFB, 0xFFF8FFD8, ns(100)},   // 80 MHz
      {0xFFFFFFFF, 0xFFFFFFFF, us(2)},     // erased words: FRC/2 = 4 MHz
  };
  auto code = assemble(nops(1000) + "1: b 1b\nnop\n");
  for (const Case& c : cases) {
    ChipRig b;
    b.boot({{0x1FC00000, code}}, c.cfg1, c.cfg2);
    b.chip.run_until(c.per_insn * 100);
    EXPECT_EQ(b.chip.cpu().instructions(), 100u) << c.per_insn;
  }
}

TEST_F(Guest, CachedPrefetchedCodeRunsOneInstructionPerCycle) {
  // K0 = 3 (cacheable KSEG0), CHECON: PFMWS = 2, PREFEN = 11, then jump to
  // the KSEG0 alias of a long run of nops.
  auto code = assemble(
      "mfc0 $t0, $16\n ori $t0, $t0, 3\n mtc0 $t0, $16\n"
      "lui $t1, 0xBF88\n li $t2, 0x32\n sw $t2, 0x4000($t1)\n"
      "lui $t0, 0x9FC0\n ori $t0, $t0, 0x100\n jr $t0\n nop\n");
  auto body = assemble(nops(2400) + "1: b 1b\nnop\n");
  ChipRig b;
  b.boot({{0x1FC00000, code}, {0x1FC00100, body}});
  b.chip.run_until(us(20));
  u64 i1 = b.chip.cpu().instructions();
  b.chip.run_until(us(40));
  EXPECT_EQ(b.chip.cpu().instructions() - i1, 800u);  // 20 us at 40 MHz
}

TEST_F(Guest, Timer1InterruptReachesItsVector) {
  auto boot = assemble(R"(
    lui  $t0, 0xBF80
    li   $t1, 999
    sw   $t1, 0x620($t0)      # PR1: 1000 PBCLK = 100 us
    lui  $t2, 0xBF88
    li   $t1, 0x10
    sw   $t1, 0x10A0($t2)     # IPC1: T1IP = 4
    sw   $t1, 0x1068($t2)     # IEC0SET: T1IE
    li   $t1, 0x1000
    sw   $t1, 0x1008($t2)     # INTCONSET: MVEC
    lui  $t1, 0x9FC0
    ori  $t1, $t1, 0x1000
    mtc0 $t1, $15, 1          # EBase
    li   $t1, 0x20
    mtc0 $t1, $12, 1          # IntCtl.VS = 32 bytes
    lui  $t1, 0x0080
    mtc0 $t1, $13             # Cause.IV
    mtc0 $zero, $12           # Status: BEV = ERL = 0
    ehb
    li   $t1, 0x8000
    sw   $t1, 0x600($t0)      # T1CON: ON
    move $s0, $zero
    ei
  1: b 1b
    nop
  )");
  auto handler = assemble(R"(
    addiu $s0, $s0, 1
    lui   $k0, 0xBF88
    li    $k1, 0x10
    sw    $k1, 0x1034($k0)    # IFS0CLR: T1IF
    eret
  )");
  ChipRig b;
  b.boot({{0x1FC00000, boot}, {0x1FC01280, handler}});  // EBase + 0x200 + 4 x 32
  b.chip.run_until(us(1050));
  EXPECT_EQ(b.chip.cpu().gpr(16), 10u);
  EXPECT_TRUE(b.of("fault").empty());
}

TEST_F(Guest, WatchdogResetsTheChipUnlessCleared) {
  u32 cfg1 = 0xFF60CE5B | (1u << 23);  // FWDTEN = 1, WDTPS = 0: 1 ms
  u32 cfg2 = 0xFFF878D8;               // 80 MHz
  {
    ChipRig b;
    b.boot({{0x1FC00000, assemble("1: b 1b\nnop\n")}}, cfg1, cfg2);
    b.chip.run_until(us(2500));
    auto resets = b.of("reset");
    ASSERT_EQ(resets.size(), 3u);
    EXPECT_EQ(resets[0]->get("cause"), "power-on");
    EXPECT_EQ(resets[1]->get("cause"), "watchdog");
    EXPECT_EQ(resets[1]->t(), ms(1));
    EXPECT_EQ(resets[2]->t(), ms(2));
    SfrBus::Ref rcon;
    ASSERT_TRUE(b.chip.sfr().find("RCON", rcon));
    EXPECT_EQ(rcon.block->value(rcon.reg) & 0x13, 0x13u);  // WDTO, with POR/BOR from power-on
  }
  {
    ChipRig b;
    b.boot({{0x1FC00000, assemble("lui $t0, 0xBF80\n li $t1, 1\n1: sw $t1, 8($t0)\n b 1b\n nop\n")}}, cfg1, cfg2);
    b.chip.run_until(ms(5));
    EXPECT_EQ(b.of("reset").size(), 1u);
  }
}

TEST_F(Guest, SoftwareResetThroughSyskeyAndRswrst) {
  auto code = assemble(R"(
    lui  $t0, 0xBF81
    lui  $t1, 0xAA99
    ori  $t1, $t1, 0x6655
    sw   $t1, -0x0DD0($t0)   # SYSKEY (0xBF80F230)
    lui  $t1, 0x5566
    ori  $t1, $t1, 0x99AA
    sw   $t1, -0x0DD0($t0)
    li   $t1, 1
    sw   $t1, -0x09E8($t0)   # RSWRSTSET (0xBF80F618)
    lw   $t2, -0x09F0($t0)   # RSWRST: the read starts the reset
  1: b 1b
    nop
  )");
  ChipRig b;
  b.boot({{0x1FC00000, code}});
  b.chip.run_until(us(10));
  auto resets = b.of("reset");
  ASSERT_GE(resets.size(), 2u);
  EXPECT_EQ(resets[1]->get("cause"), "software");
  SfrBus::Ref rcon;
  ASSERT_TRUE(b.chip.sfr().find("RCON", rcon));
  EXPECT_TRUE(rcon.block->value(rcon.reg) & (1u << 6));
}

TEST_F(Guest, GuestFaultsAreReportedAsEvents) {
  struct Case {
    const char* code;
    const char* exc;
    unsigned exccode;
    u32 badvaddr;
  } cases[] = {
      {"lui $t0, 0xA000\n lw $t1, 1($t0)\n", "AdEL", 4, 0xA0000001},
      {"lui $t0, 0xBD00\n sw $zero, 0($t0)\n", "DBE", 7, 0},   // flash is not writable by stores
      {"lui $t0, 0xA100\n lw $t1, 0($t0)\n", "DBE", 7, 0},     // nothing mapped there
  };
  for (const Case& c : cases) {
    ChipRig b;
    b.boot({{0x1FC00000, assemble(std::string(c.code) + "1: b 1b\n nop\n")}});
    b.chip.run_until(us(10));
    auto faults = b.of("fault");
    ASSERT_FALSE(faults.empty()) << c.exc;
    EXPECT_EQ(faults[0]->get("exc"), c.exc);
    EXPECT_EQ(faults[0]->get("code"), std::to_string(c.exccode));
    EXPECT_EQ(faults[0]->get("epc"), std::to_string(0xBFC00004u));
    if (c.badvaddr) {
      EXPECT_EQ(faults[0]->get("badvaddr"), std::to_string(c.badvaddr));
    }
  }
}

TEST_F(Guest, StrictAccessErrorNamesTheAddressAndPc) {
  // The PC named is the faulting instruction's, in the segment it was
  // fetched through, also in a delay slot after a jump between KSEG1 and
  // KSEG0 (where the next PC is in the other segment).
  struct Case {
    const char* what;
    const char* boot;  // at 0xBFC00000
    const char* body;  // at 0x1FC00100
    const char* pc;
  } cases[] = {
      {"plain", "lui $t0, 0xBF88\n lw $t1, 0x4010($t0)\n 1: b 1b\n nop\n", "nop\n", "0xBFC00004"},
      {"delay slot, KSEG1 to KSEG0",
       "lui $t0, 0xBF88\n lui $t2, 0x9FC0\n ori $t2, $t2, 0x100\n jr $t2\n lw $t1, 0x4010($t0)\n",
       "1: b 1b\n nop\n", "0xBFC00010"},
      {"delay slot, KSEG0 to KSEG1",
       "lui $t0, 0xBF88\n lui $t2, 0x9FC0\n ori $t2, $t2, 0x100\n jr $t2\n nop\n",
       "lui $t2, 0xBFC0\n ori $t2, $t2, 0x200\n jr $t2\n sw $t1, 0x4010($t0)\n", "0x9FC0010C"},
  };
  for (const Case& c : cases) {
    ChipRig b;
    b.boot({{0x1FC00000, assemble(c.boot)}, {0x1FC00100, assemble(c.body)}});
    try {
      b.chip.run_until(us(10));
      ADD_FAILURE() << c.what << ": no error";
    } catch (const SimError& e) {
      std::string m = e.what();
      EXPECT_NE(m.find("0xBF884010"), std::string::npos) << c.what << ": " << m;
      EXPECT_NE(m.find(std::string("at pc ") + c.pc), std::string::npos) << c.what << ": " << m;
    }
  }
}

TEST_F(Guest, WaitStateChangesTakeEffectAtTheNextAccess) {
  // Code already running from flash, or data already read from RAM, at the
  // reset wait states; then CHECON, BMXCON or PBDIV changes them. Counted over
  // 30 us = 1200 SYSCLK at 40 MHz, well after the change.
  struct Case {
    const char* what;
    std::string code;
    u64 expect;
  } cases[] = {
      // PFMWS 7 -> 2 (no prefetch): every uncached fetch 8 -> 3 cycles.
      {"CHECON", "lui $t1, 0xBF88\n li $t2, 2\n sw $t2, 0x4000($t1)\n" + nops(2000), 1200 / 3},
      // BMXWSDRM 1 -> 0: a RAM load 8 + 1 -> 8 cycles.
      {"BMXCON",
       "lui $t4, 0xA000\n lw $t3, 0($t4)\n lui $t1, 0xBF88\n li $t2, 0x40\n sw $t2, 0x2004($t1)\n" + [] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += "lw $t3, 0($t4)\n";
         return s;
       }(),
       1200 / 8},
      // PBDIV /4 -> /8 (after the unlock): an SFR store 8 + 4 -> 8 + 8
      // cycles, also for the registers the CPU has seen before the change
      // (stores alternating between two of them).
      {"OSCCON.PBDIV",
       "lui $t1, 0xBF81\n li $t3, 0xAA996655\n sw $t3, -0xDD0($t1)\n li $t3, 0x556699AA\n sw $t3, -0xDD0($t1)\n"
       "lui $t5, 0xBF88\n li $t6, 1\n sw $t6, 0x6028($t5)\n sw $t6, 0x6024($t5)\n"
       "lui $t2, 0x18\n sw $t2, -0xFF8($t1)\n" + [] {
         std::string s;
         for (int i = 0; i < 1000; ++i) s += "sw $t6, 0x6028($t5)\nsw $t6, 0x6024($t5)\n";
         return s;
       }(),
       1200 / 16},
  };
  for (const Case& c : cases) {
    ChipRig b;
    b.boot({{0x1FC00000, assemble(c.code + "1: b 1b\nnop\n")}});
    b.chip.run_until(us(20));
    u64 i1 = b.chip.cpu().instructions();
    b.chip.run_until(us(50));
    EXPECT_EQ(b.chip.cpu().instructions() - i1, c.expect) << c.what;
  }
}

// A stop requested between runs ends the next run_until before any
// instruction (and only that one); a stop from an event during a run ends it
// with the rest of the slice not run.
TEST_F(Guest, StopBetweenRunsEndsTheNextRun) {
  auto code = assemble(nops(1000) + "1: b 1b\nnop\n");
  ChipRig b;
  b.boot({{0x1FC00000, code}}, kStd1, kStd2);
  b.chip.stop();
  b.chip.run_until(ns(200) * 10);
  EXPECT_EQ(b.chip.cpu().instructions(), 0u);
  EXPECT_EQ(b.sched.now(), 0);
  b.chip.run_until(ns(200) * 10);
  EXPECT_EQ(b.chip.cpu().instructions(), 10u);
  b.sched.at(ns(200) * 15, [&] { b.chip.stop(); });
  b.chip.run_until(ns(200) * 40);
  EXPECT_EQ(b.chip.cpu().instructions(), 15u);
  EXPECT_EQ(b.sched.now(), ns(200) * 15);
  b.chip.run_until(ns(200) * 40);
  EXPECT_EQ(b.chip.cpu().instructions(), 40u);
}

// The counting delay loop with its watchdog clear (as board/delay.cpp
// compiles) runs fast-forwarded; with a breakpoint set (never reached) every
// instruction takes the slow path. Both must give the same events (the
// watchdog resets 1 ms after the last clear), counts and memory.
TEST_F(Guest, DelayLoopFastForwardIsExact) {
  auto code = assemble(R"(
    lui $sp, 0xA000
    ori $sp, $sp, 0x1000
    lui $1, 0xBF80
    ori $2, $1, 8
    addiu $3, $zero, 1
    addiu $4, $zero, 7
  outer:
    nop
    sw $zero, 4($sp)
    lw $1, 4($sp)
    sltiu $1, $1, 255
    beqz $1, inner_done
    nop
  inner:
    nop
    sw $3, 0($2)
    lw $1, 4($sp)
    addiu $1, $1, 1
    sw $1, 4($sp)
    lw $1, 4($sp)
    sltiu $1, $1, 255
    bnez $1, inner
    nop
  inner_done:
    addiu $4, $4, -1
    bnez $4, outer
    nop
  1: b 1b
    nop
  )");
  u32 cfg1 = 0xFF60CE5B | (1u << 23);  // FWDTEN = 1, WDTPS = 0: 1 ms
  u32 cfg2 = 0xFFF878D8;               // 80 MHz
  struct Result {
    std::vector<std::string> events;
    u64 insns, cycles;
    u32 counter;
  };
  auto run = [&](bool slow) {
    ChipRig b;
    b.boot({{0x1FC00000, code}}, cfg1, cfg2);
    if (slow) b.chip.cpu().add_breakpoint(0x9D07FFF0, true);
    b.chip.run_until(us(6000));
    Result r{{}, b.chip.cpu().instructions(), b.chip.cpu().cycles(), 0};
    for (const Event& e : b.log) r.events.push_back(e.json());
    EXPECT_TRUE(b.chip.peek(0xA0001004, 4, r.counter));
    return r;
  };
  Result fast = run(false), slow = run(true);
  EXPECT_EQ(fast.events, slow.events);
  EXPECT_EQ(fast.insns, slow.insns);
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(fast.counter, slow.counter);
  // Several watchdog resets, each 1 ms after the loop's last clear.
  size_t resets = 0;
  for (const std::string& e : fast.events) resets += e.find("\"watchdog\"") != std::string::npos;
  EXPECT_GE(resets, 2u);
  EXPECT_GT(fast.insns, 7u * 255 * 9);
}

TEST(ChipModel, ClocksAndConfigWordsFromTheImage) {
  struct Case {
    u32 cfg1, cfg2;
    u64 sys, pb;
  } cases[] = {{kStd1, kStd2, 40'000'000, 10'000'000},
               {0xFF7FDDFB, 0xFFF8FFD8, 80'000'000, 40'000'000},
               {0xFF60CE5B, 0xFFF878D8, 80'000'000, 80'000'000}};
  for (const Case& c : cases) {
    ChipRig b;
    b.boot({{0x1FC00000, {0, 0, 0, 0}}}, c.cfg1, c.cfg2);
    EXPECT_EQ(b.chip.clocks().sysclk_hz(), c.sys);
    EXPECT_EQ(b.chip.clocks().pbclk_hz(), c.pb);
    EXPECT_EQ(b.chip.config_word(1), c.cfg1);
    EXPECT_EQ(b.chip.config_word(2), c.cfg2);
    EXPECT_EQ(b.chip.config_word(3), 0xFFFFFFFFu);
    EXPECT_TRUE(b.of("warning").empty());
  }
}

TEST(ChipModel, PllInputOutOfRangeIsAWarningEvent) {
  ChipRig b;
  b.boot({{0x1FC00000, {0, 0, 0, 0}}}, kStd1, 0xFFF8FFD9);  // 4 MHz / 2 into the PLL
  auto w = b.of("warning");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0]->get("message").find("PLL input 2 MHz"), std::string::npos);
  EXPECT_EQ(b.chip.clocks().sysclk_hz(), 40'000'000u);
}

TEST(ChipModel, ABadImageLeavesTheLoadedOneInPlace) {
  ChipRig b;
  b.boot({{0x1D000000, {1, 2, 3, 4}}});
  std::string bad = ":020000041D00DD\n:0400000005060708D6\n";  // no end record
  EXPECT_THROW(b.chip.load_image_data("bad.hex", std::vector<u8>(bad.begin(), bad.end())), UsageError);
  u32 v;
  ASSERT_TRUE(b.chip.peek(0x9D000000, 4, v));
  EXPECT_EQ(v, 0x04030201u);
  EXPECT_EQ(b.chip.config_word(1), kStd1);
  EXPECT_THROW(b.chip.load_image("/nonexistent/x.hex"), UsageError);
}

TEST(ChipModel, NetsAndMemoryMap) {
  ChipRig b;
  b.boot({{0x1D000000, {0xAA}}});
  EXPECT_TRUE(b.chip.has_net("RB4"));
  EXPECT_FALSE(b.chip.has_net("RC0"));
  EXPECT_THROW(b.chip.net("RH1"), SimError);
  u32 v;
  EXPECT_TRUE(b.chip.peek(0xBD000000, 1, v));
  EXPECT_EQ(v, 0xAAu);
  EXPECT_TRUE(b.chip.peek(0x1D07FFFC, 4, v));
  EXPECT_FALSE(b.chip.peek(0x1D080000, 4, v));
  EXPECT_TRUE(b.chip.peek(0x8001FFFC, 4, v));
  EXPECT_FALSE(b.chip.peek(0x80020000, 4, v));
  EXPECT_TRUE(b.chip.peek(0x9FC02FFC, 4, v));
  EXPECT_EQ(v, 0x7FFFFFF7u);
  EXPECT_FALSE(b.chip.peek(0xBFC03000, 4, v));
  // JTAG owns RA0/RA1/RA4/RA5 after reset: the port does not drive them.
  SfrBus& bus = b.chip.sfr();
  bus.store(0x1F886000, 4, 0);           // TRISA = 0
  bus.store(0x1F886020, 4, 0);           // LATA = 0
  EXPECT_TRUE(b.chip.net("RA0").level());   // not driven: floats high
  EXPECT_FALSE(b.chip.net("RA2").level());
  bus.store(0x1F80F204, 4, 0x8);         // DDPCONCLR: JTAGEN
  EXPECT_FALSE(b.chip.net("RA0").level());
}
