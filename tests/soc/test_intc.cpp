#include <gtest/gtest.h>

#include "sim/soc/intc.h"

using namespace vb;

namespace {

constexpr u32 INTCON = 0x1F881000, INTSTAT = 0x1F881010, IPTMR = 0x1F881020;
constexpr u32 IFS0 = 0x1F881030, IFS1 = 0x1F881040, IEC0 = 0x1F881060, IEC1 = 0x1F881070;
constexpr u32 IPC(unsigned n) { return 0x1F881090 + 0x10 * n; }
constexpr u32 CLR = 4, SET = 8, INV = 12;

struct Request {
  unsigned ripl, vec, ss;
  bool operator==(const Request&) const = default;
};

struct Intc : ::testing::Test {
  InterruptController ic;
  SfrBus bus;
  std::vector<Request> sent;
  void SetUp() override {
    bus.add(ic);
    ic.set_deliver([this](unsigned r, unsigned v, unsigned s) { sent.push_back({r, v, s}); });
    ic.reset();
    sent.clear();
  }
  // Sets IP/IS of vector v.
  void prio(unsigned v, unsigned ip, unsigned is) {
    u32 shift = 8 * (v % 4);
    bus.store(IPC(v / 4) + CLR, 4, 0x1Fu << shift);
    bus.store(IPC(v / 4) + SET, 4, ((ip << 2) | is) << shift);
  }
  void enable(unsigned irq) { bus.store((irq < 32 ? IEC0 : IEC1) + SET, 4, 1u << (irq % 32)); }
  Request last() const { return sent.empty() ? Request{99, 99, 99} : sent.back(); }
};

}  // namespace

TEST_F(Intc, AliasesOnFlagsEnablesAndPriorities) {
  bus.store(IFS0, 4, 0x00000011);
  bus.store(IFS0 + SET, 4, 0x00000100);
  bus.store(IFS0 + CLR, 4, 0x00000001);
  bus.store(IFS0 + INV, 4, 0x00000110);
  EXPECT_EQ(bus.load(IFS0, 4), 0x00000000u);
  bus.store(IEC1 + SET, 4, 0x02000000);
  EXPECT_EQ(bus.load(IEC1, 4), 0x02000000u);
  bus.store(IPC(1), 4, 0xFFFFFFFF);
  EXPECT_EQ(bus.load(IPC(1), 4), 0x1F1F1F1Fu);  // bits 7:5 of each slot are unimplemented
  bus.store(0x1F881050, 4, 0xFFFFFFFF);            // IFS2: only IRQs 64..75 exist
  EXPECT_EQ(bus.load(0x1F881050, 4), 0x00000FFFu);
  bus.store(IPTMR, 4, 0x12345678);  // storage only
  EXPECT_EQ(bus.load(IPTMR, 4), 0x12345678u);
  bus.store(INTCON, 4, 0xFFFFFFFF);
  EXPECT_EQ(bus.load(INTCON, 4), 0x0001571Fu);  // INT4EP..0, TPC, MVEC, FRZ, SS0
}

TEST_F(Intc, IrqToVectorTable) {
  struct {
    unsigned irq;
    int vec;
  } cases[] = {{0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {26, 24}, {27, 24}, {28, 24},
               {32, 26}, {33, 27}, {37, 31}, {38, 31}, {39, 31}, {43, 33}, {44, 33}, {45, 33},
               {57, 45}, {23, 23}, {24, 23}, {25, 23}, {60, 48}, {75, 51}, {76, -1}};
  for (auto& c : cases) EXPECT_EQ(irq_vector(c.irq), c.vec) << c.irq;
}

TEST_F(Intc, FlagWithoutEnableOrPriorityRequestsNothing) {
  ic.raise(4);
  EXPECT_TRUE(ic.flag(4));
  EXPECT_EQ(ic.ripl(), 0u);
  enable(4);
  EXPECT_EQ(ic.ripl(), 0u);  // priority 0 = disabled
  bus.store(INTCON + SET, 4, 1u << 12);
  prio(4, 4, 0);
  EXPECT_EQ(last(), (Request{4, 4, 0}));
  EXPECT_EQ(bus.load(INTSTAT, 4), (4u << 8) | 4u);
  bus.store(IFS0 + CLR, 4, 1u << 4);
  EXPECT_EQ(last(), (Request{0, 0, 0}));
  EXPECT_EQ(bus.load(INTSTAT, 4), 0u);
}

TEST_F(Intc, SelectionByPriorityThenSubPriorityThenVectorNumber) {
  bus.store(INTCON + SET, 4, 1u << 12);
  struct Src {
    unsigned irq, vec, ip, is;
  };
  struct Case {
    const char* label;
    std::vector<Src> srcs;
    unsigned want_vec, want_ripl;
  } cases[] = {
      {"priority wins", {{4, 4, 3, 3}, {27, 24, 5, 0}}, 24, 5},
      {"sub-priority breaks a tie", {{4, 4, 4, 0}, {27, 24, 4, 1}}, 24, 4},
      {"then the lower vector", {{32, 26, 4, 1}, {27, 24, 4, 1}}, 24, 4},
      {"lower vector even with a higher IRQ", {{61, 5, 2, 0}, {8, 8, 2, 0}}, 5, 2},
      {"two flags of a shared vector", {{27, 24, 6, 1}, {28, 24, 6, 1}, {4, 4, 6, 1}}, 4, 6},
  };
  for (const Case& c : cases) {
    ic.reset();
    bus.store(INTCON + SET, 4, 1u << 12);
    for (const Src& s : c.srcs) {
      prio(s.vec, s.ip, s.is);
      bus.store((s.irq < 32 ? IEC0 : s.irq < 64 ? IEC1 : 0x1F881080) + SET, 4, 1u << (s.irq % 32));
      ic.raise(s.irq);
    }
    EXPECT_EQ(ic.vector(), c.want_vec) << c.label;
    EXPECT_EQ(ic.ripl(), c.want_ripl) << c.label;
    EXPECT_EQ(bus.load(INTSTAT, 4), (c.want_ripl << 8) | c.want_vec) << c.label;
  }
}

TEST_F(Intc, SingleVectorModeDeliversVectorZeroWithSs0) {
  prio(24, 4, 1);
  enable(27);
  ic.raise(27);
  EXPECT_EQ(last(), (Request{4, 0, 0}));  // MVEC = 0 after reset
  EXPECT_EQ(bus.load(INTSTAT, 4), (4u << 8) | 24u);
  bus.store(INTCON + SET, 4, 1u << 16);  // SS0
  EXPECT_EQ(last(), (Request{4, 0, 1}));
  bus.store(INTCON + SET, 4, 1u << 12);  // multi-vector: the real vector
  EXPECT_EQ(last(), (Request{4, 24, 0}));
}

TEST_F(Intc, ShadowSetForTheFsrsselLevel) {
  ic.set_fsrssel(4);
  bus.store(INTCON + SET, 4, 1u << 12);
  prio(4, 4, 0);
  enable(4);
  ic.raise(4);
  EXPECT_EQ(last(), (Request{4, 4, 1}));
  prio(4, 3, 0);
  EXPECT_EQ(last(), (Request{3, 4, 0}));
}

TEST_F(Intc, DeliversOnlyWhenTheOutcomeChanges) {
  bus.store(INTCON + SET, 4, 1u << 12);
  prio(4, 4, 0);
  enable(4);
  ic.raise(4);
  size_t n = sent.size();
  ic.raise(4);
  bus.store(IEC0 + SET, 4, 1u << 4);
  ic.raise(9);  // IC2: not enabled
  EXPECT_EQ(sent.size(), n);
}

TEST_F(Intc, LevelSourceReassertsItsFlagWhileActive) {
  bus.store(INTCON + SET, 4, 1u << 12);
  prio(24, 4, 1);
  enable(28);
  ic.set_level(28, true);
  EXPECT_TRUE(ic.flag(28));
  EXPECT_EQ(last(), (Request{4, 24, 0}));
  bus.store(IFS0 + CLR, 4, 1u << 28);
  EXPECT_TRUE(ic.flag(28));  // still active: set again at once
  EXPECT_EQ(last(), (Request{4, 24, 0}));
  ic.set_level(28, false);
  EXPECT_TRUE(ic.flag(28));  // the flag stays until software clears it
  bus.store(IFS0 + CLR, 4, 1u << 28);
  EXPECT_FALSE(ic.flag(28));
  EXPECT_EQ(last(), (Request{0, 0, 0}));
}

TEST_F(Intc, SoftwareCanSetAnyFlag) {
  bus.store(INTCON + SET, 4, 1u << 12);
  prio(26, 4, 1);
  enable(32);
  bus.store(IFS1 + SET, 4, 1u);
  EXPECT_EQ(last(), (Request{4, 26, 0}));
}

TEST_F(Intc, IntstatIsReadOnlyAndHasNoAliases) {
  ic.raise(4);
  bus.store(INTSTAT, 4, 0xFFFFFFFF);
  EXPECT_EQ(bus.load(INTSTAT, 4), 0u);
  EXPECT_THROW(bus.store(INTSTAT + SET, 4, 1), SimError);
}
