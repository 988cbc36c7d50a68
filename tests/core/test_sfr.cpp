#include <gtest/gtest.h>

#include <functional>
#include <string>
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

namespace {

// A register declared by fields, as a reference-manual table reads:
// bit 0 W1C flag, bits 2:1 a mode with 11 reserved, bit 3 read-only status,
// bit 6 r-1, bit 7 r-0, bits 15:8 data; bits 5:4 and 31:16 unimplemented.
class FieldBlock : public SfrBlock {
 public:
  FieldBlock()
      : SfrBlock("FLD", 0x1F800800,
                 {SfrReg::with_fields("FCON", 0x00, 0x0049,
                                      {{"FLAG", 0, 1, Acc::W1C},
                                       {"MODE", 1, 2, Acc::RW, 1u << 3},
                                       {"BUSY", 3, 1, Acc::R},
                                       {"RSV1", 6, 1, Acc::Rsv1},
                                       {"RSV0", 7, 1, Acc::Rsv0},
                                       {"DATA", 8, 8}}),
                  [] {
                    SfrReg r = SfrReg::with_fields("FKEY", 0x10, 0, {{"KEY", 0, 32}});
                    r.write_only = true;
                    return r;
                  }()}) {}
};

struct Fields : ::testing::Test {
  Fields() {
    bus.add(block);
    bus.set_pc_source([] { return 0x9D000ABCu; });
  }
  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const SimError& e) {
      return e.what();
    }
    return "";
  }
  FieldBlock block;
  SfrBus bus;
};

}  // namespace

TEST_F(Fields, MasksComeFromTheFields) {
  const SfrReg& d = block.desc(0);
  EXPECT_EQ(d.mask, 0xFFCFu);
  EXPECT_EQ(d.writable, 0xFF06u);  // MODE and DATA
  EXPECT_EQ(d.w1c, 0x1u);
  EXPECT_EQ(d.reserved, 0xC0u);
  EXPECT_EQ(d.reserved_value, 0x40u);
  EXPECT_EQ(d.bits("DATA"), 0xFF00u);
  EXPECT_THROW(d.bits("NOPE"), SimError);
  // Overlapping fields and a reset value outside the fields are caught.
  EXPECT_THROW(SfrReg::with_fields("X", 0, 0, {{"A", 0, 4}, {"B", 3, 2}}), SimError);
  EXPECT_THROW(SfrReg::with_fields("X", 0, 0x100, {{"A", 0, 4}}), SimError);
}

TEST_F(Fields, WriteOneToClearAndReadOnlyBits) {
  EXPECT_EQ(bus.load(0x1F800800, 4), 0x49u);  // FLAG, BUSY, RSV1 at reset
  bus.store(0x1F800800, 4, 0x0040);           // a 0 in FLAG leaves it
  EXPECT_EQ(bus.load(0x1F800800, 4), 0x49u);
  bus.store(0x1F800800, 4, 0x1241);  // FLAG cleared, DATA and MODE written; BUSY stays
  EXPECT_EQ(bus.load(0x1F800800, 4), 0x1248u | 0x40u);
  block.value(0) |= 1;  // hardware sets the flag again
  bus.store(0x1F800808, 4, 0x1);  // through the SET alias a 1 still clears it
  EXPECT_EQ(bus.load(0x1F800800, 4) & 1, 0u);
  bus.store(0x1F800800, 4, 0xFFFF0040 | 0x0030);  // unimplemented bits: ignored, no report
  EXPECT_EQ(bus.load(0x1F800800, 4) & 0xFFFF0030u, 0u);
}

// Every kind of report strict mode makes names what and where.
TEST_F(Fields, StrictModeReportsNameRegisterFieldAndPc) {
  struct Case {
    const char* what;
    std::function<void(SfrBus&)> access;
    const char* expect;
  };
  const Case cases[] = {
      {"unknown address", [](SfrBus& b) { b.load(0x1F800900, 4); }, "read of unimplemented SFR 0xBF800900"},
      {"unknown write", [](SfrBus& b) { b.store(0x1F800900, 4, 1); }, "write of unimplemented SFR 0xBF800900"},
      {"alias read", [](SfrBus& b) { b.load(0x1F800804, 4); }, "read of FCONCLR 0xBF800804"},
      {"write-only read", [](SfrBus& b) { b.load(0x1F800810, 4); }, "read of write-only register FKEY"},
      {"r-1 bit cleared", [](SfrBus& b) { b.store(0x1F800800, 4, 0x0000); }, "reserved bit 6 of FCON"},
      {"r-0 bit set", [](SfrBus& b) { b.store(0x1F800808, 4, 0x0080); }, "reserved bit 7 of FCON"},
      {"reserved encoding", [](SfrBus& b) { b.store(0x1F800808, 4, 0x0006); },
       "reserved value 3 to FCON.MODE"},
  };
  for (const Case& c : cases) {
    std::string m = error_of([&] { c.access(bus); });
    EXPECT_NE(m.find(c.expect), std::string::npos) << c.what << ": " << m;
    EXPECT_NE(m.find("at pc 0x9D000ABC"), std::string::npos) << c.what << ": " << m;
  }
  // Nothing changed by a rejected write.
  EXPECT_EQ(bus.load(0x1F800800, 4), 0x49u);
  // Without strict mode the same accesses go through quietly.
  bus.set_strict(false);
  for (const Case& c : cases) EXPECT_EQ(error_of([&] { c.access(bus); }), "") << c.what;
  EXPECT_EQ(bus.load(0x1F800804, 4), 0u);
}
