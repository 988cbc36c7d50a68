#include <gtest/gtest.h>

#include "sim/soc/timing.h"

using namespace vb;

namespace {
constexpr u32 kFlash = 0x1D000000;

// Cycles for `n` sequential instruction fetches starting at `addr`.
unsigned linear(AccessTiming& t, u32 addr, unsigned n, bool cacheable) {
  unsigned c = 0;
  for (unsigned i = 0; i < n; ++i) c += t.fetch(addr + 4 * i, cacheable);
  return c;
}
}  // namespace

TEST(AccessTiming, ResetStateFetchesEveryWordFromFlash) {
  // PFMWS = 7, prefetch off, uncached: no line buffer reuse, 8 cycles each.
  AccessTiming t;
  EXPECT_EQ(linear(t, kFlash, 64, false), 64u * 8);
  EXPECT_EQ(t.fetch(0x1FC00000, false), 8u);  // boot flash alike
  // Even a fetch in the same 128-bit line as the previous one.
  EXPECT_EQ(t.fetch(0x1FC00004, false), 8u);
}

TEST(AccessTiming, WaitStatesFollowPfmws) {
  AccessTiming t;
  for (u32 ws = 0; ws < 8; ++ws) {
    t.set_checon(ws);
    EXPECT_EQ(t.fetch(kFlash + 0x100, false), ws + 1) << ws;
    EXPECT_EQ(t.data(kFlash + 0x200, false, false), ws) << ws;
  }
}

TEST(AccessTiming, CacheableFetchesHitTheCacheAfterTheFirstPass) {
  AccessTiming t;
  t.set_checon(2);  // 2 wait states, no prefetch
  // First pass over 4 lines: one miss per line (3 cycles) + 3 hits.
  EXPECT_EQ(linear(t, kFlash, 16, true), 4u * (3 + 3));
  // Second pass: all hits.
  EXPECT_EQ(linear(t, kFlash, 16, true), 16u);
  // Uncached fetches of the same code do not use the cache.
  EXPECT_EQ(linear(t, kFlash, 4, false), 4u * 3);
}

TEST(AccessTiming, CacheHoldsSixteenLinesLeastRecentlyUsedOut) {
  AccessTiming t;
  t.set_checon(2);
  linear(t, kFlash, 4 * 17, true);  // 17 lines: line 0 is evicted
  EXPECT_EQ(t.fetch(kFlash + 16, true), 1u);  // line 1 still there
  EXPECT_EQ(t.fetch(kFlash, true), 3u);       // line 0 refetched
}

TEST(AccessTiming, PredictivePrefetchHidesWaitStatesForLinearCode) {
  struct Case {
    u32 checon;
    bool cacheable;
    unsigned expect;  // cycles for 64 fetches (16 lines) from cold
  } cases[] = {
      {0x32, true, 3 + 63},          // PFMWS=2, prefetch both: one miss, then 1/fetch
      {0x12, true, 3 + 63},          // prefetch cacheable only
      {0x22, false, 3 + 63},         // prefetch non-cacheable only, uncached code
      {0x12, false, 64 * 3},         // prefetch for cacheable only: uncached code gets none
      {0x22, true, 16 * (3 + 3)},    // prefetch for non-cacheable only: cached code misses per line
      // PFMWS=7: a line takes 8 cycles to read, 4 instructions take 4 to
      // run, so each line after the first costs 8 cycles in all.
      {0x37, true, 8 + 3 + 15 * 8},
  };
  for (const auto& c : cases) {
    AccessTiming t;
    t.set_checon(c.checon);
    EXPECT_EQ(linear(t, kFlash, 64, c.cacheable), c.expect) << std::hex << c.checon << " " << c.cacheable;
  }
}

TEST(AccessTiming, BranchAwayFromThePredictedLinePaysTheFullAccess) {
  AccessTiming t;
  t.set_checon(0x32);
  linear(t, kFlash, 4, true);
  EXPECT_EQ(t.fetch(kFlash + 0x400, true), 3u);
}

TEST(AccessTiming, RamWaitStateAndSfrAccessCost) {
  AccessTiming t;
  EXPECT_EQ(t.data(0x100, false, false), 1u);  // BMXWSDRM = 1 at reset
  EXPECT_EQ(t.data(0x100, false, true), 1u);
  EXPECT_EQ(t.fetch(0x100, false), 2u);
  t.set_ram_wait(false);
  EXPECT_EQ(t.data(0x100, false, false), 0u);
  EXPECT_EQ(t.fetch(0x100, false), 1u);
  t.set_pbdiv(4);
  EXPECT_EQ(t.data(0x1F886010, false, false), 4u);
  t.set_pbdiv(1);
  EXPECT_EQ(t.data(0x1F886010, false, true), 1u);
}

TEST(AccessTiming, FlashDataCachingPerDcsz) {
  AccessTiming t;
  t.set_checon(0x102);  // 1 data line, 2 wait states
  EXPECT_EQ(t.data(kFlash + 0x40, true, false), 2u);
  EXPECT_EQ(t.data(kFlash + 0x44, true, false), 0u);   // same line
  EXPECT_EQ(t.data(kFlash + 0x44, false, false), 2u);  // uncached: never
  t.set_checon(0x002);
  EXPECT_EQ(t.data(kFlash + 0x44, true, false), 2u);  // DCSZ=0: no data lines
}

TEST(AccessTiming, ResetRestoresTheResetState) {
  AccessTiming t;
  t.set_checon(0x32);
  t.set_ram_wait(false);
  t.reset();
  EXPECT_EQ(t.fetch(kFlash, true), 8u);
  EXPECT_EQ(t.fetch(kFlash + 4, false), 8u);
  EXPECT_EQ(t.data(0, false, false), 1u);
}
