// The core's debugging hooks: halts, breakpoints, watchpoints, single step
// and the instruction trace. The run loop calls debug_after() and
// debug_before() from its slow path, only while Core::dbg_attn is set.
#include "sim/cpu/core.h"

#include <algorithm>

namespace vb::m4k {

void Core::halt(const HaltInfo& why) {
  halted = true;
  halt_info = why;
  stepping = false;
  debug_changed();
  if (on_halt) on_halt();
}

bool Core::code_word(u32 va, u32& w) {
  u32 idx = (va - fw_base) >> 2;
  if (!(va & 3) && idx < fw_words) {
    std::memcpy(&w, fw_host + size_t{idx} * 4, 4);
    return true;
  }
  u32 pa;
  bool c;
  if ((va & 3) || !translate(va, pa, c)) return false;
  const MemRegion* reg = find_region(pa);
  if (!reg || !reg->host || pa - reg->base > reg->size - 4) return false;
  std::memcpy(&w, reg->host + (pa - reg->base), 4);
  return true;
}

// Would the instruction at pc load or store inside a watched range? Its
// effective address is known before it runs: r[rs] + offset for every load
// and store. lwl/lwr/swl/swr count as touching their whole aligned word.
// An access that will fault (misaligned, not translatable) touches nothing.
bool Core::watch_hit(u32& addr, WatchKind& kind) {
  u32 w;
  if (!code_word(pc, w)) return false;
  unsigned n = 0;
  bool store = false, word = false;
  switch (w >> 26) {
    case 0x20: case 0x24: n = 1; break;            // lb, lbu
    case 0x21: case 0x25: n = 2; break;            // lh, lhu
    case 0x23: case 0x30: n = 4; break;            // lw, ll
    case 0x22: case 0x26: word = true; break;      // lwl, lwr
    case 0x28: n = 1, store = true; break;         // sb
    case 0x29: n = 2, store = true; break;         // sh
    case 0x2B: n = 4, store = true; break;         // sw
    case 0x2A: case 0x2E: word = store = true; break;  // swl, swr
    case 0x38:                                     // sc stores only with LLbit set
      if (!llbit) return false;
      n = 4, store = true;
      break;
    default: return false;
  }
  u32 va = r[w >> 21 & 31] + static_cast<u32>(static_cast<i32>(static_cast<int16_t>(w & 0xFFFF)));
  if (word) {
    va &= ~3u;
    n = 4;
  } else if (va & (n - 1)) {
    return false;
  }
  u32 pa;
  bool c;
  if (!translate(va, pa, c)) return false;
  for (const Watchpoint& wp : watches) {
    bool kind_ok = wp.kind == WatchKind::Access || (wp.kind == WatchKind::Write) == store;
    if (kind_ok && pa < wp.pa + wp.len && wp.pa < pa + n) {
      addr = wp.va;
      kind = wp.kind;
      return true;
    }
  }
  return false;
}

bool Core::debug_after() {
  if (tr_armed && insns != tr_insns) trace_emit();
  if (exc_pending) {
    exc_pending = false;
    halt(exc_info);
    return true;
  }
  if (stepping && (cycles != step_c0 || pc != step_pc0)) {
    HaltInfo h;
    h.reason = HaltReason::Step;
    halt(h);
    return true;
  }
  return false;
}

bool Core::debug_before() {
  bool skip = skip_armed && pc == skip_pc;
  skip_armed = false;
  for (const Breakpoint& b : bps) {
    if (b.va == pc && !skip) {
      HaltInfo h;
      h.reason = HaltReason::Breakpoint;
      h.hardware = b.hw;
      halt(h);
      return true;
    }
  }
  if (!watches.empty()) {
    HaltInfo h;
    if (watch_hit(h.addr, h.watch)) {
      h.reason = HaltReason::Watchpoint;
      halt(h);
      return true;
    }
  }
  if (on_trace) trace_snapshot();
  return false;
}

void Core::debug_exception(unsigned code, u32 epc_, u32 addr, bool irq) {
  if (on_trace) {
    if (tr_armed) trace_emit();
    TraceStep s;
    s.kind = irq ? TraceStep::Interrupt : TraceStep::Exception;
    s.t = sched.now();
    s.pc = pc;
    s.exccode = irq ? req_vector : code;
    s.epc = epc_;
    if (on_trace && !on_trace(s)) on_trace = nullptr;
  }
  if (dbg_attached && !irq) {
    exc_pending = true;
    exc_info = HaltInfo{};
    exc_info.reason = HaltReason::Exception;
    exc_info.exccode = code;
    exc_info.epc = epc_;
    exc_info.badvaddr = addr;
  }
  debug_changed();
}

void Core::trace_snapshot() {
  tr_step = TraceStep{};
  tr_step.t = sched.now();
  tr_step.pc = pc;
  if (!code_word(pc, tr_step.word)) tr_step.word = 0;
  std::copy(std::begin(r), std::end(r), tr_regs);
  tr_regs[32] = hi;
  tr_regs[33] = lo;
  tr_insns = insns;
  tr_armed = true;
}

void Core::trace_emit() {
  tr_armed = false;
  u32 now[34];
  std::copy(std::begin(r), std::end(r), now);
  now[32] = hi;
  now[33] = lo;
  for (unsigned i = 1; i < 34; ++i) {
    if (now[i] != tr_regs[i]) {
      tr_step.written |= u64{1} << i;
      tr_step.value[i] = now[i];
    }
  }
  if (on_trace && !on_trace(tr_step)) {
    on_trace = nullptr;
    debug_changed();
  }
}

}  // namespace vb::m4k
