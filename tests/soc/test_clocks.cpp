#include <gtest/gtest.h>

#include "sim/soc/clocks.h"

using namespace vb;

TEST(Clocks, DerivedFromTheConfigurationWords) {
  struct Case {
    const char* label;
    u32 cfg1, cfg2;
    u64 sys, pb;
    Time sys_ps, pb_ps;
    size_t warnings;
  } cases[] = {
      // 4 MHz / 1 x 20 / 2 = 40 MHz, PB / 4
      {"standard", 0xFF7FEDFB, 0xFFF9FFD8, 40'000'000, 10'000'000, 25'000, 100'000, 0},
      // 4 MHz / 2 x 20 / 1 = 40 MHz with a 2 MHz PLL input (below 4-5 MHz)
      {"standard, divide-by-2 input", 0xFF7FEDFB, 0xFFF8FFD9, 40'000'000, 10'000'000, 25'000, 100'000, 1},
      {"clockbanner", 0xFF7FDDFB, 0xFFF8FFD8, 80'000'000, 40'000'000, 12'500, 25'000, 0},
      {"hostlink", 0xFF60CE5B, 0xFFF878D8, 80'000'000, 80'000'000, 12'500, 12'500, 0},
      // FRC / FRCDIV (reset: divide by 2), PB / 8
      {"erased", 0xFFFFFFFF, 0xFFFFFFFF, 4'000'000, 500'000, 250'000, 2'000'000, 0},
      {"FRC", 0xFFFFFFF8, 0xFFFFFFFF, 8'000'000, 1'000'000, 125'000, 1'000'000, 0},
      // FRC 8 MHz / 2 x 20 / 2 = 40 MHz, PB / 1
      {"FRC+PLL", 0xFFFFCFF9, 0xFFF9FFD9, 40'000'000, 40'000'000, 25'000, 25'000, 0},
      {"POSC", 0xFFFFCEFA, 0xFFFFFFFF, 4'000'000, 4'000'000, 250'000, 250'000, 0},
      {"FRC/16", 0xFFFFCFFE, 0xFFFFFFFF, 500'000, 500'000, 2'000'000, 2'000'000, 0},
      {"LPRC", 0xFFFFCFFD, 0xFFFFFFFF, 31'250, 31'250, 32'000'000, 32'000'000, 0},
      // 4 MHz x 24 = 96 MHz: above the rated maximum
      {"overclocked", 0xFF7FCEFB, 0xFFF8FFF8, 96'000'000, 96'000'000, 10'417, 10'417, 1},
  };
  for (const Case& c : cases) {
    ClockSetup s = derive_clocks(c.cfg1, c.cfg2, 4'000'000);
    EXPECT_EQ(s.sysclk_hz, c.sys) << c.label;
    EXPECT_EQ(s.pbclk_hz, c.pb) << c.label;
    EXPECT_EQ(s.clocks.sysclk_period, c.sys_ps) << c.label;
    EXPECT_EQ(s.clocks.pbclk_period, c.pb_ps) << c.label;
    EXPECT_EQ(s.warnings.size(), c.warnings) << c.label;
  }
}

TEST(Clocks, PllInputWarningNamesTheFrequency) {
  ClockSetup s = derive_clocks(0xFF7FEDFB, 0xFFF8FFD9, 4'000'000);
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_NE(s.warnings[0].find("2 MHz"), std::string::npos) << s.warnings[0];
  EXPECT_NE(s.warnings[0].find("4-5 MHz"), std::string::npos) << s.warnings[0];
  EXPECT_EQ(s.pll_input_hz, 2'000'000u);
  EXPECT_TRUE(s.pll);
}

TEST(Clocks, FollowsTheCrystal) {
  // The standard words are 10 x FXT and 2.5 x FXT.
  ClockSetup s = derive_clocks(0xFF7FEDFB, 0xFFF9FFD8, 5'000'000);
  EXPECT_EQ(s.sysclk_hz, 50'000'000u);
  EXPECT_EQ(s.pbclk_hz, 12'500'000u);
}

TEST(Clocks, FrcPostscalerCode) {
  EXPECT_EQ(derive_clocks(0xFFFFFFFF, 0xFFFFFFFF, 4'000'000, 0).sysclk_hz, 8'000'000u);
  EXPECT_EQ(derive_clocks(0xFFFFFFFF, 0xFFFFFFFF, 4'000'000, 7).sysclk_hz, 31'250u);
}

TEST(Clocks, RejectsSelectionsTheBoardCannotRun) {
  // POSC+PLL selected with POSCMOD = 11 (off)
  EXPECT_THROW(derive_clocks(0xFFFFFFFB, 0xFFF9FFD8, 4'000'000), UsageError);
  // secondary oscillator
  EXPECT_THROW(derive_clocks(0xFFFFFFFC, 0xFFFFFFFF, 4'000'000), UsageError);
}
