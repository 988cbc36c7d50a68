// voltprobe on the board, seen from inside the chip: the ADC1 registers as
// the set-up leaves them, and the LED pass leaving LATE bits 8..15 alone.
#include <gtest/gtest.h>

#include "sim/board/brindlemark.h"

using namespace vb;

namespace {

struct VoltprobeRun {
  Board board{Board::Options{}};
  explicit VoltprobeRun(const char* volts) {
    board.set(std::string("pot.volts=") + volts);
    board.load_image(VOLTPROBE_ELF);
    board.start();
  }
  u32 reg(const char* name) {
    SfrBus::Ref r{};
    EXPECT_TRUE(board.chip().sfr().find(name, r)) << name;
    return r.block->value(r.reg);
  }
  void poke(const char* name, u32 v) {
    SfrBus::Ref r{};
    ASSERT_TRUE(board.chip().sfr().find(name, r)) << name;
    r.block->value(r.reg) = v;
  }
};

TEST(VoltprobeImage, Adc1EndsAsSetUp) {
  VoltprobeRun run("1.0");
  run.board.run_until(ms(100));  // set-up done, in the blink
  // SAMP (bit 1) is set by the converter itself: automatic sampling.
  EXPECT_EQ(run.reg("AD1CON1"), 0x8004u | 0x2u);
  EXPECT_EQ(run.reg("AD1CON2"), 0u);
  EXPECT_EQ(run.reg("AD1CON3"), 0x9F1Fu);
  EXPECT_EQ(run.reg("AD1CHS"), 14u << 16);
  EXPECT_EQ(run.reg("AD1CSSL"), 0u);
  EXPECT_EQ(run.reg("AD1PCFG"), 0xFFFFu & ~(1u << 14));
}

TEST(VoltprobeImage, LedPassKeepsLateBitsEightToFifteen) {
  VoltprobeRun run("1.0");  // code 310: LEDs 77
  run.board.run_until(ms(1500));  // after the first pass
  ASSERT_EQ(run.reg("LATE") & 0xFF, 310u >> 2);
  run.poke("LATE", run.reg("LATE") | 0x300);  // RE8, RE9: the package's other port E pins
  run.board.set("pot.volts=3.0");             // code 930: LEDs 232
  run.board.run_until(ms(2100));              // after the second pass
  EXPECT_EQ(run.reg("LATE"), 0x300u | (930u >> 2));
}

}  // namespace
