// The M4K core: run loop, address translation, memory access, exceptions,
// CP0 and the core timer. Instruction bodies are in isa.cpp.
#include "sim/cpu/core.h"

#include <algorithm>

#include "sim/cpu/isa.h"

namespace vb::m4k {

namespace {

// CP0 read-only identification values of the PIC32MX's M4K (see the notes
// in cpu.h: from memory of the data sheet, not checked against silicon).
constexpr u32 kPRId = 0x00018700;     // company 0x01 (MIPS), processor 0x87 (M4K), revision 0
// K0, KU and K23 all come up as 2. translate() treats only the value 3 as cacheable, so every
// segment is uncached until firmware writes Config.
constexpr u32 kConfigReset = 0xA4000582;  // M, K23=2, KU=2, AR=1 (r2), MT=3 (FMT), K0=2
constexpr u32 kConfigWritable = 0x7E000007;  // K23, KU, K0
constexpr u32 kConfig1 = 0x80000006;  // M, CA (MIPS16e), EP (EJTAG); no FPU, no caches
constexpr u32 kConfig2 = 0x80000000;  // M
constexpr u32 kConfig3 = 0x00000060;  // VEIC, VInt
constexpr u32 kStatusWritable = 0x1858FF17;  // CU0 RP BEV SR NMI IM/IPL UM ERL EXL IE
// TI is left out on purpose: a write to Cause cannot clear a pending timer interrupt, only a write
// to Compare does.
constexpr u32 kCauseWritable = 0x08800300;   // DC IV IP1..0

// Virtual segment [lo, hi) containing va, for the linear windows.
void segment(bool flat, u32 va, u64& lo, u64& hi) {
  if (flat) {
    lo = 0, hi = u64{1} << 32;
  } else if (va < 0x80000000u) {
    lo = 0, hi = 0x80000000u;
  } else if (va < 0xA0000000u) {
    lo = 0x80000000u, hi = 0xA0000000u;
  } else if (va < 0xC0000000u) {
    lo = 0xA0000000u, hi = 0xC0000000u;
  } else {
    lo = 0xC0000000u, hi = u64{1} << 32;
  }
}

}  // namespace

Core::Core(CpuBus& b, Scheduler& s, bool flat_mode, unsigned shadow_sets)
    : bus(b), sched(s), flat(flat_mode) {
  // SRSCtl holds set numbers in 4-bit fields, so 16 sets is the limit. At least one set must exist
  // because r always mirrors one.
  shadow_sets = std::clamp(shadow_sets, 1u, 16u);
  hss = shadow_sets - 1;
  sets.assign(size_t{shadow_sets} * 32, 0);
  // Needs hss and sets in place, since it clears the sets and puts hss into SRSCtl.
  reset();
}

void Core::reset() {
  // Must come first: t_base below is taken from sched.now(), which lags behind while run() keeps
  // time as cycles.
  sync_time();
  std::fill(sets.begin(), sets.end(), 0);
  std::fill(std::begin(r), std::end(r), 0);
  live_set = 0;
  hi = lo = 0;
  llbit = false;
  ds_at = kNoDs;
  waiting = false;
  req_ripl = req_vector = req_ss = 0;
  cause = 0;
  epc = errorepc = badvaddr = 0;
  ebase = 0x80000000;
  intctl = 0;
  srsctl = hss << 26;
  srsmap = 0;
  config = kConfigReset;
  debug = depc = desave = 0;
  if (flat) {
    // A user process: no privileges, the counter readable through rdhwr.
    status = kStUM;
    hwrena = 0xF;
    pc = 0;
  } else {
    // ERL makes the core start in kernel mode with interrupts blocked and kuseg mapped one to one.
    status = kStBEV | kStERL;
    hwrena = 0;
    pc = 0xBFC00000;
  }
  npc = pc + 4;
  cur_pc = pc;
  count_base = 0;
  t_base = sched.now();
  count_stopped = false;
  compare = 0;
  // Count and Compare are both 0 here, so the first match is a full 2^32 ticks away, not
  // immediate.
  schedule_timer();
  invalidate_windows();
  forget_io_regs();
  update_attention();
}

// Changes the clock without disturbing what has already elapsed. Time and Count are first brought
// up to date at the old period, then the timer event is placed again for the new one. Assigning
// period any earlier would re-price cycles that have already run.
void Core::set_period(Time p) {
  if (p == 0) throw SimError("cpu: SYSCLK period must not be zero");
  sync_time();  // the cycles so far at the old period
  // The cached conversion of run()'s bound into cycles was made with the old period.
  lim_valid = false;
  rebase_count();
  period = p;
  schedule_timer();
}

// Takes the interrupt controller's current request and mirrors it into Cause.RIPL and SRSCtl. A
// set number above hss falls back to set 0, so set_css() is never handed a missing set from here.
// update_attention() then ends the fast path if the request can be taken.
void Core::set_request(unsigned ripl, unsigned vector, unsigned ss) {
  req_ripl = ripl & 0x3F;
  req_vector = vector & 0x3F;
  req_ss = ss <= hss ? ss : 0;
  cause = (cause & ~kCaRIPLMask) | (req_ripl << kCaRIPLShift);
  srsctl = (srsctl & ~(0xFu << 18)) | (req_ss << 18);
  update_attention();
}

// Makes css the current shadow set. The caller must pass a number no greater than hss, because it
// indexes sets directly. The outgoing registers are saved before the new ones are loaded, as r
// holds the only up-to-date copy of the live set.
void Core::set_css(unsigned css) {
  srsctl = (srsctl & ~0xFu) | css;
  if (css == live_set) return;
  std::copy(std::begin(r), std::end(r), sets.begin() + size_t{live_set} * 32);
  std::copy_n(sets.begin() + size_t{css} * 32, 32, std::begin(r));
  live_set = css;
}

// ---- translation and memory ------------------------------------------------

bool Core::translate(u32 va, u32& pa, bool& cacheable) const {
  if (flat) {
    pa = va;
    cacheable = false;
    return true;
  }
  if (va >= 0x80000000u) {
    if (!kernel()) return false;
    if (va < 0xA0000000u) {
      // Both unmapped kernel segments drop the top three bits, so 0x9FC00000 and 0xBFC00000 both
      // reach physical 0x1FC00000.
      pa = va & 0x1FFFFFFF;
      cacheable = (config & 7) == 3;
    } else if (va < 0xC0000000u) {
      pa = va & 0x1FFFFFFF;
      cacheable = false;
    } else {
      pa = va;
      cacheable = ((config >> 28) & 7) == 3;
    }
    return true;
  }
  // kuseg: identity while ERL=1, else the fixed mapping adds 1 GB.
  if (status & kStERL) {
    pa = va;
    cacheable = false;
  } else {
    // For example, 0x00001000 becomes 0x40001000. The highest kuseg address gives 0xBFFFFFFF, so
    // the sum cannot wrap.
    pa = va + 0x40000000u;
    cacheable = ((config >> 25) & 7) == 3;
  }
  return true;
}

namespace {

// The word-aligned virtual range around va that maps linearly into region r.
struct Window {
  u32 vbase = 0, size = 0, pbase = 0;
};

// Intersects the region, shifted into virtual space by delta, with the segment holding va. With va
// 0x9D000010, pa 0x1D000010 and a region of 0x80000 bytes at 0x1D000000, delta is 0x80000000 and
// the window runs from 0x9D000000 to 0x9D080000. The sums are signed 64-bit because delta can be
// negative, as in kuseg.
Window make_window(bool flat, u32 va, u32 pa, const MemRegion& r) {
  u64 lo, hi;
  segment(flat, va, lo, hi);
  i64 delta = static_cast<i64>(va) - static_cast<i64>(pa);
  i64 vlo = std::max<i64>(static_cast<i64>(lo), static_cast<i64>(r.base) + delta);
  i64 vhi = std::min<i64>(static_cast<i64>(hi), static_cast<i64>(r.base) + r.size + delta);
  // Rounding inwards keeps whole words only; a partial word at either end stays outside the
  // window. If nothing is left, size stays 0, which callers take as no window.
  vlo = (vlo + 3) & ~i64{3};
  vhi &= ~i64{3};
  Window w;
  if (vhi <= vlo) return w;
  w.vbase = static_cast<u32>(vlo);
  w.size = static_cast<u32>(vhi - vlo);
  w.pbase = static_cast<u32>(vlo - delta);
  return w;
}

}  // namespace

void Core::code_written(u32 pa, u32 len) {
  const MemRegion* reg = find_region(pa);
  if (!reg) return;
  // A region without a code cache has never been fetched from, so no blocks can depend on it.
  if (CodeCache* cc = blocks.find(reg)) code_written(*cc, pa - reg->base, len);
}

void Core::code_changed() {
  blocks.invalidate_all();
  limit = 0;
  ++link_epoch;
}

// Points the fetch window at the region holding pc, with host, decode and block pointers all
// shifted to the window's first word. On failure it raises the exception itself, and pc already
// stands at the handler when it returns false.
bool Core::refill_fetch() {
  u32 va = pc;
  u32 pa = 0;
  bool c = false;
  unsigned fault = 0;
  const MemRegion* reg = nullptr;
  if (va & 3) {
    fault = kExcAdEL;  // also a jump to a MIPS16e (odd) address: not modelled
  } else if (!translate(va, pa, c)) {
    fault = kExcAdEL;
  } else {
    reg = find_region(pa);
    if (!reg || !reg->host || !reg->executable) fault = kExcIBE;
  }
  if (!fault) {
    Window win = make_window(flat, va, pa, *reg);
    // pc can lie in the region and still miss the window, when it falls in a partial word that was
    // trimmed off.
    if (win.size == 0 || va - win.vbase >= win.size) {
      fault = kExcIBE;
    } else {
      fw_base = win.vbase;
      fw_words = win.size / 4;
      fw_pbase = win.pbase;
      fw_host = reg->host + (win.pbase - reg->base);
      CodeCache* cc = blocks.find(reg);
      if (!cc) {
        cc = &blocks.cache(reg);
        d_size = d_lsize = d_ssize = d_lwords = d_swords = 0;  // stores here now look at its page map
      }
      fw_cc = cc;
      fw_dec = cc->dec.data() + (win.pbase - reg->base) / 4;
      fw_blk = cc->blk.data() + (win.pbase - reg->base) / 4;
      fw_word0 = (win.pbase - reg->base) / 4;
      ++link_epoch;
      fw_cach = c;
      fw_cost = bus.fixed_fetch_cycles(*reg, c);
      return true;
    }
  }
  // The fetch of instruction number `insns` faulted: it is what executes
  // (and is in a delay slot or not); the handler's first one is not.
  cur_pc = pc;
  bool bd = in_ds();
  // take_exception() calls leave_ds(), which keeps ds_at while it equals insns. No instruction has
  // been counted here, so the handler's first one would have that same number and pass for a delay
  // slot.
  ds_at = kNoDs;
  take_exception(fault, cur_pc, bd, va, 0, false);
  return false;
}

// Full path of a load: alignment, translation, region lookup, then memory or I/O. A hit in memory
// also moves the data window, so that later loads nearby stay in the inline fast path. Alignment
// can be waived for callers that have already rounded the address.
bool Core::load_slow(u32 va, unsigned n, u32& v, bool check_align) {
  u32 pa;
  bool c;
  if ((check_align && (va & (n - 1))) || !translate(va, pa, c)) {
    exception(kExcAdEL, va);
    return false;
  }
  const MemRegion* reg = find_region(pa);
  // Testing the offset against size - n avoids overflow near the end of the region: with 0x1000
  // bytes and n = 4, offset 0xFFC passes and 0xFFD fails. The size >= n test covers the case where
  // that subtraction wraps.
  if (reg && reg->host && pa - reg->base <= reg->size - n && reg->size >= n) {
    const u8* p = reg->host + (pa - reg->base);
    // Narrow loads fill only the low bytes, so the rest must be zero beforehand.
    v = 0;
    std::memcpy(&v, p, n);  // little-endian host
    Window win = make_window(flat, va, pa, *reg);
    if (win.size) {
      d_base = win.vbase, d_size = win.size, d_pbase = win.pbase;
      d_host = reg->host + (win.pbase - reg->base);
      d_writable = reg->writable;
      d_cach = c;
      d_load_cost = bus.fixed_data_cycles(*reg, c, false);
      // With no fixed store cost, note_data_costs() leaves d_ssize at 0, which keeps blocks from
      // storing into read-only memory themselves.
      d_store_cost = reg->writable ? bus.fixed_data_cycles(*reg, c, true) : CpuBus::kNotFixed;
      // Must precede set_data_code(), which may set d_ssize back to 0; in the other order that
      // restriction would be lost.
      note_data_costs();
      set_data_code(reg, win.pbase - reg->base);
    }
    cyc += bus.data_cycles(pa, c, false);
    return true;
  }
  // A region that has no host memory, or an access running past its end, is a bus error and is not
  // passed on to I/O.
  if (reg) {
    exception(kExcDBE, va);
    return false;
  }
  // The register's direct path where it has one, as for the next access.
  set_io(va, pa, c);
  return load_io(n, v);
}

void Core::set_io(u32 va, u32 pa, bool cacheable) {
  io_va = va, io_pa = pa, io_cach = cacheable, io_valid = true;
  // Direct paths exist for aligned words only; an empty IoReg sends other addresses through the
  // bus.
  if (pa & 3) {
    io_r = IoReg{};
    return;
  }
  // Registers 16 bytes apart with their aliases, blocks 64 bytes apart: the
  // slot mixes in the bits above both (a watchdog clear and a TRIS alias
  // must not share one).
  IoSlot& slot = io_slots[((pa >> 2) ^ (pa >> 6) ^ (pa >> 10)) & (kIoSlots - 1)];
  // The bus is asked once per address and cacheability, and the answer is reused until another
  // register takes the slot or forget_io_regs() empties it.
  if (slot.pa != pa || slot.cach != cacheable) {
    slot.pa = pa, slot.cach = cacheable;
    slot.r = IoReg{};
    bus.io_reg(pa, cacheable, slot.r);
  }
  io_r = slot.r;
}

// The direct path does what load_io / store_io and the bus would do for the
// register: time is made exact only around a model's hook, the only code
// that can look at it or schedule.
bool Core::load_direct(u32& v) {
  if (io_r.read_hook) {
    // write_time() rather than sync_time(): the fast path may go on unless the hook changed the
    // schedule, which io_done() checks.
    write_time();
    v = io_r.read_hook(io_r.model, io_r.index, *io_r.value) & io_r.mask;
    io_done();
  } else {
    v = *io_r.value & io_r.mask;
  }
  cyc += io_r.load_cost != CpuBus::kNotFixed ? io_r.load_cost : bus.data_cycles(io_pa, io_cach, false);
  return true;
}

bool Core::store_direct(u32 v) {
  u32 old = *io_r.value, target;
  switch (io_r.op) {
    case IoReg::Write: target = v; break;
    case IoReg::Clr: target = old & ~v; break;
    case IoReg::Set: target = old | v; break;
    default: target = old ^ v; break;
  }
  // Bits outside writable keep their old value, and ones written to w1c bits clear them whatever
  // the operation. With old 0x85, writable 0x0F, w1c 0x80 and a Set of 0x82, target is 0x87 and
  // the result 0x07.
  u32 nv = ((old & ~io_r.writable) | (target & io_r.writable)) & ~(v & io_r.w1c);
  *io_r.value = nv;
  if (io_r.write_hook) {
    write_time();
    io_r.write_hook(io_r.model, io_r.index, old, nv, v, io_r.op);
    io_done();
  }
  cyc += io_r.store_cost != CpuBus::kNotFixed ? io_r.store_cost : bus.data_cycles(io_pa, io_cach, true);
  return true;
}

bool Core::load_io(unsigned n, u32& v) {
  if (n == 4 && io_r.load) return load_direct(v);
  write_time();
  bool ok = bus.io_load(io_pa, n, v);
  // Comes before the test of ok, as even a failed access may have changed the schedule.
  io_done();
  if (!ok) {
    exception(kExcDBE, io_va);
    return false;
  }
  // The n < 4 guard also avoids a shift by 32, which is undefined for a u32.
  if (n < 4) v &= (1u << (8 * n)) - 1;
  cyc += bus.data_cycles(io_pa, io_cach, false);
  return true;
}

bool Core::store_io(unsigned n, u32 v) {
  if (n == 4 && io_r.store) return store_direct(v);
  if (n < 4) v &= (1u << (8 * n)) - 1;
  write_time();
  bool ok = bus.io_store(io_pa, n, v);
  io_done();
  if (!ok) {
    exception(kExcDBE, io_va);
    return false;
  }
  cyc += bus.data_cycles(io_pa, io_cach, true);
  return true;
}

bool Core::store_slow(u32 va, unsigned n, u32 v) {
  u32 pa;
  bool c;
  if ((va & (n - 1)) || !translate(va, pa, c)) {
    exception(kExcAdES, va);
    return false;
  }
  const MemRegion* reg = find_region(pa);
  if (reg && reg->host && pa - reg->base <= reg->size - n && reg->size >= n) {
    if (!reg->writable) {
      exception(kExcDBE, va);
      return false;
    }
    std::memcpy(reg->host + (pa - reg->base), &v, n);
    // Blocks built from these bytes must go before the core runs on, or it would execute the old
    // code.
    code_written(pa, n);
    Window win = make_window(flat, va, pa, *reg);
    if (win.size) {
      d_base = win.vbase, d_size = win.size, d_pbase = win.pbase;
      d_host = reg->host + (win.pbase - reg->base);
      d_writable = true;
      d_cach = c;
      d_load_cost = bus.fixed_data_cycles(*reg, c, false);
      d_store_cost = bus.fixed_data_cycles(*reg, c, true);
      note_data_costs();
      set_data_code(reg, win.pbase - reg->base);
    }
    cyc += bus.data_cycles(pa, c, true);
    return true;
  }
  if (n < 4) v &= (1u << (8 * n)) - 1;
  if (reg) {
    exception(kExcDBE, va);
    return false;
  }
  set_io(va, pa, c);
  return store_io(n, v);
}

bool Core::load_word_unaligned(u32 va, u32& word) {
  u32 pa;
  bool c;
  // Checked here with the original address so that BadVAddr reports it; load_slow() would report
  // the rounded one.
  if (!translate(va, pa, c)) {
    exception(kExcAdEL, va);
    return false;
  }
  return load_slow(va & ~3u, 4, word, false);
}

// Writes bytes first to first + count - 1 of the aligned word at va, taking each from the same
// position in word. With first 1, count 2 and word 0xDDCCBBAA, 0xBB goes to offset 1 and 0xCC to
// offset 2. The range must stay within 0 to 3.
bool Core::store_bytes(u32 va, unsigned first, unsigned count, u32 word) {
  u32 aligned = va & ~3u;
  u32 pa;
  bool c;
  if (!translate(aligned, pa, c)) {
    exception(kExcAdES, va);
    return false;
  }
  const MemRegion* reg = find_region(pa);
  if (reg && reg->host && pa - reg->base <= reg->size - 4 && reg->size >= 4) {
    if (!reg->writable) {
      exception(kExcDBE, va);
      return false;
    }
    u8* p = reg->host + (pa - reg->base);
    for (unsigned i = first; i < first + count; ++i) p[i] = static_cast<u8>(word >> (8 * i));
    code_written(pa + first, count);
    cyc += bus.data_cycles(pa, c, true);
    return true;
  }
  if (reg) {
    exception(kExcDBE, va);
    return false;
  }
  sync_time();
  for (unsigned i = first; i < first + count; ++i) {
    if (!bus.io_store(pa + i, 1, (word >> (8 * i)) & 0xFF)) {
      exception(kExcDBE, va);
      return false;
    }
  }
  // The bytes are charged as one access, since they come from a single instruction.
  cyc += bus.data_cycles(pa, c, true);
  return true;
}

// ---- exceptions ------------------------------------------------------------

void Core::exception(unsigned code, u32 addr, unsigned ce) {
  take_exception(code, cur_pc, in_ds(), addr, ce, false);
}

void Core::take_exception(unsigned code, u32 restart, bool bd, u32 addr, unsigned ce, bool irq) {
  sync_time();
  if (code == kExcAdEL || code == kExcAdES) badvaddr = addr;
  // In a delay slot the victim is the branch before it, so that returning runs the branch again
  // and its target is not lost.
  u32 victim = bd ? restart - 4 : restart;
  u32 offset = 0x180;
  // With EXL already set, EPC, BD and the shadow set stay as the first exception left them, and
  // the general offset 0x180 is used.
  if (!(status & kStEXL)) {
    epc = victim;
    cause = bd ? (cause | kCaBD) : (cause & ~kCaBD);
    if (irq && (cause & kCaIV)) {
      unsigned vs = (intctl >> 5) & 0x1F;
      // vs counts in steps of 32 bytes: with vs = 1, vector 5 enters at 0x200 + 5 * 32 = 0x2A0.
      offset = ((status & kStBEV) || vs == 0) ? 0x200 : 0x200 + req_vector * (vs << 5);
    }
    if (hss > 0 && !(status & kStBEV)) {
      unsigned css = srsctl & 0xF;
      unsigned ness = irq && (cause & kCaIV) ? req_ss : (srsctl >> 12) & 0xF;
      // The current set is saved as the previous one before the switch, which is where eret()
      // finds it.
      srsctl = (srsctl & ~(0xFu << 6)) | (css << 6);
      set_css(ness);
    }
  }
  // Replaces ExcCode (bits 6 to 2) and CE (bits 29 and 28); pending and BD bits survive.
  cause = (cause & ~(0x7Cu | (3u << 28))) | (code << 2) | ((ce & 3) << 28);
  status |= kStEXL;
  pc = ((status & kStBEV) ? 0xBFC00200u : (ebase & 0xFFFFF000u)) + offset;
  npc = pc + 4;
  leave_ds();
  waiting = false;
  // EXL puts the core in kernel mode, so windows found under the old mode no longer hold.
  invalidate_windows();
  update_attention();
  if (dbg_attn || dbg_attached) [[unlikely]] debug_exception(code, victim, addr, irq);
  if (on_exception) on_exception(code, victim, addr);
}

// EJTAG debug breakpoint (sdbbp): Debug Mode at the debug vector in normal
// memory (no probe attached: ProbTrap = 0).
void Core::debug_breakpoint() {
  sync_time();
  // A breakpoint hit while already in Debug Mode keeps the first DEPC, so deret() still returns to
  // the interrupted program.
  if (!(debug & kDbgDM)) {
    depc = in_ds() ? cur_pc - 4 : cur_pc;
    debug = (debug & ~(kDbgDBD | kDbgDBp)) | kDbgDM | kDbgDBp | (in_ds() ? kDbgDBD : 0);
  }
  pc = 0xBFC00480;
  npc = pc + 4;
  leave_ds();
  invalidate_windows();
  update_attention();
  if (dbg_attn || dbg_attached) [[unlikely]] debug_exception(kExcBp, depc, 0, false);
  if (on_exception) on_exception(kExcBp, depc, 0);
}

void Core::deret() {
  pc = depc;
  npc = pc + 4;
  leave_ds();
  debug &= ~kDbgDM;
  invalidate_windows();
  update_attention();
}

void Core::eret() {
  // ERL outranks EXL: an eret with both set leaves the error level first and returns to ErrorEPC,
  // with EXL still pending.
  if (status & kStERL) {
    pc = errorepc;
    status &= ~kStERL;
  } else {
    pc = epc;
    status &= ~kStEXL;
    // Undoes the switch made by take_exception(), under the same condition.
    if (hss > 0 && !(status & kStBEV)) set_css((srsctl >> 6) & 0xF);
  }
  npc = pc + 4;
  leave_ds();
  // A sequence of ll and sc that was interrupted must fail at its sc and start again.
  llbit = false;
  invalidate_windows();
  update_attention();
}

// ---- CP0 ---------------------------------------------------------------

u32 Core::count_now() const {
  if (count_stopped) return count_base;
  // Count advances every second SYSCLK cycle: at 25000 ps a tick is 50000 ps, so 1000000 ps adds
  // 20. The cast lets it wrap at 2^32.
  return count_base + static_cast<u32>((sched.now() - t_base) / (2 * period));
}

void Core::rebase_count() {
  // Must be updated before t_base, which count_now() still needs at its old value.
  count_base = count_now();
  t_base = sched.now();
}

// Replaces the pending event with one at the next tick where Count equals Compare. It must be
// called after any change to Count, Compare, the period or the stopped state.
void Core::schedule_timer() {
  if (timer_ev) sched.cancel(timer_ev);
  timer_ev = 0;
  if (count_stopped) return;
  Time tick = 2 * period;
  u64 n = (sched.now() - t_base) / tick;
  u32 cnt = count_base + static_cast<u32>(n);
  // The 32-bit subtraction handles wrapping: with Compare 5 and Count 0xFFFFFFFE, the match is 7
  // ticks away.
  u64 d = static_cast<u32>(compare - cnt);
  // Equal now means this match has been dealt with, so the next is a whole wrap later. Without
  // this, timer_fired() would schedule itself again at the same instant forever.
  if (d == 0) d = u64{1} << 32;
  timer_ev = sched.at(t_base + (n + d) * tick, [this] {
    // The event is already running, so its id is dropped before schedule_timer() could try to
    // cancel it.
    timer_ev = 0;
    timer_fired();
  });
}

void Core::timer_fired() {
  bool was = cause & kCaTI;
  cause |= kCaTI;
  schedule_timer();
  // Reported on the rising edge only; a match while TI is still set changes nothing for the
  // listener.
  if (!was && on_timer) on_timer(true);
}

u32 Core::read_cp0(unsigned reg, unsigned sel) {
  // Time exact for Count; a read schedules nothing, so the fast path goes on.
  write_time();
  // Register and select are packed as reg * 8 + sel, so Config1 (16, 1) is case 129.
  switch (reg << 3 | sel) {
    case 7 << 3: return hwrena;
    case 8 << 3: return badvaddr;
    case 9 << 3: return count_now();
    case 11 << 3: return compare;
    case 12 << 3: return status;
    case 12 << 3 | 1: return intctl;
    case 12 << 3 | 2: return srsctl;
    case 12 << 3 | 3: return srsmap;
    case 13 << 3: return cause;
    case 14 << 3: return epc;
    case 15 << 3: return kPRId;
    case 15 << 3 | 1: return ebase;
    case 16 << 3: return config;
    case 16 << 3 | 1: return kConfig1;
    case 16 << 3 | 2: return kConfig2;
    case 16 << 3 | 3: return kConfig3;
    case 23 << 3: return debug;
    case 24 << 3: return depc;
    case 30 << 3: return errorepc;
    case 31 << 3: return desave;
    default: return 0;  // not implemented on the M4K
  }
}

void Core::write_cp0(unsigned reg, unsigned sel, u32 v) {
  // Unlike a read, a write may move the timer event or unmask an interrupt, so the run loop has to
  // look again.
  sync_time();
  switch (reg << 3 | sel) {
    case 7 << 3: hwrena = v & 0xF; break;
    case 9 << 3:
      count_base = v;
      t_base = sched.now();
      schedule_timer();
      break;
    case 11 << 3: {
      compare = v;
      bool was = cause & kCaTI;
      // Writing Compare acknowledges the timer interrupt, even when the value is unchanged.
      cause &= ~kCaTI;
      schedule_timer();
      if (was && on_timer) on_timer(false);
      break;
    }
    case 12 << 3:
      status = (status & ~kStatusWritable) | (v & kStatusWritable);
      invalidate_windows();
      update_attention();
      break;
    case 12 << 3 | 1: intctl = (intctl & ~0x3E0u) | (v & 0x3E0u); break;
    case 12 << 3 | 2: {
      // Set numbers above HSS are not stored (the field keeps its value).
      unsigned ess = (v >> 12) & 0xF, pss = (v >> 6) & 0xF;
      if (ess <= hss) srsctl = (srsctl & ~(0xFu << 12)) | (ess << 12);
      if (pss <= hss) srsctl = (srsctl & ~(0xFu << 6)) | (pss << 6);
      break;
    }
    case 12 << 3 | 3: srsmap = v; break;
    case 13 << 3: {
      u32 old = cause;
      cause = (cause & ~kCauseWritable) | (v & kCauseWritable);
      if ((old ^ cause) & kCaDC) {
        // Must run before count_stopped changes: on stopping it captures the running Count, and on
        // starting it moves t_base to now so that the stopped time is not counted.
        rebase_count();
        count_stopped = cause & kCaDC;
        schedule_timer();
      }
      if (((old ^ cause) & kCaIPSw) && on_swint) on_swint((cause >> 8) & 3);
      break;
    }
    case 14 << 3: epc = v; break;
    // Bit 31 is forced on and bit 30 off, which keeps the vectors in the unmapped kernel segments:
    // 0x1D001234 is stored as 0x9D001000.
    case 15 << 3 | 1: ebase = 0x80000000u | (v & 0x3FFFF000u); break;
    case 16 << 3:
      config = (config & ~kConfigWritable) | (v & kConfigWritable);
      // K0, KU and K23 decide cacheability, which both windows have stored along with their costs.
      invalidate_windows();
      break;
    // DM cannot be written by software; debug_breakpoint() sets it and deret() clears it.
    case 23 << 3: debug = (debug & kDbgDM) | (v & ~kDbgDM); break;
    case 24 << 3: depc = v; break;
    case 30 << 3: errorepc = v; break;
    case 31 << 3: desave = v; break;
    default: break;  // read-only or not implemented
  }
}

}  // namespace vb::m4k
