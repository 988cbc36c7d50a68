// glassdigits on the board, watched from inside the chip: at every change of
// the HT1621 lines (RD9 CS, RD10 WR, RD11 DATA) the port D latch holds its
// reset value in every other bit, so the driver's single-bit writes never
// touch a neighbour.
#include <gtest/gtest.h>

#include "sim/board/brindlemark.h"

using namespace vb;

TEST(GlassdigitsImage, LatdBitsOutsideTheHt1621LinesNeverChange) {
  Board board(Board::Options{});
  board.set("glass.ram=0");
  board.load_image(GLASSDIGITS_ELF);
  board.start();
  SfrBus::Ref latd{};
  ASSERT_TRUE(board.chip().sfr().find("LATD", latd));
  const u32 initial = latd.block->value(latd.reg);
  constexpr u32 kLines = 0x0E00;  // RD9..RD11
  long changes = 0, bad = 0;
  u32 first_bad = 0;
  for (const char* pin : {"RD9", "RD10", "RD11"})
    board.net(pin).watch([&](bool) {
      ++changes;
      u32 v = latd.block->value(latd.reg);
      if ((v ^ initial) & ~kLines) {
        if (!bad) first_bad = v;
        ++bad;
      }
    });
  board.run_until(ms(170));  // set-up, the dashes and two passes
  EXPECT_EQ(bad, 0) << std::hex << "LATD 0x" << first_bad << ", was 0x" << initial;
  // 3 command frames of 12 clocks and 3 write frames of 57: WR alone changes
  // twice per clock.
  EXPECT_GT(changes, 2 * (3 * 12 + 3 * 57));
  EXPECT_EQ(latd.block->value(latd.reg) & ~kLines, initial & ~kLines);
}
