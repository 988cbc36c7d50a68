#include <gtest/gtest.h>

#include <vector>

#include "sim/core/sfr.h"

using namespace vb;

namespace {

// A two-register block: CTRL with aliases, a read-only bit 8 and a reserved
// bit 31 that must stay 0; DATA without aliases that records writes.
class Block : public SfrBlock {
 public:
  Block()
      : SfrBlock("TEST", 0x1F800600,
                 {{"CTRL", 0x00, 0x0100, 0x8000FFFF, 0x0000FEFF, true, 0x80000000, 0},
                  {"DATA", 0x10, 0, 0x1FF, 0x1FF, false}}) {}
  u32 on_read(size_t reg, u32 stored) override {
    reads.push_back(reg);
    return stored;
  }
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override {
    writes.push_back({reg, old_value, new_value, written, op});
  }
  struct W {
    size_t reg;
    u32 old_value, new_value, written;
    SfrOp op;
  };
  std::vector<size_t> reads;
  std::vector<W> writes;
};

struct Fixture : ::testing::Test {
  Fixture() {
    bus.add(block);
    bus.set_pc_source([] { return 0x9D001234u; });
  }
  Block block;
  SfrBus bus;
};

}  // namespace

TEST_F(Fixture, AliasesClearSetInvertAndWritableMaskHolds) {
  bus.store(0x1F800600, 4, 0x00F0);  // plain write; bit 8 read-only stays 1
  EXPECT_EQ(bus.load(0x1F800600, 4), 0x01F0u);
  bus.store(0x1F800608, 4, 0x0003);  // SET
  EXPECT_EQ(bus.load(0x1F800600, 4), 0x01F3u);
  bus.store(0x1F800604, 4, 0x0031);  // CLR
  EXPECT_EQ(bus.load(0x1F800600, 4), 0x01C2u);
  bus.store(0x1F80060C, 4, 0x0101);  // INV: bit 8 is read-only
  EXPECT_EQ(bus.load(0x1F800600, 4), 0x01C3u);
  bus.store(0x1F800600, 4, 0x7FFF00C3);  // unimplemented bits 16..30: dropped silently, no error
  EXPECT_EQ(bus.load(0x1F800600, 4), 0x01C3u);
  ASSERT_EQ(block.writes.back().op, SfrOp::Write);
}

TEST_F(Fixture, SubWordAccessesTouchOnlyTheirLanes) {
  bus.store(0x1F800600, 4, 0x0012);
  bus.store(0x1F800601, 1, 0xAB);  // byte lane 1: bits 15..8, bit 8 read-only (1)
  EXPECT_EQ(bus.load(0x1F800600, 4), 0xAB12u | 0x0100u);
  EXPECT_EQ(bus.load(0x1F800601, 1), 0xABu | 0x01u);
  bus.store(0x1F800608, 2, 0x0001);  // SET, halfword lane 0
  EXPECT_EQ(bus.load(0x1F800600, 2), 0xAB13u);
}

TEST_F(Fixture, StrictModeNamesRegisterBitAndPc) {
  try {
    bus.store(0x1F800600, 4, 0x80000000);
    FAIL() << "reserved bit accepted";
  } catch (const SimError& e) {
    std::string m = e.what();
    EXPECT_NE(m.find("bit 31 of CTRL"), std::string::npos) << m;
    EXPECT_NE(m.find("0x9D001234"), std::string::npos) << m;
  }
  try {
    bus.load(0x1F800700, 4);
    FAIL() << "unimplemented register read accepted";
  } catch (const SimError& e) {
    EXPECT_NE(std::string(e.what()).find("0xBF800700"), std::string::npos) << e.what();
  }
  EXPECT_THROW(bus.store(0x1F800614, 4, 1), SimError);  // DATA has no CLR alias
  // A CLR of other bits does not touch the reserved bit: allowed.
  EXPECT_NO_THROW(bus.store(0x1F800604, 4, 0x0001));
}

TEST_F(Fixture, NonStrictModeReadsZeroAndDropsWrites) {
  bus.set_strict(false);
  EXPECT_EQ(bus.load(0x1F800700, 4), 0u);
  EXPECT_NO_THROW(bus.store(0x1F800700, 4, 5));
  EXPECT_NO_THROW(bus.store(0x1F800600, 4, 0x80000000));
}

TEST_F(Fixture, HooksSeeReadsAndRawWrites) {
  bus.store(0x1F800610, 4, 0x3FF);  // DATA: 9 implemented bits
  ASSERT_FALSE(block.writes.empty());
  const auto& w = block.writes.back();
  EXPECT_EQ(w.reg, 1u);
  EXPECT_EQ(w.written, 0x3FFu);
  EXPECT_EQ(w.new_value, 0x1FFu);
  EXPECT_EQ(bus.load(0x1F800610, 4), 0x1FFu);
  EXPECT_EQ(block.reads.back(), 1u);
  block.reset();
  EXPECT_EQ(block.value(0), 0x0100u);
  EXPECT_EQ(block.value(1), 0u);
}
