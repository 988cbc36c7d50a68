#include <gtest/gtest.h>

#include "sim/soc/sysctl.h"

using namespace vb;

namespace {

constexpr u32 OSCCON = 0x1F80F000, DDPCON = 0x1F80F200, DEVID = 0x1F80F220, SYSKEY = 0x1F80F230,
              RCON = 0x1F80F600, RSWRST = 0x1F80F610;
constexpr u32 BMXCON = 0x1F882000, BMXDRMSZ = 0x1F882040, BMXPFMSZ = 0x1F882060, BMXBOOTSZ = 0x1F882070,
              CHECON = 0x1F884000;
constexpr u32 CLR = 4, SET = 8;

struct SysTest : ::testing::Test {
  bool strict = true;
  std::vector<bool> jtag;
  int sw_resets = 0;
  std::vector<std::pair<unsigned, unsigned>> clock_writes;
  SystemControl sys{SystemControl::Hooks{[this](bool on) { jtag.push_back(on); }, [this] { ++sw_resets; },
                                         [this](unsigned f, unsigned p) { clock_writes.push_back({f, p}); }},
                    strict};
  AccessTiming timing;
  BusMatrix bmx{timing};
  CacheControl che{timing};
  SfrBus bus;
  u32 pc = 0x9D001234;
  void SetUp() override {
    bus.add(sys);
    bus.add(bmx);
    bus.add(che);
    bus.set_pc_source([this] { return pc; });
    boot(0xFF7FEDFB, 0xFFF9FFD8);
  }
  void boot(u32 cfg1, u32 cfg2) {
    sys.set_clocks(derive_clocks(cfg1, cfg2, 4'000'000));
    sys.reset();
    bmx.reset();
    che.reset();
  }
};

}  // namespace

TEST_F(SysTest, OscconReadsBackTheConfiguration) {
  struct {
    u32 cfg1, cfg2, osccon;
  } cases[] = {
      // COSC=NOSC=011, PLLMULT=101, PBDIV=10, FRCDIV=001, PLLODIV=001, SLOCK
      {0xFF7FEDFB, 0xFFF9FFD8, (3u << 12) | (3u << 8) | (5u << 16) | (2u << 19) | (1u << 24) | (1u << 27) | 0x20},
      {0xFF60CE5B, 0xFFF878D8, (3u << 12) | (3u << 8) | (5u << 16) | (0u << 19) | (1u << 24) | (0u << 27) | 0x20},
      // erased: FRC/FRCDIV, no PLL so no SLOCK, PLLMULT=111, PLLODIV=111, PBDIV=11
      {0xFFFFFFFF, 0xFFFFFFFF, (7u << 12) | (7u << 8) | (7u << 16) | (3u << 19) | (1u << 24) | (7u << 27)},
  };
  for (auto& c : cases) {
    boot(c.cfg1, c.cfg2);
    EXPECT_EQ(bus.load(OSCCON, 4), c.osccon) << std::hex << c.cfg1;
  }
}

TEST_F(SysTest, OscconStatusBitsAreReadOnlyAndSwitchingIsReported) {
  u32 v = bus.load(OSCCON, 4);
  bus.store(OSCCON + CLR, 4, (7u << 12) | 0x20);  // COSC and SLOCK
  EXPECT_EQ(bus.load(OSCCON, 4), v);
  bus.store(OSCCON + CLR, 4, 3u << 19);  // PBDIV -> /1
  ASSERT_EQ(clock_writes.size(), 1u);
  EXPECT_EQ(clock_writes[0], std::make_pair(1u, 0u));
  try {
    bus.store(OSCCON + SET, 4, 1);
    FAIL() << "OSWEN accepted";
  } catch (const SimError& e) {
    EXPECT_NE(std::string(e.what()).find("OSWEN"), std::string::npos);
  }
  EXPECT_EQ(bus.load(OSCCON, 4) & 1, 0u);
}

TEST_F(SysTest, ReadOnlyIdentityAndSizeRegisters) {
  struct {
    u32 addr, value;
  } cases[] = {{DEVID, 0x04307053}, {BMXDRMSZ, 0x20000}, {BMXPFMSZ, 0x80000}, {BMXBOOTSZ, 0x3000}};
  for (auto& c : cases) {
    EXPECT_EQ(bus.load(c.addr, 4), c.value);
    bus.store(c.addr, 4, 0);
    EXPECT_EQ(bus.load(c.addr, 4), c.value);
    EXPECT_THROW(bus.store(c.addr + SET, 4, 1), SimError);  // no aliases
  }
}

TEST_F(SysTest, DdpconJtagenResetsOnAndIsReported) {
  EXPECT_EQ(bus.load(DDPCON, 4), 0x8u);
  ASSERT_FALSE(jtag.empty());
  EXPECT_TRUE(jtag.back());
  bus.store(DDPCON + CLR, 4, 0x8);
  EXPECT_FALSE(jtag.back());
  bus.store(DDPCON, 4, 0xFFFFFFFF);
  EXPECT_EQ(bus.load(DDPCON, 4), 0xCu);  // TROEN, JTAGEN
}

TEST_F(SysTest, SoftwareResetNeedsTheUnlockSequence) {
  bus.store(RSWRST + SET, 4, 1);
  EXPECT_EQ(bus.load(RSWRST, 4), 0u);  // locked: ignored
  bus.store(SYSKEY, 4, 0xAA996655);
  bus.store(SYSKEY, 4, 0x12345678);  // wrong second key
  bus.store(RSWRST + SET, 4, 1);
  EXPECT_EQ(sw_resets, 0);
  bus.store(SYSKEY, 4, 0);
  bus.store(SYSKEY, 4, 0xAA996655);
  bus.store(SYSKEY, 4, 0x556699AA);
  EXPECT_TRUE(sys.unlocked());
  bus.store(RSWRST + SET, 4, 1);
  EXPECT_EQ(sw_resets, 0);  // the read triggers it
  bus.load(RSWRST, 4);
  EXPECT_EQ(sw_resets, 1);
}

TEST_F(SysTest, RconRecordsCausesAndKeepsHistory) {
  sys.record_reset(kRconPor | kRconBor, true);
  sys.reset();
  EXPECT_EQ(bus.load(RCON, 4), 0x3u);
  bus.store(RCON + CLR, 4, 0x3);
  sys.record_reset(kRconWdto, false);
  sys.reset();
  EXPECT_EQ(bus.load(RCON, 4), 0x10u);
  sys.record_reset(kRconSwr, false);
  sys.reset();
  EXPECT_EQ(bus.load(RCON, 4), 0x50u);
}

TEST_F(SysTest, BmxconAndCheconDriveTheTiming) {
  EXPECT_EQ(bus.load(BMXCON, 4), 0x001F0041u);
  EXPECT_EQ(bus.load(CHECON, 4), 0x7u);
  EXPECT_EQ(timing.data(0x100, false, false), 1u);
  bus.store(BMXCON + CLR, 4, 0x40);
  EXPECT_EQ(timing.data(0x100, false, false), 0u);
  EXPECT_EQ(timing.fetch(0x1D000000, false), 8u);
  bus.store(CHECON, 4, 0x32);
  EXPECT_EQ(bus.load(CHECON, 4), 0x32u);
  EXPECT_EQ(timing.fetch(0x1D000100, false), 3u);
}

TEST_F(SysTest, StrictErrorsNameTheRegisterOrAddressAndThePc) {
  struct {
    u32 addr;
    bool store;
    const char* text;
  } cases[] = {
      {0x1F884010, false, "0xBF884010"},  // CHEACC: not modelled
      {0x1F80F010 + 0x100, true, "0xBF80F110"},
      {DEVID + SET, true, "DEVID"},
  };
  for (auto& c : cases) {
    try {
      if (c.store)
        bus.store(c.addr, 4, 1);
      else
        bus.load(c.addr, 4);
      ADD_FAILURE() << c.text;
    } catch (const SimError& e) {
      std::string m = e.what();
      EXPECT_NE(m.find(c.text), std::string::npos) << m;
      EXPECT_NE(m.find("0x9D001234"), std::string::npos) << m;
    }
  }
  bus.set_strict(false);
  EXPECT_EQ(bus.load(0x1F884010, 4), 0u);
}

// PBDIV is OSCCON<20:19>: every divider can be chosen at run time.
TEST_F(SysTest, EveryPbdivCodeReachesTheClock) {
  for (unsigned code : {0u, 1u, 2u, 3u, 1u}) {
    u32 v = bus.load(OSCCON, 4);
    bus.store(OSCCON, 4, (v & ~(3u << 19)) | (code << 19));
    EXPECT_EQ((bus.load(OSCCON, 4) >> 19) & 3, code);
    ASSERT_FALSE(clock_writes.empty());
    EXPECT_EQ(clock_writes.back().second, code) << "PBDIV code " << code;
  }
}
