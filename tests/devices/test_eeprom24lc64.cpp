// The 24LC64 model against its data sheet: byte and page writes (with the
// roll-over inside a page), the internal write cycle and acknowledge
// polling, random, current-address and sequential reads (with the roll-over
// at the end of the array), the ignored address bits, write protection,
// writes that never start, an absent part, and the contents file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

#include "sim/devices/eeprom24lc64.h"
#include "tests/support/i2c_master.h"
#include "tests/support/rig.h"

using namespace vb;
using namespace vb::test;

namespace {

using Bytes = std::vector<u8>;
constexpr u8 kAddr = 0x50;

struct Board {
  DeviceRig rig;
  Eeprom24lc64 dev{"eeprom", "SCL", "SDA"};
  I2cBitMaster m{rig, "SCL", "SDA"};
  Board(std::initializer_list<std::pair<std::string, std::string>> params = {}) {
    for (auto& [k, v] : params) dev.set_param(k, v);
    dev.attach(rig.ctx);
  }
  bool write(unsigned addr, const Bytes& data) {
    Bytes b{static_cast<u8>(addr >> 8), static_cast<u8>(addr)};
    b.insert(b.end(), data.begin(), data.end());
    return m.write_transfer(kAddr, b);
  }
  // Dummy write of the address, repeated start, n bytes.
  Bytes read(unsigned addr, size_t n) {
    m.start();
    EXPECT_TRUE(m.write(kAddr << 1));
    EXPECT_TRUE(m.write(static_cast<u8>(addr >> 8)));
    EXPECT_TRUE(m.write(static_cast<u8>(addr)));
    m.start();
    return m.read_transfer(kAddr, n, true);
  }
  // Control byte alone (S, 0xA0, P) until it is acknowledged; the number
  // of tries it took.
  int poll(int limit = 10000) {
    for (int tries = 1; tries <= limit; ++tries) {
      m.start();
      bool ack = m.write(kAddr << 1);
      m.stop();
      if (ack) return tries;
    }
    return -1;
  }
  void wait_cycle() { rig.run_for(ms(6)); }
};

std::string temp_path(const char* name) {
  return std::string(::testing::TempDir()) + "/" + name + "_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(getpid()) + ".bin";
}

}  // namespace

TEST(Eeprom24lc64, ByteWriteStartsItsCycleAtTheStopAndNacksUntilItEnds) {
  Board b({{"write_ms", "3"}});
  EXPECT_EQ(b.dev.peek(0x0123), 0xFF);  // erased at first power-up
  ASSERT_TRUE(b.write(0x0123, {0x5A}));
  const Time stop = b.rig.sched.now();
  EXPECT_TRUE(b.dev.busy());
  EXPECT_EQ(b.dev.peek(0x0123), 0xFF);  // not yet programmed
  // Acknowledge polling: each try (S, control byte, P) takes about 100 us;
  // the first one answered is the first after the 3 ms cycle.
  const int tries = b.poll();
  const Time acked = b.rig.sched.now();
  EXPECT_GT(tries, 25);
  EXPECT_GE(acked - stop, ms(3));
  EXPECT_LT(acked - stop, ms(3) + us(120));
  EXPECT_EQ(static_cast<int>(b.rig.of("eeprom-busy").size()), tries - 1);
  auto writes = b.rig.of("eeprom-write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].get("addr"), "291");
  EXPECT_EQ(writes[0].get("bytes"), "[90]");
  EXPECT_EQ(b.read(0x0123, 1), (Bytes{0x5A}));
}

TEST(Eeprom24lc64, PageWriteRollsOverInsideItsPage) {
  Board b;
  b.dev.poke(0x1F, 0x11);
  b.dev.poke(0x20, 0x22);  // first byte of the next page
  // 34 bytes from 0x1E: offsets 30, 31, then 0..31 of page 0 again; the
  // first two are overwritten by the last two.
  Bytes data;
  for (int i = 0; i < 34; ++i) data.push_back(static_cast<u8>(0x40 + i));
  ASSERT_TRUE(b.write(0x1E, data));
  b.wait_cycle();
  for (unsigned off = 0; off < 30; ++off) EXPECT_EQ(b.dev.peek(off), 0x40 + 2 + off) << off;
  EXPECT_EQ(b.dev.peek(0x1E), 0x40 + 32);
  EXPECT_EQ(b.dev.peek(0x1F), 0x40 + 33);
  EXPECT_EQ(b.dev.peek(0x20), 0x22);  // the next page is untouched
  auto w = b.rig.of("eeprom-write");
  ASSERT_EQ(w.size(), 1u);
  // The 32 bytes kept, oldest first: the third byte sent, at offset 0.
  EXPECT_EQ(w[0].get("addr"), "0");
  EXPECT_EQ(w[0].get("bytes").substr(0, 4), "[66,");
  // A run of 3 from 0x3E wraps to 0x20 (not 0x40).
  ASSERT_TRUE(b.write(0x3E, {1, 2, 3}));
  b.wait_cycle();
  EXPECT_EQ(b.dev.peek(0x3E), 1);
  EXPECT_EQ(b.dev.peek(0x3F), 2);
  EXPECT_EQ(b.dev.peek(0x20), 3);
  EXPECT_EQ(b.dev.peek(0x40), 0xFF);
}

TEST(Eeprom24lc64, ReadsRollOverAtTheEndOfTheArray) {
  Board b;
  for (unsigned a : {0x1FFEu, 0x1FFFu, 0u, 1u}) b.dev.poke(a, static_cast<u8>(a * 7 + 3));
  EXPECT_EQ(b.read(0x1FFE, 4), (Bytes{b.dev.peek(0x1FFE), b.dev.peek(0x1FFF), b.dev.peek(0), b.dev.peek(1)}));
  // Current address read: the counter is behind the last byte read.
  EXPECT_EQ(b.m.read_transfer(kAddr, 1), (Bytes{b.dev.peek(2)}));
  EXPECT_EQ(b.dev.address_counter(), 3u);
}

TEST(Eeprom24lc64, AddressBitsAboveA12AreIgnored) {
  Board b;
  ASSERT_TRUE(b.write(0xE005, {0x77}));  // A15..A13 set
  b.wait_cycle();
  EXPECT_EQ(b.dev.peek(0x0005), 0x77);
  EXPECT_EQ(b.read(0x2005, 1), (Bytes{0x77}));
}

TEST(Eeprom24lc64, CurrentAddressAfterAWriteIsBehindItsLastByte) {
  Board b;
  b.dev.poke(0x0103, 0x99);
  ASSERT_TRUE(b.write(0x0100, {1, 2, 3}));
  b.wait_cycle();
  EXPECT_EQ(b.m.read_transfer(kAddr, 2), (Bytes{0x99, 0xFF}));
}

TEST(Eeprom24lc64, WriteProtectAcknowledgesAndStoresNothing) {
  Board b({{"wp", "1"}});
  b.dev.poke(0x10, 0x3C);
  ASSERT_TRUE(b.write(0x10, {0x01, 0x02}));
  EXPECT_FALSE(b.dev.busy());
  EXPECT_EQ(b.poll(), 1);  // no write cycle: answers at once
  EXPECT_EQ(b.dev.peek(0x10), 0x3C);
  EXPECT_TRUE(b.rig.of("eeprom-write").empty());
  auto p = b.rig.of("eeprom-write-protected");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].get("count"), "2");
}

TEST(Eeprom24lc64, WritesWithoutAProperStopNeverStart) {
  Board b;
  // Data bytes, then a repeated start: no write cycle.
  b.m.start();
  b.m.write(kAddr << 1);
  b.m.write(0x00);
  b.m.write(0x40);
  b.m.write(0xAB);
  b.m.start();
  b.m.read_transfer(kAddr, 1, true);
  // Data bytes, then a stop after three bits of another byte.
  b.m.start();
  b.m.write(kAddr << 1);
  b.m.write(0x00);
  b.m.write(0x41);
  b.m.write(0xCD);
  b.m.bit_out(1);
  b.m.bit_out(0);
  b.m.bit_out(1);
  b.m.stop();
  EXPECT_FALSE(b.dev.busy());
  b.wait_cycle();
  EXPECT_EQ(b.dev.peek(0x40), 0xFF);
  EXPECT_EQ(b.dev.peek(0x41), 0xFF);
  auto d = b.rig.of("eeprom-write-discarded");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].get("reason"), "repeated start");
  EXPECT_EQ(d[1].get("reason"), "stop inside a byte");
}

TEST(Eeprom24lc64, AnAbsentPartAcknowledgesNothing) {
  Board b({{"present", "0"}});
  EXPECT_FALSE(b.write(0, {1}));
  EXPECT_EQ(b.m.read_transfer(kAddr, 1), Bytes{});
  EXPECT_TRUE(b.rig.log.empty());
}

TEST(Eeprom24lc64, OtherBusAddressesAreNotAnswered) {
  Board b;
  for (u8 a : {0x51, 0x54, 0x57, 0x10}) EXPECT_FALSE(b.m.write_transfer(a, {0})) << int(a);
}

TEST(Eeprom24lc64, ContentsFileIsCreatedErasedAndWrittenAfterEachCycle) {
  const std::string path = temp_path("eeprom");
  std::remove(path.c_str());
  {
    Board b({{"file", path}});
    std::ifstream f(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(data.size(), 8192u);
    for (char c : data) ASSERT_EQ(static_cast<u8>(c), 0xFF);
    ASSERT_TRUE(b.write(0x1234, {0xC3, 0x5D}));
    b.wait_cycle();
  }
  // A new run (a new part object) on the same file holds what was written.
  Board again({{"file", path}});
  EXPECT_EQ(again.read(0x1234, 2), (Bytes{0xC3, 0x5D}));
  std::remove(path.c_str());
}

TEST(Eeprom24lc64, ContentsFileOfTheWrongSizeIsRefused) {
  const std::string path = temp_path("short");
  {
    std::ofstream f(path, std::ios::binary);
    f << "not an eeprom";
  }
  Eeprom24lc64 dev("eeprom", "SCL", "SDA");
  EXPECT_THROW(dev.set_param("file", path), UsageError);
  std::remove(path.c_str());
}

TEST(Eeprom24lc64, ParametersAreChecked) {
  Eeprom24lc64 dev("eeprom", "SCL", "SDA");
  EXPECT_THROW(dev.set_param("write_ms", "0"), UsageError);
  EXPECT_THROW(dev.set_param("write_ms", "fast"), UsageError);
  EXPECT_THROW(dev.set_param("wp", "maybe"), UsageError);
  EXPECT_THROW(dev.set_param("colour", "1"), UsageError);
  dev.set_param("write_ms", "1.5");
  EXPECT_EQ(dev.params()[2].value, "1.5");
}
