// The USB module model through its registers and its buffer descriptors in
// RAM, as the data sheet's USB chapter describes them (device mode).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/core/sfr.h"
#include "sim/soc/chipmap.h"
#include "sim/soc/usb.h"
#include "tests/support/rig.h"

using namespace vb;
using usb::Handshake;
using usb::Pid;

namespace {

constexpr u32 U1OTGIR = 0x040, U1PWRC = 0x080, U1IR = 0x200, U1IE = 0x210, U1EIR = 0x220, U1EIE = 0x230,
              U1STAT = 0x240, U1CON = 0x250, U1ADDR = 0x260, U1BDTP1 = 0x270, U1BDTP2 = 0x2C0, U1EP0 = 0x300;
constexpr u32 BDT = 0x1200;  // 512-byte aligned, physical

// The module alone, from its row of the chip table, with 128 KB of RAM.
struct Rig : test::PeripheralRig {
  std::vector<u8>& ram = PeripheralRig::ram.bytes;
  UsbModule* m = nullptr;

  // The USB PLL as DEVCFG2 sets it: on, fed `upll_in_hz`.
  explicit Rig(bool upll_on = true, u64 upll_in_hz = 4'000'000) {
    clock_setup.upll_on = upll_on;
    clock_setup.upll_input_hz = upll_in_hz;
    m = &add<UsbModule>();
  }
  bool usb_irq() const { return irq.level[irq::kUsb]; }
  u32 rd(u32 off) { return bus.load(UsbModule::kBase + off, 4); }
  void wr(u32 off, u32 v) { bus.store(UsbModule::kBase + off, 4, v); }
  // Powered, table at BDT, endpoint 0 as a control endpoint, attached.
  void start() {
    wr(U1PWRC, 1);
    wr(U1BDTP1, (BDT >> 8) & 0xFE);
    wr(U1BDTP2, BDT >> 16);
    wr(U1EP0, 0x0D);
    wr(U1CON, 1);
    m->set_vbus(true);
  }
  u32 bd_addr(unsigned ep, bool in, unsigned pp) { return BDT + (ep * 4 + (in ? 2 : 0) + pp) * 8; }
  void put32(u32 a, u32 v) {
    for (int i = 0; i < 4; ++i) ram[a + i] = static_cast<u8>(v >> (8 * i));
  }
  u32 get32(u32 a) { return ram[a] | (ram[a + 1] << 8) | (ram[a + 2] << 16) | (u32(ram[a + 3]) << 24); }
  void arm(unsigned ep, bool in, unsigned pp, u32 count, u32 flags, u32 buf) {
    put32(bd_addr(ep, in, pp) + 4, buf);
    put32(bd_addr(ep, in, pp), (count << 16) | UsbModule::BD_UOWN | flags);
  }
  usb::Reply setup(std::vector<u8> d = {0x80, 6, 0, 1, 0, 0, 18, 0}) { return m->transaction(Pid::Setup, 0, 0, false, d); }
  usb::Reply out(bool data1, std::vector<u8> d, unsigned ep = 0) { return m->transaction(Pid::Out, 0, ep, data1, d); }
  usb::Reply in(unsigned ep = 0) { return m->transaction(Pid::In, 0, ep, false, {}); }
};

TEST(UsbModule, InterruptFlagsClearOnlyWhereOneIsWritten) {
  Rig r;
  r.start();
  r.m->sof(5);
  r.m->bus_reset(true);
  EXPECT_EQ(r.rd(U1IR) & 0x05, 0x05u);  // URSTIF, SOFIF
  r.wr(U1IR, 0);                        // zeros change nothing
  EXPECT_EQ(r.rd(U1IR) & 0x05, 0x05u);
  r.wr(U1IR, 0x04);  // SOFIF alone
  EXPECT_EQ(r.rd(U1IR) & 0x05, 0x01u);
  r.m->sof(6);
  r.wr(U1IR, r.rd(U1IR));  // a read-modify-write clears whatever was pending
  EXPECT_EQ(r.rd(U1IR), 0u);
  // UERRIF follows U1EIR & U1EIE and cannot be cleared in U1IR.
  r.wr(U1EIE, 0xFF);
  r.wr(U1BDTP2, 0x40);  // the table outside RAM: the module's read fails
  r.m->bus_reset(false);
  EXPECT_EQ(r.in().hs, Handshake::Timeout);
  EXPECT_TRUE(r.rd(U1EIR) & UsbModule::BMXEF);
  EXPECT_TRUE(r.rd(U1IR) & UsbModule::UERRIF);
  r.wr(U1IR, UsbModule::UERRIF);
  EXPECT_TRUE(r.rd(U1IR) & UsbModule::UERRIF);
  r.wr(U1EIR, UsbModule::BMXEF);
  EXPECT_FALSE(r.rd(U1IR) & UsbModule::UERRIF);
}

TEST(UsbModule, InterruptRequestFollowsEnabledFlags) {
  Rig r;
  r.start();
  r.m->sof(1);
  EXPECT_FALSE(r.usb_irq());  // SOFIE off
  r.wr(U1IE, UsbModule::SOFIF);
  EXPECT_TRUE(r.usb_irq());
  r.wr(U1IR, UsbModule::SOFIF);
  EXPECT_FALSE(r.usb_irq());
  r.wr(0x050, UsbModule::ACTVIF);  // U1OTGIE
  r.m->sof(2);
  EXPECT_TRUE(r.usb_irq());
  r.wr(U1OTGIR, UsbModule::ACTVIF);
  r.wr(U1IR, 0xFF);
  EXPECT_FALSE(r.usb_irq());
}

TEST(UsbModule, BufferOwnershipDecidesNakOrTransfer) {
  Rig r;
  r.start();
  // UOWN = 0: NAK, the descriptor untouched.
  r.put32(r.bd_addr(0, false, 0), 8u << 16);
  EXPECT_EQ(r.out(true, {1, 2, 3}).hs, Handshake::Nak);
  EXPECT_EQ(r.get32(r.bd_addr(0, false, 0)), 8u << 16);
  EXPECT_EQ(r.m->stat_fifo_count(), 0u);
  // UOWN = 1: the data lands in the buffer, the descriptor comes back with
  // UOWN = 0, PID OUT, the packet's DATA1 and its length.
  r.arm(0, false, 0, 8, 0, 0x2000);
  EXPECT_EQ(r.out(true, {1, 2, 3}).hs, Handshake::Ack);
  EXPECT_EQ(std::vector<u8>(r.ram.begin() + 0x2000, r.ram.begin() + 0x2003), (std::vector<u8>{1, 2, 3}));
  const u32 ctrl = r.get32(r.bd_addr(0, false, 0));
  EXPECT_EQ(ctrl & UsbModule::BD_UOWN, 0u);
  EXPECT_EQ((ctrl >> 2) & 0xF, 0x1u);
  EXPECT_TRUE(ctrl & UsbModule::BD_DATA1);
  EXPECT_EQ((ctrl >> 16) & 0x3FF, 3u);
  EXPECT_EQ(r.get32(r.bd_addr(0, false, 0) + 4), 0x2000u);
  EXPECT_TRUE(r.rd(U1IR) & UsbModule::TRNIF);
  EXPECT_EQ(r.rd(U1STAT), 0x00u);  // EP0, OUT, even
  // IN: the even IN buffer first, sent with its DATA0/1.
  r.ram[0x2100] = 0xAB;
  r.arm(0, true, 0, 1, UsbModule::BD_DATA1, 0x2100);
  r.wr(U1IR, UsbModule::TRNIF);
  usb::Reply in = r.in();
  EXPECT_EQ(in.hs, Handshake::Ack);
  EXPECT_TRUE(in.data1);
  EXPECT_EQ(in.data, std::vector<u8>{0xAB});
  EXPECT_EQ((r.get32(r.bd_addr(0, true, 0)) >> 2) & 0xF, 0x9u);
  EXPECT_EQ(r.rd(U1STAT), 0x08u);  // DIR = 1
}

TEST(UsbModule, SetupSetsPktdisUntilSoftwareClearsIt) {
  Rig r;
  r.start();
  r.arm(0, false, 0, 64, 0, 0x2000);
  r.arm(0, true, 0, 0, UsbModule::BD_DATA1, 0x2100);
  EXPECT_EQ(r.setup().hs, Handshake::Ack);
  EXPECT_EQ((r.get32(r.bd_addr(0, false, 0)) >> 2) & 0xF, 0xDu);
  EXPECT_TRUE(r.rd(U1CON) & UsbModule::PKTDIS);
  EXPECT_EQ(r.in().hs, Handshake::Nak);  // owned buffer, but tokens are held
  r.wr(U1CON + 4, UsbModule::PKTDIS);    // U1CONCLR
  EXPECT_EQ(r.in().hs, Handshake::Ack);
}

TEST(UsbModule, DataToggleSyncDropsRepeatsButNeverASetup) {
  Rig r;
  r.start();
  r.arm(0, false, 0, 64, UsbModule::BD_DTS | UsbModule::BD_DATA1, 0x2000);
  // DATA0 where DATA1 is expected: acknowledged, not stored, not reported.
  EXPECT_EQ(r.out(false, {9}).hs, Handshake::Ack);
  EXPECT_TRUE(r.get32(r.bd_addr(0, false, 0)) & UsbModule::BD_UOWN);
  EXPECT_EQ(r.m->stat_fifo_count(), 0u);
  EXPECT_EQ(r.out(true, {9}).hs, Handshake::Ack);
  EXPECT_FALSE(r.get32(r.bd_addr(0, false, 0)) & UsbModule::BD_UOWN);
  // A SETUP (always DATA0) into a buffer that expects DATA1 is taken.
  r.arm(0, false, 1, 64, UsbModule::BD_DTS | UsbModule::BD_DATA1, 0x2040);
  EXPECT_EQ(r.setup().hs, Handshake::Ack);
  EXPECT_FALSE(r.get32(r.bd_addr(0, false, 1)) & UsbModule::BD_UOWN);
}

TEST(UsbModule, StatFifoHoldsFourAndAdvancesOnTrnifClear) {
  Rig r;
  r.start();
  r.wr(U1EP0 + 0x10, 0x1D);  // EP1 IN and OUT
  for (unsigned i = 0; i < 4; ++i) r.arm(1, i % 2, i / 2, 0, 0, 0x2000);
  EXPECT_EQ(r.out(false, {}, 1).hs, Handshake::Ack);
  EXPECT_EQ(r.in(1).hs, Handshake::Ack);
  EXPECT_EQ(r.out(true, {}, 1).hs, Handshake::Ack);
  EXPECT_EQ(r.in(1).hs, Handshake::Ack);
  r.arm(1, false, 0, 0, 0, 0x2000);
  EXPECT_EQ(r.out(false, {}, 1).hs, Handshake::Nak);  // a fifth waits for room
  // ENDPT 1, DIR, PPBI in the order the transactions completed.
  const u32 expect[4] = {0x10, 0x18, 0x14, 0x1C};
  for (u32 e : expect) {
    EXPECT_TRUE(r.rd(U1IR) & UsbModule::TRNIF);
    EXPECT_EQ(r.rd(U1STAT), e);
    r.wr(U1IR, UsbModule::TRNIF);
  }
  EXPECT_FALSE(r.rd(U1IR) & UsbModule::TRNIF);
}

TEST(UsbModule, PingPongAlternatesAndPpbrstReturnsToEven) {
  Rig r;
  r.start();
  r.arm(0, true, 0, 1, 0, 0x2000);
  r.arm(0, true, 1, 2, UsbModule::BD_DATA1, 0x2000);
  EXPECT_EQ(r.in().data.size(), 1u);
  EXPECT_EQ(r.in().data.size(), 2u);  // the odd buffer next
  r.wr(U1IR, UsbModule::TRNIF);
  r.wr(U1IR, UsbModule::TRNIF);
  r.arm(0, true, 0, 3, 0, 0x2000);
  r.arm(0, true, 1, 4, 0, 0x2000);
  EXPECT_EQ(r.in().data.size(), 3u);  // even again after two
  r.wr(U1CON + 8, UsbModule::PPBRST);
  r.wr(U1CON + 4, UsbModule::PPBRST);
  r.arm(0, true, 0, 5, 0, 0x2000);
  EXPECT_EQ(r.in().data.size(), 5u);  // back to even, not odd
}

TEST(UsbModule, StallsLeaveTheBufferWithTheModule) {
  Rig r;
  r.start();
  r.arm(0, true, 0, 0, UsbModule::BD_BSTALL, 0x2000);
  EXPECT_EQ(r.in().hs, Handshake::Stall);
  EXPECT_TRUE(r.get32(r.bd_addr(0, true, 0)) & UsbModule::BD_UOWN);
  EXPECT_TRUE(r.rd(U1EP0) & UsbModule::EPSTALL);
  EXPECT_TRUE(r.rd(U1IR) & UsbModule::STALLIF);
  EXPECT_EQ(r.m->stat_fifo_count(), 0u);
  // EPSTALL set: every IN and OUT token stalls; a SETUP still gets in.
  r.arm(0, false, 0, 64, 0, 0x2100);
  EXPECT_EQ(r.out(true, {}).hs, Handshake::Stall);
  EXPECT_EQ(r.setup().hs, Handshake::Ack);
}

TEST(UsbModule, PullUpUnderModuleOrOtgControl) {
  Rig r;
  r.wr(U1PWRC, 1);
  EXPECT_FALSE(r.m->connected());
  r.wr(U1CON, UsbModule::USBEN);
  EXPECT_TRUE(r.m->connected());
  r.wr(0x070, 1u << 2);  // U1OTGCON: OTGEN, DPPULUP off
  EXPECT_FALSE(r.m->connected());
  r.wr(0x070, (1u << 2) | (1u << 7));
  EXPECT_TRUE(r.m->connected());
  r.wr(U1PWRC, 0);  // module powered down
  EXPECT_FALSE(r.m->connected());
}

TEST(UsbModule, AddressAndResetAndPll) {
  Rig r;
  r.start();
  EXPECT_TRUE(r.m->connected());
  r.wr(U1ADDR, 7);
  r.arm(0, true, 0, 0, 0, 0x2000);
  EXPECT_EQ(r.in().hs, Handshake::Timeout);  // address 0 is no longer ours
  EXPECT_EQ(r.m->transaction(Pid::In, 7, 0, false, {}).hs, Handshake::Ack);
  r.m->bus_reset(true);
  EXPECT_EQ(r.rd(U1ADDR), 0u);
  EXPECT_EQ(r.m->transaction(Pid::In, 0, 0, false, {}).hs, Handshake::Timeout);  // SE0 on the bus
  r.m->bus_reset(false);
  EXPECT_TRUE(r.rd(U1IR) & UsbModule::URSTIF);
  // 3 ms without activity: IDLEIF.
  r.sched.run_until(r.sched.now() + ms(4));
  EXPECT_TRUE(r.rd(U1IR) & UsbModule::IDLEIF);

  // Without the USB PLL's 4 MHz input: a warning and no pull-up.
  struct Pll {
    bool on;
    u64 in_hz;
  };
  for (Pll p : {Pll{false, 4'000'000} /* UPLLEN = 1 */, Pll{true, 2'000'000} /* UPLLIDIV = 2 */}) {
    Rig bad(p.on, p.in_hz);
    bad.start();
    EXPECT_FALSE(bad.m->connected()) << p.on << " " << p.in_hz;
    ASSERT_EQ(bad.of("warning").size(), 1u);
  }
}

}  // namespace
