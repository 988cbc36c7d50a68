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

// ---- the CPU's direct register path ----------------------------------------
// The same guest program on two CPUs, one reaching the registers only through
// SfrBus::load/store, the other through handles (SfrBus::io_reg): register
// values, what the models' hooks see (and when), loaded values, cycle counts
// and strict mode's reports must be the same.
#include <cstring>
#include <map>

#include "sim/core/scheduler.h"
#include "sim/cpu/cpu.h"

namespace {

// CTRL (aliases, read-only bit 8, reserved bit 31 = 0), STAT (W1C flags),
// a live counter, a write-only key, a register without aliases and a plain
// one (no behaviour on reads or writes).
class DirectBlock : public SfrBlock {
 public:
  explicit DirectBlock(Scheduler& s)
      : SfrBlock("DIRECT", 0x1F800600,
                 {{"CTRL", 0x00, 0x0100, 0x8000FFFF, 0x0000FEFF, true, 0x80000000, 0},
                  SfrReg::with_fields("STAT", 0x10, 0x0F,
                                      {{"FLAGS", 0, 4, Acc::W1C}, {"BUSY", 4, 1, Acc::R}, {"MODE", 8, 4}}),
                  [] {
                    SfrReg r{"CNT", 0x20, 0, 0xFFFF, 0xFFFF};
                    r.live = true;
                    return r;
                  }(),
                  [] {
                    SfrReg r{"KEY", 0x30, 0, 0xFFFFFFFF, 0xFFFFFFFF};
                    r.write_only = true;
                    return r;
                  }(),
                  {"NOALIAS", 0x40, 0, 0x3FF, 0x3FF, false},
                  {"PLAIN", 0x50, 0x5, 0xFFFF, 0x0FFF}}),
        sched(s) {
    set_plain(5, true, true);
  }
  u32 on_read(size_t reg, u32 stored) override {
    if (reg == 5) return stored;
    log.push_back({sched.now(), 'r', reg, stored, 0, 0, SfrOp::Write});
    return reg == 2 ? live_value(2) : stored;
  }
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override {
    if (reg == 5) return;
    log.push_back({sched.now(), 'w', reg, old_value, new_value, written, op});
    if (reg == 2) base = sched.now() - Time{new_value} * 1000;
  }
  u32 live_value(size_t reg) override {
    return reg == 2 ? static_cast<u32>((sched.now() - base) / 1000) & 0xFFFF : value(reg);
  }
  struct Call {
    Time t;
    char kind;
    size_t reg;
    u32 a, b, c;
    SfrOp op;
    bool operator==(const Call&) const = default;
  };
  Scheduler& sched;
  Time base = 0;
  std::vector<Call> log;
};

// RAM at 0 and boot flash at 0x1FC00000 as plain memory; the SFR window.
struct SfrCpuBus : CpuBus {
  explicit SfrCpuBus(SfrBus& s, bool d) : sfr(s), direct(d) {}
  SfrBus& sfr;
  bool direct;
  std::vector<u8> ram = std::vector<u8>(4096), boot = std::vector<u8>(4096);
  MemRegion r_ram{0, 4096, ram.data(), true, true};
  MemRegion r_boot{0x1FC00000, 4096, boot.data(), false, true};
  unsigned bus_accesses = 0;
  const MemRegion* region(u32 pa) override {
    for (MemRegion* r : {&r_ram, &r_boot})
      if (pa - r->base < r->size) return r;
    return nullptr;
  }
  bool io_load(u32 pa, unsigned n, u32& v) override {
    if (!sfr.contains(pa)) return false;
    ++bus_accesses;
    v = sfr.load(pa, n);
    return true;
  }
  bool io_store(u32 pa, unsigned n, u32 v) override {
    if (!sfr.contains(pa)) return false;
    ++bus_accesses;
    sfr.store(pa, n, v);
    return true;
  }
  unsigned fetch_cycles(u32, bool) override { return 2; }
  unsigned data_cycles(u32 pa, bool, bool) override { return sfr.contains(pa) ? 3 : 1; }
  bool io_reg(u32 pa, bool, IoReg& out) override {
    if (!direct || !sfr.io_reg(pa, out)) return false;
    out.load_cost = 3;  // as data_cycles; the store's cost asked per access
    return true;
  }
};

constexpr u32 I(u32 op, u32 rs, u32 rt, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
constexpr u32 lui(u32 rt, u32 imm) { return I(15, 0, rt, imm); }
constexpr u32 ori(u32 rt, u32 rs, u32 imm) { return I(13, rs, rt, imm); }
constexpr u32 sw(u32 rt, u32 off, u32 base) { return I(0x2B, base, rt, off); }
constexpr u32 sh(u32 rt, u32 off, u32 base) { return I(0x29, base, rt, off); }
constexpr u32 lw(u32 rt, u32 off, u32 base) { return I(0x23, base, rt, off); }

struct Access {
  bool store;
  u32 offset;  // from 0xBF800600
  u32 value;
  unsigned size = 4;
};

struct Outcome {
  std::map<std::string, u32> regs;
  std::vector<DirectBlock::Call> log;
  std::vector<u32> loaded;
  u64 cycles = 0, insns = 0;
  std::string error;
  unsigned bus_accesses = 0;
};

Outcome run_program(const std::vector<Access>& prog, bool strict, bool direct) {
  Scheduler sched;
  DirectBlock block(sched);
  SfrBus sfr;
  sfr.add(block);
  sfr.set_strict(strict);
  SfrCpuBus bus(sfr, direct);
  Cpu cpu(bus, sched, Cpu::Options{});
  cpu.set_sysclk_period(1000);
  cpu.reset();
  std::vector<u32> code = {lui(1, 0xBF80), lui(5, 0xA000)};
  u32 slot = 0;
  for (const Access& a : prog) {
    code.push_back(lui(2, a.value >> 16));
    code.push_back(ori(2, 2, a.value));
    if (a.store) {
      code.push_back(a.size == 4 ? sw(2, 0x600 + a.offset, 1) : sh(2, 0x600 + a.offset, 1));
    } else {
      code.push_back(lw(4, 0x600 + a.offset, 1));
      code.push_back(sw(4, 4 * slot++, 5));
    }
  }
  code.push_back(I(4, 0, 0, 0xFFFF));  // b .
  code.push_back(0);
  std::memcpy(bus.boot.data(), code.data(), code.size() * 4);
  Outcome o;
  try {
    cpu.run(Time{1000} * 2000);
  } catch (const SimError& e) {
    o.error = e.what();
  }
  for (size_t i = 0; i < block.count(); ++i) o.regs[block.desc(i).name] = block.value(i);
  o.log = block.log;
  for (u32 i = 0; i < slot; ++i) {
    u32 v;
    std::memcpy(&v, bus.ram.data() + 4 * i, 4);
    o.loaded.push_back(v);
  }
  o.cycles = cpu.cycles();
  o.insns = cpu.instructions();
  o.bus_accesses = bus.bus_accesses;
  return o;
}

}  // namespace

TEST(DirectRegisterPath, SameAsTheBusForEveryKindOfRegister) {
  // Each access twice or more in a row, so that the CPU's handle is used.
  const std::vector<Access> common = {
      {true, 0x00, 0x00F0}, {true, 0x00, 0x00F1}, {false, 0x00, 0}, {false, 0x00, 0},   // CTRL
      {true, 0x08, 0x0003}, {true, 0x08, 0x0300}, {false, 0x00, 0},                     // CTRLSET
      {true, 0x04, 0x0031}, {true, 0x04, 0x0100}, {true, 0x0C, 0x0101}, {true, 0x0C, 0x0F0F},
      {true, 0x00, 0x7FFF00C3}, {true, 0x00, 0x7FFF00C3}, {false, 0x00, 0},
      {true, 0x10, 0x0305}, {true, 0x10, 0x0000}, {false, 0x10, 0}, {false, 0x10, 0},  // STAT: W1C
      {true, 0x18, 0x0002}, {true, 0x18, 0x0008}, {true, 0x1C, 0x0F00}, {false, 0x10, 0},
      {true, 0x20, 0x0100}, {true, 0x20, 0x0200}, {false, 0x20, 0}, {false, 0x20, 0},  // live CNT
      {true, 0x28, 0x1000}, {true, 0x24, 0x0001}, {false, 0x20, 0},
      {true, 0x30, 0xAA996655}, {true, 0x30, 0x556699AA},                               // write-only KEY
      {true, 0x40, 0x0155}, {true, 0x40, 0x07FF}, {false, 0x40, 0}, {false, 0x40, 0},  // NOALIAS
      {true, 0x50, 0x1234}, {true, 0x50, 0xFFFF}, {false, 0x50, 0}, {true, 0x54, 0x00F0},
      {true, 0x58, 0x0007}, {true, 0x5C, 0x0101}, {false, 0x50, 0}, {false, 0x50, 0},  // PLAIN
      {true, 0x00, 0x0ABC, 2}, {true, 0x02, 0x0001, 2}, {false, 0x00, 0},               // half words
  };
  // Accesses strict mode reports (reserved bit, alias and write-only reads,
  // aliases of a register without them): without it they take effect or
  // read 0.
  std::vector<Access> loose = common;
  for (Access a : std::vector<Access>{{true, 0x08, 0x80000001}, {true, 0x08, 0x80000002}, {false, 0x00, 0},
                                      {false, 0x08, 0}, {false, 0x08, 0}, {false, 0x30, 0}, {false, 0x30, 0},
                                      {true, 0x48, 0x0001}, {true, 0x48, 0x0002}, {false, 0x40, 0}})
    loose.push_back(a);
  std::vector<Access> reported = common;
  reported.push_back({true, 0x00, 0x00F2});
  reported.push_back({true, 0x08, 0x80000000});  // reserved bit 31 set: strict stops here
  reported.push_back({true, 0x00, 0x00F3});
  struct Case {
    const char* what;
    const std::vector<Access>& prog;
    bool strict;
  } cases[] = {{"strict", common, true}, {"not strict", loose, false}, {"strict report", reported, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome bus = run_program(c.prog, c.strict, false), direct = run_program(c.prog, c.strict, true);
    EXPECT_EQ(bus.regs, direct.regs);
    EXPECT_TRUE(bus.log == direct.log) << bus.log.size() << " hook calls through the bus, " << direct.log.size()
                                        << " direct";
    EXPECT_EQ(bus.loaded, direct.loaded);
    EXPECT_EQ(bus.cycles, direct.cycles);
    EXPECT_EQ(bus.insns, direct.insns);
    EXPECT_EQ(bus.error, direct.error);
    // The handles were used, and the work was not trivial.
    EXPECT_LT(direct.bus_accesses + 10, bus.bus_accesses);
    EXPECT_GT(bus.log.size(), 20u);
  }
  // The report names the access as without handles.
  Outcome r = run_program(reported, true, true);
  EXPECT_NE(r.error.find("reserved bit 31 of CTRL"), std::string::npos) << r.error;
  EXPECT_EQ(r.regs.at("CTRL") & 0xFFFF, 0x01F2u);  // the store before it, bit 8 read-only at 1
}

TEST(DirectRegisterPath, HandlesOnlyWhereTheBusWouldDoNothingElse) {
  Scheduler sched;
  DirectBlock block(sched);
  SfrBus sfr;
  sfr.add(block);
  struct Case {
    u32 pa;
    bool strict, exists, load, store, read_hook, write_hook;
  } cases[] = {
      {0x1F800600, true, true, true, false, true, true},     // CTRL: a reserved bit strict mode checks
      {0x1F800600, false, true, true, true, true, true},
      {0x1F800608, false, true, false, true, true, true},    // CTRLSET: reads are undefined
      {0x1F800610, true, true, true, false, true, true},     // STAT has fields strict mode checks
      {0x1F800610, false, true, true, true, true, true},
      {0x1F800620, false, true, true, false, true, true},    // live: a store starts from live_value()
      {0x1F800630, false, true, false, true, true, true},    // write-only
      {0x1F800640, true, true, true, true, true, true},      // NOALIAS
      {0x1F800644, true, false, false, false, false, false},  // ... its CLR address is nothing
      {0x1F800650, true, true, true, true, false, false},    // PLAIN: no hooks
      {0x1F800654, true, true, false, true, false, false},
      {0x1F800660, true, false, false, false, false, false},  // unimplemented
      {0x1F800602, false, false, false, false, false, false},  // not word aligned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pa);
    sfr.set_strict(c.strict);
    IoReg h;
    ASSERT_EQ(sfr.io_reg(c.pa, h), c.exists);
    if (!c.exists) continue;
    EXPECT_EQ(h.load, c.load);
    EXPECT_EQ(h.store, c.store);
    EXPECT_EQ(h.read_hook != nullptr, c.read_hook);
    EXPECT_EQ(h.write_hook != nullptr, c.write_hook);
    EXPECT_EQ(h.op, static_cast<IoReg::Op>((c.pa >> 2) & 3));
  }
}
