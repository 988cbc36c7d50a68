// What a debugger (sim/debug) and the instruction trace see of the core:
// why it halted and what one instruction did.
#pragma once
#include "sim/core/types.h"

namespace vb {

enum class HaltReason : u8 {
  None,        // running (or never halted)
  Request,     // halted from outside: attach, Ctrl-C
  Breakpoint,  // the next instruction is at a breakpoint (not executed)
  Watchpoint,  // the next instruction would touch a watched range (not executed)
  Step,        // one instruction, or the entry into an interrupt handler
  Exception,   // a guest exception was taken: pc is at its vector
};

// The access a watchpoint stops on (the numbers are GDB's Z2..Z4 types).
enum class WatchKind : u8 { Write = 2, Read = 3, Access = 4 };

struct HaltInfo {
  HaltReason reason = HaltReason::None;
  bool hardware = false;  // Breakpoint: one of the hardware breakpoints
  WatchKind watch = WatchKind::Write;  // Watchpoint: the watchpoint's kind
  u32 addr = 0;                        // Watchpoint: the watchpoint's address
  unsigned exccode = 0;                // Exception: Cause.ExcCode
  u32 epc = 0, badvaddr = 0;           // Exception
};

// One step of the trace: an instruction executed (or trapped), or the entry
// into an exception or interrupt handler.
struct TraceStep {
  enum Kind : u8 { Insn, Interrupt, Exception };
  Kind kind = Insn;
  Time t = 0;    // board time when it started
  u32 pc = 0;    // Insn: its address; otherwise the vector entered
  u32 word = 0;  // Insn: the instruction word
  unsigned exccode = 0;  // Exception: Cause.ExcCode; Interrupt: the vector number
  u32 epc = 0;           // Exception: the restart address
  // Insn: the registers it changed. Bit i is GPR i, bit 32 hi, bit 33 lo;
  // value[] holds the new values at the same indices.
  u64 written = 0;
  u32 value[34] = {};
};

}  // namespace vb
