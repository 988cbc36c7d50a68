// bytekeeper on the board, read from inside the chip after its EEPROM test:
// I2C_Status (what the last routine's waits ran into) and I2C_Read_Valid
// (which bytes the part really sent) for a working EEPROM and for each way
// it can fail, and how long the waits take with a working part under the
// display interrupt (the test build that keeps I2C_Wait_Longest).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sim/board/brindlemark.h"
#include "tests/support/elf_symbols.h"

using namespace vb;

namespace {

struct Outcome {
  u8 status = 0;
  std::vector<bool> valid;
  std::vector<u32> longest;  // core-timer counts, test build only
};

// Runs the image to just after its EEPROM test (the loop starts at about
// 2.56 s) and reads the globals.
Outcome run(const char* elf, const std::vector<const char*>& sets) {
  Board board(Board::Options{});
  for (const char* s : sets) board.set(s);
  board.load_image(elf);
  board.start();
  board.run_until(ms(2700));
  const auto sym = test::elf_symbols(elf);
  Outcome o;
  u32 v = 0;
  EXPECT_TRUE(board.chip().peek(sym.at("I2C_Status"), 1, v));
  o.status = static_cast<u8>(v);
  for (u32 i = 0; i < 16; ++i) {
    EXPECT_TRUE(board.chip().peek(sym.at("I2C_Read_Valid") + i, 1, v));
    o.valid.push_back(v != 0);
  }
  if (sym.count("I2C_Wait_Longest"))
    for (u32 i = 0; i < 4; ++i) {
      EXPECT_TRUE(board.chip().peek(sym.at("I2C_Wait_Longest") + 4 * i, 4, v));
      o.longest.push_back(v);
    }
  return o;
}

// I2C_Status bits (bytekeeper/i2c.h), written out again here.
constexpr u8 kDone = 0x02, kAck = 0x08, kRestart = 0x80;

}  // namespace

TEST(BytekeeperStatus, EachFailureIsRecordedAndNoByteIsTakenForData) {
  struct Case {
    const char* name;
    std::vector<const char*> sets;
    u8 status;          // after the last routine (the sequential read)
    bool byte0, rest;   // I2C_Read_Valid[0], [1..15]
  };
  const Case cases[] = {
      {"working part", {}, 0, true, true},
      // The address byte after the unanswered control byte waits out its bound.
      {"no part", {"eeprom.present=0"}, kAck, false, false},
      // The start cannot begin (bus collision): no master event; the stop that
      // releases the bus completes.
      {"SDA held low", {"eeprom.stuck=sda"}, kDone, false, false},
      // Nor here, and the stop cannot complete: the module is switched off and on.
      {"SCL held low", {"eeprom.stuck=scl"}, kDone | kRestart, false, false},
      // Busy through the read of byte 0 (and the sequential write); done by
      // the sequential read.
      {"long write cycle", {"eeprom.write_ms=400"}, 0, false, true},
      {"write protected", {"eeprom.wp=1"}, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(BYTEKEEPER_ELF, c.sets);
    EXPECT_EQ(o.status, c.status) << std::hex << int(o.status);
    EXPECT_EQ(o.valid[0], c.byte0);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(o.valid[i], c.rest) << i;
  }
}

TEST(BytekeeperStatus, WaitsWithAWorkingPartStayFarBelowTheirBound) {
  const Outcome o = run(BYTEKEEPER_WAITS_ELF, {});
  ASSERT_EQ(o.longest.size(), 4u);
  EXPECT_EQ(o.status, 0);
  const char* names[] = {"I2C_Idle", "I2C_Done", "I2C_Read", "acknowledge poll"};
  constexpr u32 kCountsPerUs = 20;  // SYSCLK 40 MHz / 2
  for (int k = 0; k < 4; ++k)
    std::printf("longest %s: %u us\n", names[k], static_cast<unsigned>(o.longest[k] / kCountsPerUs));
  // A byte with its acknowledge is 9 x 10.2 us; the bound is 2000 us.
  EXPECT_GT(o.longest[1], 85 * kCountsPerUs);
  EXPECT_LT(o.longest[1], 250 * kCountsPerUs);
  for (u32 t : o.longest) EXPECT_LT(t, 500 * kCountsPerUs);
}
