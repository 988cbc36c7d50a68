// The I2C primitives and EEPROM routines at the edges of their interfaces
// (the bytekeeper_cases test program on the board with its 24LC64): what
// they return and store, read from the chip's RAM, and the bus traffic as
// sigrok's i2c decoder reads it from a VCD of SCL2/SDA2.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "sim/board/brindlemark.h"
#include "tests/support/elf_symbols.h"

using namespace vb;

namespace {

std::vector<std::string> sigrok_i2c(const std::string& vcd) {
  const std::string cmd = "sigrok-cli -I vcd:downsample=100:compress=1000 -i " + vcd +
                          " -P i2c:scl=RA2:sda=RA3 -A i2c=start:repeat-start:stop:ack:nack:"
                          "address-read:address-write:data-read:data-write";
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[256];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    size_t colon = s.find(": ");
    if (colon == std::string::npos) continue;
    s = s.substr(colon + 2);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (s != "Write" && s != "Read") out.push_back(s);
  }
  EXPECT_EQ(pclose(p), 0);
  return out;
}

using Seq = std::vector<std::string>;
Seq w(u8 b) {
  char t[32];
  std::snprintf(t, sizeof t, "Data write: %02X", b);
  return {t, "ACK"};
}
Seq r(u8 b, bool ack) {
  char t[32];
  std::snprintf(t, sizeof t, "Data read: %02X", b);
  return {t, ack ? "ACK" : "NACK"};
}
Seq operator+(Seq a, const Seq& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const Seq kS = {"Start", "Address write: 50", "ACK"};
const Seq kSr = {"Start repeat", "Address read: 50", "ACK"};
const Seq kP = {"Stop"};

}  // namespace

TEST(BytekeeperCases, RoutinesAtTheEdgesOfTheirInterfaces) {
  const std::string vcd = std::string(::testing::TempDir()) + "/bytekeeper_cases_" + std::to_string(getpid()) + ".vcd";
  Board board(Board::Options{});
  board.load_image(BYTEKEEPER_CASES_ELF);
  board.start();
  {
    auto writer = board.open_vcd(vcd, "RA2,RA3");
    board.run_until(ms(60));
    writer->finish(board.sched().now());
  }
  const auto sym = test::elf_symbols(BYTEKEEPER_CASES_ELF);
  auto byte = [&](const char* name, u32 offset = 0) {
    u32 v = 0;
    EXPECT_TRUE(board.chip().peek(sym.at(name) + offset, 1, v)) << name;
    return v;
  };
  ASSERT_EQ(byte("Case_Done"), 1u);
  for (u32 i = 0; i < 10; ++i) EXPECT_EQ(byte("Case_Status", i), 0u) << "step " << i;
  EXPECT_EQ(byte("Case_Byte_Read"), 0x77u);   // written at 0x2000: the same cell as 0
  EXPECT_EQ(byte("Case_Untouched"), 0xEEu);   // length 0 stores nothing
  EXPECT_EQ(byte("Case_One"), 0x77u);
  EXPECT_EQ(byte("Case_Wrap"), 0x42u);        // 0x1FFF ...
  EXPECT_EQ(byte("Case_Wrap", 1), 0x77u);     // ... then 0x0000
  EXPECT_EQ(byte("Case_Ov_Before"), 1u);      // two bytes in, I2C2RCV never read
  EXPECT_EQ(byte("Case_Ov_Byte"), 0x11u);     // I2C_Read returns what I2C2RCV holds ...
  EXPECT_EQ(byte("Case_Ov_After"), 0u);       // ... and leaves I2COV at 0
  EXPECT_EQ(static_cast<int8_t>(byte("Case_Writes")), 0);
  EXPECT_EQ(static_cast<int8_t>(byte("Case_Writes", 1)), -1);  // loaded while the byte went out
  EXPECT_EQ(static_cast<int8_t>(byte("Case_Writes", 2)), -1);  // IWCOL is never cleared

  const Seq expected =
      // EE_Write_Byte(0x2000, 0x77): AddrH 0x00
      kS + w(0x00) + w(0x00) + w(0x77) + kP +
      // EE_Read_Byte(0)
      kS + w(0x00) + w(0x00) + kSr + r(0x77, false) + kP +
      // EE_SEQU_Write(0x1FFF, 0): the address phase and the stop
      kS + w(0x1F) + w(0xFF) + kP +
      // EE_SEQU_Read(0x0005, 0): address, Sr, A1, stop; no byte, no ACK or NACK
      kS + w(0x00) + w(0x05) + kSr + kP +
      // EE_SEQU_Read(0x2000, 1): the same as EE_Read_Byte(0)
      kS + w(0x00) + w(0x00) + kSr + r(0x77, false) + kP +
      // EE_SEQU_Write(0x1FFF, 1), EE_SEQU_Write(1, 3)
      kS + w(0x1F) + w(0xFF) + w(0x42) + kP + kS + w(0x00) + w(0x01) + w(0x11) + w(0x22) + w(0x33) + kP +
      // EE_SEQU_Read(0x1FFF, 2): one ACK, then the NACK
      kS + w(0x1F) + w(0xFF) + kSr + r(0x42, true) + r(0x77, false) + kP +
      // the overflow case: a current-address read of three bytes
      Seq{"Start", "Address read: 50", "ACK"} + r(0x11, true) + r(0x22, true) + r(0x33, false) + kP +
      // the collision: 0x1F never reaches the bus
      kS + w(0x00) + kP;
  const Seq got = sigrok_i2c(vcd);
  EXPECT_EQ(got, expected);
  std::remove(vcd.c_str());
}
