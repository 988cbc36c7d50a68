// The decode table: no two entries claim one word, every entry is well
// formed, and words an independent assembler (llvm-mc) produced decode to
// the instruction it meant.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "sim/cpu/isa.h"

namespace vb::m4k {
namespace {

TEST(Decoder, NoTwoEntriesOverlap) {
  auto t = insn_table();
  for (size_t i = 0; i < t.size(); ++i)
    for (size_t j = i + 1; j < t.size(); ++j) {
      // Some word matches both iff they agree on the bits both fix.
      bool overlap = ((t[i].match ^ t[j].match) & t[i].mask & t[j].mask) == 0;
      EXPECT_FALSE(overlap) << t[i].name << " and " << t[j].name << " both match 0x" << std::hex
                            << ((t[i].match | t[j].match));
    }
}

TEST(Decoder, EntriesAreWellFormed) {
  for (const InsnDesc& d : insn_table()) {
    EXPECT_EQ(d.match & ~d.mask, 0u) << d.name << ": match has bits outside its mask";
    EXPECT_NE(d.fn, nullptr) << d.name;
    EXPECT_GE(d.cycles, 1u) << d.name;
    EXPECT_EQ(find_insn(d.match), &d) << d.name;
  }
}

// Encodings printed by `llvm-mc -triple=mipsel-linux-gnu -mcpu=mips32r2
// -show-encoding` (rdpgpr/wrpgpr composed by hand from their field layout).
struct Enc {
  u32 word;
  const char* name;
};
const Enc kAssembled[] = {
    {0x00041940, "sll"}, {0x00041942, "srl"}, {0x00241942, "rotr"}, {0x00041943, "sra"},
    {0x00a41804, "sllv"}, {0x00a41806, "srlv"}, {0x00a41846, "rotrv"}, {0x00a41807, "srav"},
    {0x03e00008, "jr"}, {0x03e00408, "jr.hb"}, {0x03201009, "jalr"}, {0x03201409, "jalr.hb"},
    {0x0085180a, "movz"}, {0x0085180b, "movn"}, {0x000001cc, "syscall"}, {0x0003000d, "break"},
    {0x0000000f, "sync"}, {0x00001810, "mfhi"}, {0x00600011, "mthi"}, {0x00001812, "mflo"},
    {0x00600013, "mtlo"}, {0x00850018, "mult"}, {0x00850019, "multu"}, {0x0085001a, "div"},
    {0x0085001b, "divu"}, {0x00851820, "add"}, {0x00851821, "addu"}, {0x00851822, "sub"},
    {0x00851823, "subu"}, {0x00851824, "and"}, {0x00851825, "or"}, {0x00851826, "xor"},
    {0x00851827, "nor"}, {0x0085182a, "slt"}, {0x0085182b, "sltu"}, {0x00850030, "tge"},
    {0x00850031, "tgeu"}, {0x00850032, "tlt"}, {0x00850033, "tltu"}, {0x00850034, "teq"},
    {0x00850036, "tne"}, {0x04800004, "bltz"}, {0x04810004, "bgez"}, {0x04820004, "bltzl"},
    {0x04830004, "bgezl"}, {0x04880009, "tgei"}, {0x04890009, "tgeiu"}, {0x048a0009, "tlti"},
    {0x048b0009, "tltiu"}, {0x048c0009, "teqi"}, {0x048e0009, "tnei"}, {0x04900004, "bltzal"},
    {0x04910004, "bgezal"}, {0x04920004, "bltzall"}, {0x04930004, "bgezall"}, {0x049f0008, "synci"},
    {0x08000040, "j"}, {0x0c000040, "jal"}, {0x10850004, "beq"}, {0x14850004, "bne"},
    {0x18800004, "blez"}, {0x1c800004, "bgtz"}, {0x2083fffb, "addi"}, {0x2483fffb, "addiu"},
    {0x2883fffb, "slti"}, {0x2c83fffb, "sltiu"}, {0x3083f0f0, "andi"}, {0x3483f0f0, "ori"},
    {0x3883f0f0, "xori"}, {0x3c031234, "lui"}, {0x40036001, "mfc0"}, {0x40836800, "mtc0"},
    {0x41441800, "rdpgpr"}, {0x41636000, "di"}, {0x41636020, "ei"}, {0x41c41800, "wrpgpr"},
    {0x42000018, "eret"}, {0x4200001f, "deret"}, {0x42000020, "wait"}, {0x50850004, "beql"},
    {0x54850004, "bnel"}, {0x58800004, "blezl"}, {0x5c800004, "bgtzl"}, {0x70850000, "madd"},
    {0x70850001, "maddu"}, {0x70851802, "mul"}, {0x70850004, "msub"}, {0x70850005, "msubu"},
    {0x70831820, "clz"}, {0x70831821, "clo"}, {0x7000017f, "sdbbp"}, {0x7c833900, "ext"},
    {0x7c835904, "ins"}, {0x7c0418a0, "wsbh"}, {0x7c041c20, "seb"}, {0x7c041e20, "seh"},
    {0x7c03103b, "rdhwr"}, {0x8083fffc, "lb"}, {0x8483fffc, "lh"}, {0x8883fffc, "lwl"},
    {0x8c83fffc, "lw"}, {0x9083fffc, "lbu"}, {0x9483fffc, "lhu"}, {0x9883fffc, "lwr"},
    {0xa083fffc, "sb"}, {0xa483fffc, "sh"}, {0xa883fffc, "swl"}, {0xac83fffc, "sw"},
    {0xb883fffc, "swr"}, {0xbc810008, "cache"}, {0xc0830008, "ll"}, {0xcc810008, "pref"},
    {0xe0830008, "sc"}, {0xc4820008, "lwc1"}, {0xe4820008, "swc1"}, {0xd4820008, "ldc1"},
    {0xf4820008, "sdc1"}, {0x46020800, "cop1"}, {0x44030800, "cop1"},
};

TEST(Decoder, AssemblerEncodingsDecodeToTheirInstruction) {
  for (const Enc& e : kAssembled) {
    const InsnDesc* d = find_insn(e.word);
    ASSERT_NE(d, nullptr) << e.name << " 0x" << std::hex << e.word;
    EXPECT_STREQ(d->name, e.name) << "0x" << std::hex << e.word;
  }
}

TEST(Decoder, ReservedEncodings) {
  const u32 reserved[] = {
      0x0000003f,  // SPECIAL function 0x3f
      0x00441940,  // sll with a non-zero rs field
      0x00641942,  // srl/rotr with rs = 3
      0x74000000,  // JALX: MIPS16e is not modelled
      0x42000001,  // TLBR: no TLB in the fixed mapping MMU
      0x7c000020,  // BSHFL with sa = 0
      0xfc000000,  // opcode 0x3f
      0x04040000,  // REGIMM rt = 4
  };
  for (u32 w : reserved) EXPECT_EQ(find_insn(w), nullptr) << "0x" << std::hex << w;
  // decode() agrees with the table lookup for arbitrary words.
  auto t = insn_table();
  std::mt19937 rng(1);
  for (int i = 0; i < 100000; ++i) {
    u32 w = static_cast<u32>(rng());
    const InsnDesc* d = find_insn(w);
    Decoded dec = decode(w);
    EXPECT_EQ(dec.raw, w);
    EXPECT_EQ(dec.id, d ? d - t.data() : t.size()) << "0x" << std::hex << w;
  }
}

}  // namespace
}  // namespace vb::m4k
