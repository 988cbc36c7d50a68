// The receive sampler shared by UART1 and the terminal: reading a whole
// frame in one pass must give what reading it bit by bit gives.
#include <gtest/gtest.h>

#include <vector>

#include "sim/bus/uart_sampler.h"

using namespace vb;

namespace {

constexpr Time kTick = 1000;

// A frame sent at `bit` per bit (the sampler's own bit is 16 or 4 ticks),
// starting at 0: start bit, the data bits LSB first, a stop bit.
void send(UartSampler& s, unsigned data, unsigned nbits, Time bit, unsigned per_bit) {
  s.start(0, 0, kTick, per_bit);
  bool level = false;
  for (unsigned i = 0; i <= nbits; ++i) {
    bool b = i < nbits ? (data >> i) & 1 : true;
    if (b != level) s.edge((i + 1) * bit, b);
    level = b;
  }
}

}  // namespace

TEST(UartSampler, WholeFrameMatchesBitByBit) {
  struct Case {
    unsigned data, nbits;
    Time bit;  // the sender's bit time
    unsigned per_bit;
    u32 want;  // frame bits 0..nbits+1 as the receiver reads them
  };
  const Case cases[] = {
      {0x55, 8, 16 * kTick, 16, 0x55u << 1 | 1u << 9},
      {0xA3, 8, 16 * kTick, 16, 0xA3u << 1 | 1u << 9},
      {0x1FF, 9, 16 * kTick, 16, 0x1FFu << 1 | 1u << 10},
      {0x00, 8, 4 * kTick, 4, 1u << 9},
      {0xC5, 8, 4 * kTick, 4, 0xC5u << 1 | 1u << 9},
      // The sender 6% fast: the receiver's last data bit falls in the
      // sender's stop bit.
      {0x0F, 8, 15 * kTick, 16, 0x8Fu << 1 | 1u << 9},
      // 6% slow: the stop-bit samples fall in the last data bit (a 0).
      {0x7F, 8, 17 * kTick, 16, 0x7Fu << 1},
  };
  for (const Case& c : cases) {
    UartSampler s;
    send(s, c.data, c.nbits, c.bit, c.per_bit);
    unsigned n = c.nbits + 2;
    u32 one_by_one = 0;
    for (unsigned i = 0; i < n; ++i) one_by_one |= u32(s.bit(i)) << i;
    EXPECT_EQ(s.bits(n), one_by_one) << "data " << c.data;
    EXPECT_EQ(s.bits(n), c.want) << "data " << c.data;
  }
}

// Glitches next to and on the sample points: the majority of three with 16
// ticks per bit, the one sample with 4; edges exactly at a sample count.
TEST(UartSampler, GlitchesAroundTheSamplesMatchBitByBit) {
  u32 x = 99;
  auto rnd = [&] {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
  };
  for (unsigned per_bit : {16u, 4u}) {
    for (int round = 0; round < 400; ++round) {
      UartSampler s;
      s.start(0, 0, kTick, per_bit);
      // Edges near the sample ticks of the first 12 bits, some exactly on one.
      Time t = 0;
      bool level = false;
      for (int e = 0; e < 30; ++e) {
        t += kTick / 2 + rnd() % (3 * kTick);
        if (rnd() % 4 == 0) t = (t / kTick) * kTick;  // on a tick
        level = !level;
        s.edge(t, level);
      }
      u32 one_by_one = 0;
      for (unsigned i = 0; i < 13; ++i) one_by_one |= u32(s.bit(i)) << i;
      ASSERT_EQ(s.bits(13), one_by_one) << "per_bit " << per_bit << " round " << round;
    }
  }
}
