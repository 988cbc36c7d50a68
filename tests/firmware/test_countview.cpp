// glassdigits' digit logic on the host: the positions of the count, the
// letters of the leading position from 100000, against the glass's code
// table written out here.
#include <gtest/gtest.h>

#include "glassdigits/countview.h"

namespace {

// The glass's codes of 0..F (bit 7 d, 6 e, 5 g, 4 f, 3 extra, 2 c, 1 b, 0 a).
const uint8_t kSegCode[16] = {0xD7, 0x06, 0xE3, 0xA7, 0x36, 0xB5, 0xF5, 0x07,
                              0xF7, 0xB7, 0x77, 0xF4, 0xD1, 0xE6, 0xF1, 0x71};

TEST(GlassCountView, PositionsOfTheCount) {
  struct Case {
    uint32_t count;
    int digits[5];  // indices into the table for positions 1..5
  } cases[] = {
      {0, {0, 0, 0, 0, 0}},
      {7, {0, 0, 0, 0, 7}},
      {12345, {1, 2, 3, 4, 5}},
      {99999, {9, 9, 9, 9, 9}},
      {100000, {10, 0, 0, 0, 0}},  // A 0 0 0 0: the leading digit is count / 10000
      {100001, {10, 0, 0, 0, 1}},
      {109999, {10, 9, 9, 9, 9}},
      {110000, {11, 0, 0, 0, 0}},
      {159999, {15, 9, 9, 9, 9}},
  };
  for (const auto& c : cases) {
    uint8_t dpy[6] = {};
    Count_View(c.count, kSegCode, dpy);
    EXPECT_EQ(dpy[0], 0xD0) << c.count;
    for (int k = 0; k < 5; ++k) EXPECT_EQ(dpy[k + 1], kSegCode[c.digits[k]]) << c.count << " position " << k + 1;
  }
  EXPECT_EQ(GLASS_COUNT_WRAP, 160000u);
}

}  // namespace
