// SPI2 through its registers, against the reference manual's behaviour, with
// a target on the other end of the bus (the SPI target engine).
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "sim/bus/spi.h"
#include "sim/soc/chipmap.h"
#include "sim/soc/spi2.h"
#include "tests/support/rig.h"

using namespace vb;
using namespace vb::test;

namespace {

constexpr u32 BASE = 0x1F805A00, CON = BASE, STAT = BASE + 0x10, BUF = BASE + 0x20, BRG = BASE + 0x30;
constexpr u32 CLR = 4, SET = 8;

// Replies with the queued bytes (0xFF when none) and keeps what it got.
struct Target : SpiTarget {
  std::deque<u8> replies;
  std::vector<u8> got;
  u8 spi_tx() override { return replies.empty() ? 0xFF : replies.front(); }
  void spi_rx(u8 b) override {
    got.push_back(b);
    if (!replies.empty()) replies.pop_front();
  }
};

struct Bus {
  PeripheralRig rig;
  Spi2& spi = rig.add<Spi2>();
  Target target;
  std::unique_ptr<SpiTargetPort> port;
  std::vector<std::pair<Time, bool>> sck;

  explicit Bus(SpiMode mode = {}) {
    rig.set("CS", true);
    port = std::make_unique<SpiTargetPort>(target, rig.net("RG6"), rig.net("RG8"), rig.net("RG7"), rig.net("CS"),
                                           "target", SpiTargetPort::Options{mode, false});
    rig.net("RG6").watch([this](bool l) { sck.emplace_back(rig.sched.now(), l); });
  }
  // Master, 8 bits, the given mode bits, then ON last (as SPI_Init does).
  void init(u32 con_bits, u32 brg = 0) {
    rig.store(BRG, brg);
    rig.store(CON, Spi2::MSTEN | con_bits);
    rig.store(CON + SET, Spi2::ON);
    rig.set("CS", false);  // the target is selected once the clock idles
  }
  bool flag(unsigned irq) const { return rig.irq.flag[irq]; }
  u32 stat() { return rig.load(STAT); }
};

}  // namespace

// The question the SD card routine turns on: in standard buffer mode the
// transmit flag rises when the word moves into the shift register (the
// exchange starts), the receive flag and SPIRBF when it ends. Reading SPI2BUF
// on the transmit flag returns the previous exchange's word.
TEST(Spi2, StandardBufferTransmitFlagAtStartReceiveFlagAtEnd) {
  Bus b;
  b.target.replies = {0x3C, 0xC3};
  b.init(Spi2::CKE);
  b.rig.irq.flag[irq::kSpi2Tx] = false;  // as software clears it
  Time t0 = b.rig.sched.now();
  b.rig.store(BUF, 0x5A);
  EXPECT_TRUE(b.flag(irq::kSpi2Tx)) << "TXIF at the write: the buffer emptied into the shift register";
  EXPECT_EQ(b.stat() & (Spi2::SPITBE | Spi2::SPITBF | Spi2::SPIRBF | Spi2::SPIBUSY), Spi2::SPITBE | Spi2::SPIBUSY);
  EXPECT_FALSE(b.flag(irq::kSpi2Rx));
  EXPECT_EQ(b.rig.load(BUF), 0u) << "nothing received yet: the old buffer";
  b.rig.run_for(ns(1599));
  EXPECT_FALSE(b.stat() & Spi2::SPIRBF) << "8 bits at 5 MHz take 1.6 us";
  b.rig.run_for(ns(1));
  EXPECT_TRUE(b.stat() & Spi2::SPIRBF);
  EXPECT_EQ(b.rig.irq.times(irq::kSpi2Rx), std::vector<Time>{t0 + us(1) + ns(600)});
  EXPECT_FALSE(b.stat() & Spi2::SPIBUSY);
  EXPECT_EQ(b.rig.load(BUF), 0x3Cu);
  EXPECT_FALSE(b.stat() & Spi2::SPIRBF) << "reading SPI2BUF clears SPIRBF";

  // The second exchange: a read on TXIF alone gets the first exchange's byte.
  b.rig.irq.clear(irq::kSpi2Tx);
  b.rig.store(BUF, 0xF0);
  EXPECT_TRUE(b.flag(irq::kSpi2Tx));
  EXPECT_EQ(b.rig.load(BUF), 0x3Cu) << "one exchange late";
  b.rig.run_for(us(2));
  EXPECT_EQ(b.rig.load(BUF), 0xC3u) << "after SPIRBF: this exchange's byte";
  EXPECT_EQ(b.target.got, (std::vector<u8>{0x5A, 0xF0}));
}

TEST(Spi2, BitRateIsPbclkOverTwiceBrgPlusOne) {
  for (u32 brg : {0u, 1u, 9u, 511u}) {
    SCOPED_TRACE(brg);
    Bus b;
    b.init(Spi2::CKE, brg);
    b.rig.store(BUF, 0x00);
    b.rig.run_for(us(2000));
    std::vector<Time> rises;
    for (auto& [t, l] : b.sck)
      if (l) rises.push_back(t);
    ASSERT_EQ(rises.size(), 8u);
    for (size_t i = 1; i < rises.size(); ++i) EXPECT_EQ(rises[i] - rises[i - 1], 2 * (brg + 1) * ns(100));
  }
}

TEST(Spi2, ClockPolarityEdgeAndSampleModes) {
  struct Case {
    bool ckp, cke, smp;
  } cases[] = {{0, 1, 0}, {0, 1, 1}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "CKP " << c.ckp << " CKE " << c.cke << " SMP " << c.smp);
    // CKE = 1 is SPI's CPHA = 0 (data out before the first edge).
    Bus b(SpiMode{c.ckp, !c.cke});
    b.target.replies = {0x5C, 0x81};
    b.init((c.ckp ? Spi2::CKP : 0) | (c.cke ? Spi2::CKE : 0) | (c.smp ? Spi2::SMP : 0));
    EXPECT_EQ(b.rig.net("RG6").level(), c.ckp) << "SCK idles at CKP";
    b.rig.store(BUF, 0xA7);
    b.rig.run_for(us(2));
    EXPECT_EQ(b.rig.load(BUF), 0x5Cu);
    b.rig.store(BUF, 0x18);
    b.rig.run_for(us(2));
    EXPECT_EQ(b.rig.load(BUF), 0x81u);
    EXPECT_EQ(b.target.got, (std::vector<u8>{0xA7, 0x18}));
    EXPECT_EQ(b.rig.net("RG6").level(), c.ckp);
  }
}

TEST(Spi2, OverflowKeepsTheOldWordAndOnlySoftwareClearsIt) {
  Bus b;
  b.target.replies = {0x11, 0x22};
  b.init(Spi2::CKE);
  b.rig.store(BUF, 0x01);
  b.rig.run_for(us(2));
  b.rig.store(BUF, 0x02);
  b.rig.run_for(us(2));
  EXPECT_TRUE(b.stat() & Spi2::SPIROV);
  EXPECT_TRUE(b.flag(irq::kSpi2Error));
  EXPECT_EQ(b.rig.load(BUF), 0x11u) << "the word that completed into a full buffer is discarded";
  b.rig.store(STAT + CLR, Spi2::SPIROV);
  EXPECT_FALSE(b.stat() & Spi2::SPIROV);
  b.rig.store(STAT + SET, Spi2::SPIROV);
  EXPECT_FALSE(b.stat() & Spi2::SPIROV) << "software cannot set it";
}

TEST(Spi2, SecondWordWaitsInTheBufferWhileTheFirstShifts) {
  Bus b;
  b.target.replies = {0xAA, 0xBB};
  b.init(Spi2::CKE);
  EXPECT_EQ(b.rig.irq.times(irq::kSpi2Tx).size(), 1u) << "the buffer is empty as the module comes on";
  b.rig.store(BUF, 0x10);
  b.rig.store(BUF, 0x20);
  EXPECT_EQ(b.stat() & (Spi2::SPITBF | Spi2::SPITBE), Spi2::SPITBF);
  b.rig.run_for(ns(1600));
  EXPECT_EQ(b.stat() & (Spi2::SPITBF | Spi2::SPITBE | Spi2::SPIRBF | Spi2::SPIBUSY),
            Spi2::SPITBE | Spi2::SPIRBF | Spi2::SPIBUSY) << "the second word moved on as the first ended";
  EXPECT_EQ(b.rig.load(BUF), 0xAAu);
  b.rig.run_for(ns(1600));
  EXPECT_EQ(b.rig.load(BUF), 0xBBu);
  EXPECT_EQ(b.rig.irq.times(irq::kSpi2Tx).size(), 3u) << "TXIF each time the buffer emptied";
  EXPECT_EQ(b.target.got, (std::vector<u8>{0x10, 0x20}));
}

TEST(Spi2, PinsWhileOnAndStatusAfterOff) {
  Bus b;
  b.rig.store(CON, Spi2::MSTEN | Spi2::CKE | Spi2::DISSDO);
  b.rig.store(CON + SET, Spi2::ON);
  EXPECT_EQ(b.rig.pins.owned, (std::set<std::string>{"RG6", "RG7"})) << "DISSDO leaves SDO2 to the port";
  b.rig.store(CON + CLR, Spi2::ON);
  EXPECT_TRUE(b.rig.pins.owned.empty());
  b.init(Spi2::CKE);
  EXPECT_EQ(b.rig.pins.owned, (std::set<std::string>{"RG6", "RG7", "RG8"}));
  b.rig.store(BUF, 0x55);
  b.rig.run_for(ns(500));
  b.rig.store(CON + CLR, Spi2::ON);
  EXPECT_EQ(b.stat(), Spi2::SPITBE) << "ON = 0 returns SPI2STAT to its reset value";
  EXPECT_TRUE(b.rig.pins.owned.empty());
  b.rig.run_for(us(5));
  EXPECT_TRUE(b.target.got.empty()) << "the word was cut short";
}

TEST(Spi2, EnhancedBufferCountsAndWordWidths) {
  Bus b;
  b.init(Spi2::CKE | Spi2::ENHBUF);
  for (u8 v : {1, 2, 3, 4, 5}) b.rig.store(BUF, v);
  EXPECT_EQ((b.stat() >> 16) & 0x1F, 4u) << "TXBUFELM: one word already in the shift register";
  b.rig.run_for(us(10));
  u32 s = b.stat();
  EXPECT_EQ((s >> 24) & 0x1F, 5u) << "RXBUFELM";
  EXPECT_EQ(s & (Spi2::SPIRBE | Spi2::SRMT | Spi2::SPITBE), Spi2::SRMT | Spi2::SPITBE);
  for (int i = 0; i < 5; ++i) b.rig.load(BUF);
  EXPECT_TRUE(b.stat() & Spi2::SPIRBE);

  Bus w;
  w.target.replies = {0x12, 0x34};
  w.init(Spi2::CKE | Spi2::MODE16);
  w.rig.store(BUF, 0xBEEF);
  w.rig.run_for(us(4));
  EXPECT_EQ(w.rig.load(BUF), 0x1234u);
  EXPECT_EQ(w.target.got, (std::vector<u8>{0xBE, 0xEF}));
}
