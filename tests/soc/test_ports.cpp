#include <gtest/gtest.h>

#include "sim/soc/adc1.h"
#include "sim/soc/ports.h"
#include "tests/support/rig.h"

using namespace vb;

namespace {

constexpr u32 TRIS(unsigned p) { return 0x1F886000 + 0x40 * p; }
constexpr u32 PORT(unsigned p) { return TRIS(p) + 0x10; }
constexpr u32 LAT(unsigned p) { return TRIS(p) + 0x20; }
constexpr u32 ODC(unsigned p) { return TRIS(p) + 0x30; }
constexpr u32 CNCON = 0x1F8861C0, CNEN = 0x1F8861D0, CNPUE = 0x1F8861E0, AD1PCFG = 0x1F809060;
constexpr u32 CLR = 4, SET = 8, INV = 12;
enum { A, B, C, D, E, F, G };

// The ports with ADC1's pin configuration register beside them (it decides
// which RBn pins are analog).
struct PortsTest : ::testing::Test, ChipPins {
  Scheduler sched;
  EventBus events;
  test::FakeIrq irq;
  Ports ports{irq};
  Clocks clocks;
  ClockSetup setup;
  test::PeripheralRig::Ram ram;
  bool strict = true;
  PeripheralContext ctx{sched, events, irq, clocks, setup, *this, ram, strict};
  Adc1 adc{ctx};
  SfrBus bus;
  void SetUp() override {
    bus.add(ports);
    bus.add(adc);
    ports.reset();
    adc.reset();
  }
  Net& net(std::string_view pin) override { return *ports.net(pin); }
  void set_owned(std::string_view pin, bool owned) override { ports.set_owned(pin, owned); }
  void set_analog(std::string_view pin, bool analog) override { ports.set_analog(pin, analog); }

  Net& net(const char* n) { return *ports.net(n); }
};

}  // namespace

TEST_F(PortsTest, PinsOfThe100PinPackage) {
  EXPECT_EQ(ports.pin_names().size(), 83u);
  for (const char* p : {"RA0", "RA7", "RA9", "RA10", "RA14", "RA15", "RB0", "RB15", "RC1", "RC4", "RC12", "RC15",
                        "RD0", "RD15", "RE0", "RE9", "RF0", "RF5", "RF8", "RF12", "RF13", "RG0", "RG3", "RG6",
                        "RG9", "RG12", "RG15"})
    EXPECT_NE(ports.net(p), nullptr) << p;
  for (const char* p : {"RA8", "RA11", "RA13", "RC0", "RC5", "RC11", "RE10", "RF6", "RF7", "RF9", "RF14", "RG4",
                        "RG5", "RG10", "RG11", "RH0", "RB16", "RB01", "R", "LATB"})
    EXPECT_EQ(ports.net(p), nullptr) << p;
  EXPECT_EQ(net("RD3").name(), "RD3");
}

TEST_F(PortsTest, ResetValuesAndUnimplementedBits) {
  EXPECT_EQ(bus.load(TRIS(A), 4), 0xC6FFu);
  EXPECT_EQ(bus.load(TRIS(C), 4), 0xF01Eu);
  EXPECT_EQ(bus.load(TRIS(F), 4), 0x313Fu);
  EXPECT_EQ(bus.load(TRIS(G), 4), 0xF3CFu);
  EXPECT_EQ(bus.load(LAT(D), 4), 0xFFFFu);  // undefined in the data sheet: vboard takes all ones
  EXPECT_EQ(bus.load(ODC(D), 4), 0u);
  // Writing 1 to bits the port lacks is allowed; they read 0.
  bus.store(LAT(E), 4, 0xFFFFFFFF);
  EXPECT_EQ(bus.load(LAT(E), 4), 0x03FFu);
}

TEST_F(PortsTest, OutputDrivesLatchInputDrivesNothing) {
  Net& rd0 = net("RD0");
  int ext = rd0.add_driver("test");
  bus.store(LAT(D), 4, 0x0001);
  EXPECT_EQ(rd0.driver(0), Drive::None);  // TRIS = 1 after reset
  bus.store(TRIS(D), 4, 0xFE00);
  EXPECT_EQ(rd0.driver(0), Drive::High);
  EXPECT_TRUE(rd0.level());
  bus.store(LAT(D) + CLR, 4, 1);
  EXPECT_EQ(rd0.driver(0), Drive::Low);
  EXPECT_FALSE(rd0.level());
  EXPECT_EQ(bus.load(PORT(D), 4) & 1, 0u);
  // Input: the pin level comes from outside.
  bus.store(TRIS(D) + SET, 4, 1);
  rd0.drive(ext, Drive::Low);
  EXPECT_EQ(bus.load(PORT(D), 4) & 1, 0u);
  rd0.drive(ext, Drive::High);
  EXPECT_EQ(bus.load(PORT(D), 4) & 1, 1u);
  EXPECT_EQ(bus.load(LAT(D), 4) & 1, 0u);  // LAT reads the latch, not the pin
}

TEST_F(PortsTest, PortWritesAndAliasesGoToTheLatch) {
  bus.store(TRIS(E), 4, 0);
  struct {
    u32 off, val, lat;
  } steps[] = {{0, 0x00F0, 0x00F0}, {SET, 0x0003, 0x00F3}, {CLR, 0x0030, 0x00C3}, {INV, 0x0101, 0x01C2}};
  for (auto& s : steps) {
    bus.store(PORT(E) + s.off, 4, s.val);
    EXPECT_EQ(bus.load(LAT(E), 4), s.lat);
    EXPECT_EQ(bus.load(PORT(E), 4), s.lat);  // outputs: pins follow the latch
  }
  // A byte write to PORT changes only its lane of LAT.
  bus.store(PORT(E) + 1, 1, 0x02);
  EXPECT_EQ(bus.load(LAT(E), 4), 0x02C2u);
  EXPECT_TRUE(net("RE9").level());
  EXPECT_FALSE(net("RE8").level());
}

TEST_F(PortsTest, OpenDrainDrivesLowOnly) {
  Net& ra2 = net("RA2");
  int pull = ra2.add_driver("board pull-up");
  ra2.drive(pull, Drive::PullUp);
  bus.store(ODC(A), 4, 1u << 2);
  bus.store(TRIS(A) + CLR, 4, 1u << 2);
  bus.store(LAT(A) + SET, 4, 1u << 2);
  EXPECT_EQ(ra2.driver(0), Drive::None);
  EXPECT_TRUE(ra2.level());
  bus.store(LAT(A) + CLR, 4, 1u << 2);
  EXPECT_EQ(ra2.driver(0), Drive::Low);
  EXPECT_FALSE(ra2.level());
}

TEST_F(PortsTest, AnalogPinsReadZero) {
  Net& rb4 = net("RB4");
  int ext = rb4.add_driver("sensor");
  rb4.drive(ext, Drive::High);
  EXPECT_EQ(bus.load(PORT(B), 4) & (1u << 4), 0u);  // AD1PCFG = 0: all analog
  bus.store(AD1PCFG, 4, 0xFFFF);
  EXPECT_EQ(bus.load(PORT(B), 4) & (1u << 4), 1u << 4);
  bus.store(AD1PCFG + CLR, 4, 1u << 4);
  EXPECT_EQ(bus.load(PORT(B), 4) & (1u << 4), 0u);
  // Other ports have no analog pins.
  Net& rd4 = net("RD4");
  rd4.drive(rd4.add_driver("x"), Drive::High);
  EXPECT_EQ(bus.load(PORT(D), 4) & (1u << 4), 1u << 4);
}

TEST_F(PortsTest, OwnedPinIsNotDrivenButStillRead) {
  bus.store(TRIS(F), 4, 0);
  bus.store(LAT(F), 4, 1u << 3);
  Net& rf3 = net("RF3");
  EXPECT_EQ(rf3.driver(0), Drive::High);
  ports.set_owned("RF3", true);
  EXPECT_EQ(rf3.driver(0), Drive::None);
  int per = rf3.add_driver("peripheral");
  rf3.drive(per, Drive::Low);
  EXPECT_EQ(bus.load(PORT(F), 4) & (1u << 3), 0u);
  ports.set_owned("RF3", false);
  EXPECT_TRUE(rf3.contention());
  EXPECT_THROW(ports.set_owned("RF7", true), SimError);
}

TEST_F(PortsTest, ChangeNotificationComparesAgainstTheLastPortRead) {
  Net& rb2 = net("RB2");  // CN4
  Net& rb3 = net("RB3");  // CN5
  int k2 = rb2.add_driver("key");
  int k3 = rb3.add_driver("key");
  bus.store(AD1PCFG, 4, 0xFFFF);
  bus.store(CNPUE, 4, (1u << 4) | (1u << 5));
  EXPECT_EQ(rb2.driver(1), Drive::PullUp);  // pull-ups act on inputs
  EXPECT_TRUE(rb2.level());
  bus.store(CNEN, 4, (1u << 4) | (1u << 5));
  bus.store(CNCON, 4, 1u << 15);
  // No PORTB read yet: the reference is 0, the pins read 1.
  EXPECT_TRUE(irq.level[irq::kCn]);
  bus.load(PORT(B), 4);
  EXPECT_FALSE(irq.level[irq::kCn]);
  rb3.drive(k3, Drive::Low);  // key pressed
  EXPECT_TRUE(irq.level[irq::kCn]);
  rb3.drive(k3, Drive::None);  // released again before any read: no mismatch
  EXPECT_FALSE(irq.level[irq::kCn]);
  rb2.drive(k2, Drive::Low);
  EXPECT_TRUE(irq.level[irq::kCn]);
  bus.load(PORT(B), 4);
  EXPECT_FALSE(irq.level[irq::kCn]);
  // A pin without CN enabled does not count; CNCON.ON = 0 stops it all.
  bus.store(CNEN + CLR, 4, 1u << 4);
  rb2.drive(k2, Drive::None);
  EXPECT_FALSE(irq.level[irq::kCn]);
  rb3.drive(k3, Drive::Low);
  EXPECT_TRUE(irq.level[irq::kCn]);
  bus.store(CNCON, 4, 0);
  EXPECT_FALSE(irq.level[irq::kCn]);
}

// The data sheet: "pull-up resistors on change notification pins should
// always be disabled whenever the port pin is configured as a digital
// output" - software's task, so the pull-up stays on with an output.
TEST_F(PortsTest, ChangeNotificationPullUpFollowsCnpueAlone) {
  Net& rb2 = net("RB2");  // CN4
  bus.store(AD1PCFG, 4, 0xFFFF);
  bus.store(CNPUE, 4, 1u << 4);
  bus.store(ODC(B) + SET, 4, 1u << 2);
  bus.store(TRIS(B) + CLR, 4, 1u << 2);
  bus.store(LAT(B) + CLR, 4, 1u << 2);
  EXPECT_EQ(rb2.driver(1), Drive::PullUp);
  EXPECT_FALSE(rb2.level());  // the output's low wins
  bus.store(LAT(B) + SET, 4, 1u << 2);
  EXPECT_EQ(rb2.driver(0), Drive::None);  // open drain at 1: released
  EXPECT_TRUE(rb2.level());               // held high by the CN pull-up
  EXPECT_EQ(bus.load(PORT(B), 4) & (1u << 2), 1u << 2);
  bus.store(CNPUE + CLR, 4, 1u << 4);
  EXPECT_EQ(rb2.driver(1), Drive::None);
}

TEST_F(PortsTest, Ad1pcfgHasSixteenBitsAndTheGapsOfAdc1AreUnimplemented) {
  EXPECT_THROW(bus.load(0x1F809030, 4), SimError);  // between AD1CON3 and AD1CHS: reported in strict mode
  bus.store(AD1PCFG, 4, 0xFFFFFFFF);
  EXPECT_EQ(bus.load(AD1PCFG, 4), 0xFFFFu);
}
