// The instruction table: one match/mask pair and one body per instruction.
#pragma once
#include <span>

#include "sim/cpu/core.h"

namespace vb::m4k {

struct InsnDesc {
  const char* name;
  u32 match;  // the fixed bits
  u32 mask;   // which bits are fixed
  Handler fn;
  unsigned cycles;  // issue cycles (the first overlaps the fetch)
};

// Every instruction issues in one cycle (the first overlaps the fetch); the
// longer multiply/divide results are modelled by the bodies (see isa.cpp).
constexpr unsigned kIssueCycles = 1;

// Every instruction the core implements; the entries never overlap.
std::span<const InsnDesc> insn_table();
// The entry matching w, or nullptr (a reserved instruction).
const InsnDesc* find_insn(u32 w);
// The predecoded form of w (a Reserved Instruction body when none matches).
Decoded decode(u32 w);

}  // namespace vb::m4k
