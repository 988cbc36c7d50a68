// The M4K core's machine state and the helpers instruction bodies use.
// Internal to sim/cpu: the public face is sim/cpu/cpu.h.
#pragma once
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "sim/core/cpubus.h"
#include "sim/core/scheduler.h"
#include "sim/core/types.h"
#include "sim/cpu/block.h"
#include "sim/cpu/debug.h"
#include "sim/cpu/fastforward.h"

namespace vb::m4k {

// The per-instruction path keeps one predecoded entry (Decoded, block.h)
// per word of code, whose `raw` is compared with the word in memory on
// every fetch, so code changed behind the CPU's back (stores, image loads,
// flash programming) is decoded again. Blocks are not compared: every write
// over code drops the blocks built from it (code_written, the page map).

struct Core;

// A bne whose body may call the delay-loop fast-forward (Core::skip_delay_loop):
// eight instructions back, against $0. The block executor runs these
// through the body, so that the hook is reached exactly as without blocks.
inline bool delay_loop_branch(const Decoded& d) { return d.imm == 0xFFFFFFF8u && d.rt == 0; }
using Handler = void (*)(Core& c, const Decoded& insn);

// Exception codes (Cause.ExcCode).
enum Exc : unsigned {
  kExcInt = 0,
  kExcAdEL = 4,
  kExcAdES = 5,
  kExcIBE = 6,
  kExcDBE = 7,
  kExcSys = 8,
  kExcBp = 9,
  kExcRI = 10,
  kExcCpU = 11,
  kExcOv = 12,
  kExcTr = 13,
};

// Status bits.
constexpr u32 kStIE = 1u << 0, kStEXL = 1u << 1, kStERL = 1u << 2, kStUM = 1u << 4;
constexpr u32 kStIPLShift = 10, kStIPLMask = 0x3Fu << 10;
constexpr u32 kStBEV = 1u << 22, kStCU0 = 1u << 28;
// Cause bits.
constexpr u32 kCaBD = 1u << 31, kCaTI = 1u << 30, kCaDC = 1u << 27, kCaIV = 1u << 23;
constexpr u32 kCaIPSw = 3u << 8, kCaRIPLShift = 10, kCaRIPLMask = 0x3Fu << 10;
// Debug bits.
constexpr u32 kDbgDBD = 1u << 31, kDbgDM = 1u << 30, kDbgDBp = 1u << 1;

struct Core {
  Core(CpuBus& bus, Scheduler& sched, bool flat, unsigned shadow_sets);

  // ---- architectural state ----------------------------------------------
  // The current shadow set's GPRs live here, inside the core, so that the
  // instruction bodies reach them without a pointer load; its slot in
  // `sets` is stale until set_css() switches to another set.
  u32 r[32] = {};
  unsigned live_set = 0;  // the set r holds
  std::vector<u32> sets;  // shadow_sets * 32 GPRs
  u32& gpr_of(unsigned set, unsigned i) { return set == live_set ? r[i] : sets[size_t{set} * 32 + i]; }
  u32 hi = 0, lo = 0;
  u32 pc = 0;       // next instruction to execute
  u32 npc = 4;      // the one after it (a branch target once a branch ran)
  u32 cur_pc = 0;   // the instruction being executed
  // Delay slots are tracked by instruction count: ds_at is the value of
  // `insns` while the instruction in a branch's delay slot executes (a
  // branch sets it to its own count + 1). Nothing has to be cleared per
  // instruction, and the count never comes back to a stale value.
  static constexpr u64 kNoDs = ~u64{0};
  u64 ds_at = kNoDs;
  bool llbit = false;

  // CP0 (the timer registers live in the timer section below).
  u32 status = 0, cause = 0, epc = 0, errorepc = 0, badvaddr = 0;
  u32 ebase = 0x80000000, intctl = 0, srsctl = 0, srsmap = 0, hwrena = 0;
  u32 config = 0, debug = 0, depc = 0, desave = 0;
  unsigned hss = 1;  // highest shadow set

  // ---- configuration / environment ----------------------------------------
  CpuBus& bus;
  Scheduler& sched;
  const bool flat;
  Time period = 25000;  // SYSCLK period in ps
  std::function<void(bool)> on_timer;
  std::function<void(unsigned)> on_swint;
  std::function<bool()> on_syscall;
  std::function<void(unsigned, u32, u32)> on_exception;

  // ---- run state --------------------------------------------------------
  bool stop_req = false;
  bool waiting = false;    // in `wait`
  bool attention = false;  // the run loop must look at interrupts / wait
  // The run loop's fast path executes instructions while cycles < limit;
  // anything that needs the loop to look again (an interrupt request, a
  // call out that may have scheduled an event) sets limit = 0.
  u64 limit = 0;
  // While run() executes, time is kept as cycles: the scheduler's now() is
  // run_t0 + (cycles - run_c0) * period, written back by sync_time().
  bool running = false;
  Time run_t0 = 0;
  u64 run_c0 = 0;
  // The last bound run() converted to a cycle count (that conversion holds
  // while the period stays and time only moves with cycles).
  Time lim_bound = 0;
  u64 lim_cycles = 0;
  bool lim_valid = false;
  Time lim_next = 0;  // the scheduler's next_time() when limit was set
  unsigned req_ripl = 0, req_vector = 0, req_ss = 0;
  u32 cyc = 0;           // cycles of the instruction being executed so far
  u64 cycles = 0;        // SYSCLK cycles executed since construction
  u64 insns = 0;
  u64 mdu_ready = 0;     // cycle at which the multiply/divide unit is free

  // Fetch window: a virtual range known to map linearly onto one memory
  // region with one cacheability, so the hot loop skips translation.
  u32 fw_base = 0, fw_words = 0;  // virtual start, size in words
  u32 fw_pbase = 0;              // physical address of fw_base
  const u8* fw_host = nullptr;
  Decoded* fw_dec = nullptr;
  u32 fw_word0 = 0;  // word index of fw_base in its region
  bool fw_cach = false;
  unsigned fw_cost = CpuBus::kNotFixed;  // fixed fetch cost of the window

  // Data window: like the fetch window, for the last data region hit.
  u32 d_base = 0, d_size = 0;  // virtual
  // The part of d_size blocks load from / store to themselves: all of it
  // while the cost is fixed, else none.
  u32 d_lsize = 0, d_ssize = 0;
  u32 d_lwords = 0, d_swords = 0;  // the same in words
  u32 d_pbase = 0;
  u8* d_host = nullptr;
  bool d_writable = false;
  bool d_cach = false;
  unsigned d_load_cost = CpuBus::kNotFixed, d_store_cost = CpuBus::kNotFixed;

  // The last I/O address: a virtual address that translated (in the current
  // mode) to a physical one outside every memory region. Firmware tends to
  // hit one register over and over (a watchdog clear in a delay loop).
  u32 io_va = 0, io_pa = 0;
  bool io_cach = false;
  bool io_valid = false;
  IoReg io_r;  // its direct path (io_r.load / io_r.store false: none)
  // The direct paths of the last few I/O registers by physical address
  // (firmware that bit-bangs a bus alternates between a latch, a TRIS and a
  // PORT register). They depend on the physical address alone, not on the
  // translation: the bus's answer holds until timing_changed() or a reset
  // (forget_io_regs).
  struct IoSlot {
    u32 pa = 1;  // 1: empty (handles are asked for word-aligned addresses)
    bool cach = false;
    IoReg r;
  };
  static constexpr unsigned kIoSlots = 16;  // a port's TRIS, PORT, LAT, ODC and their aliases
  IoSlot io_slots[kIoSlots];
  // Registers 16 bytes apart with their aliases, blocks 64 bytes apart: the
  // slot mixes in the bits above both (a watchdog clear and a TRIS alias
  // must not share one).
  static unsigned io_slot_of(u32 pa) { return ((pa >> 2) ^ (pa >> 6) ^ (pa >> 10)) & (kIoSlots - 1); }
  // An I/O register seen before, reached through KSEG1 in kernel mode (as
  // firmware does): the translation is known and no memory region holds
  // it (slots are filled only for addresses outside every region), so it
  // is the last I/O address now without the slow path.
  bool io_seen(u32 va) {
    if ((va >> 29) != 5 || flat || !kernel()) return false;
    const u32 pa = va & 0x1FFFFFFF;
    const IoSlot& slot = io_slots[io_slot_of(pa)];
    if (slot.pa != pa || slot.cach) return false;
    io_va = va, io_pa = pa, io_cach = false, io_valid = true;
    io_r = slot.r;
    return true;
  }

  // Blocks (block.h): the fetch window's part of its region's block map,
  // and the data window's part of its region's page map (nullptr: no code
  // was ever fetched from that region).
  BlockCache blocks;
  CodeCache* fw_cc = nullptr;
  u32* fw_blk = nullptr;
  CodeCache* d_cc = nullptr;
  const u8* d_pages = nullptr;
  const u8* d_wpages = nullptr;  // d_pages from d_base's page on (page-aligned windows)
  u32 d_rofs = 0;  // offset of d_base in its region
  // Links between blocks hold while this stays: any change of the fetch
  // window, of the blocks or of the data costs moves it on.
  u64 link_epoch = 1;
  // The block left last, if the run loop has done nothing since, and which
  // of its links the next one goes into.
  Block* blk_from = nullptr;
  unsigned blk_from_slot = 0;
  u64 blk_from_epoch = 0;
  const void* const* blk_labels = nullptr;  // the executor's, by BlockKind
  // The largest fixed data cost a window has had: what a block's loads and
  // stores may add to its cycles at most.
  unsigned d_max_cost = 0;

  // ---- core timer ---------------------------------------------------------
  u32 count_base = 0;  // Count at t_base
  Time t_base = 0;
  bool count_stopped = false;
  u32 compare = 0;
  Scheduler::Id timer_ev = 0;

  // ---- operations -------------------------------------------------------
  void reset();
  void run(Time until);
  void run_blocks(Block* b);  // nullptr: only sets blk_labels
  void set_request(unsigned ripl, unsigned vector, unsigned ss);
  void set_period(Time p);

  // The executing instruction (cur_pc) is in a branch delay slot.
  bool in_ds() const { return ds_at == insns; }
  // Between instructions (insns counts those done): pc is in a delay slot.
  bool next_ds() const { return ds_at == insns; }
  // Control moved elsewhere (exception, eret...) while an instruction
  // executes: the next instruction is no delay slot; the executing one
  // keeps what it was.
  void leave_ds() {
    if (ds_at != insns) ds_at = kNoDs;
  }

  // ---- debugging ------------------------------------------------------------
  // While dbg_attn is set every instruction goes through the run loop's slow
  // path, which calls debug_after() (the last instruction: a step ended, an
  // exception to report, a trace line) and debug_before() (breakpoints and
  // watchpoints on the next one). Without it none of this is looked at.
  struct Breakpoint {
    u32 va;
    bool hw;
  };
  struct Watchpoint {
    u32 va, pa, len;
    WatchKind kind;
  };
  bool dbg_attn = false;
  bool dbg_attached = false;  // guest exceptions halt
  bool halted = false;
  HaltInfo halt_info;
  std::vector<Breakpoint> bps;
  std::vector<Watchpoint> watches;
  bool stepping = false;
  u64 step_c0 = 0;
  u32 step_pc0 = 0;
  // The first instruction after a resume does not stop at a breakpoint on
  // its own address (the one the CPU may have halted at).
  bool skip_armed = false;
  u32 skip_pc = 0;
  bool exc_pending = false;  // an exception was taken: halt at the next boundary
  HaltInfo exc_info;
  std::function<void()> on_halt;
  std::function<bool(const TraceStep&)> on_trace;  // false: the trace ends
  bool tr_armed = false;  // tr_step holds the state before the instruction at tr_step.pc
  u64 tr_insns = 0;
  TraceStep tr_step;
  u32 tr_regs[34] = {};

  void debug_changed() {
    dbg_attn = stepping || exc_pending || !bps.empty() || !watches.empty() || on_trace != nullptr;
    update_attention();
  }
  void halt(const HaltInfo& why);
  bool debug_after();
  bool debug_before();
  bool watch_hit(u32& addr, WatchKind& kind);
  void trace_snapshot();
  void trace_emit();
  void debug_exception(unsigned code, u32 epc, u32 addr, bool irq);
  bool code_word(u32 va, u32& w);

  bool kernel() const {
    return (debug & kDbgDM) || !(status & kStUM) || (status & (kStEXL | kStERL));
  }
  bool cp0_usable() const { return kernel() || (status & kStCU0); }
  void update_attention() {
    attention = stop_req || waiting || irq_takeable() || dbg_attn;
    if (attention) limit = 0;
  }
  // Brings the scheduler's now() up to the start of the instruction being
  // executed (or the end of the last one) before anything outside the CPU
  // can look at time or schedule; the run loop then re-reads next_time().
  void sync_time() {
    write_time();
    limit = 0;
  }
  void write_time() {
    if (!running) return;
    sched.advance_to(run_t0 + (cycles - run_c0) * period);
    run_t0 = sched.now();
    run_c0 = cycles;
  }
  // After an I/O access: back to the slow path only if it scheduled or
  // cancelled something (anything else that matters sets limit itself).
  void io_done() {
    if (sched.next_time() != lim_next) limit = 0;
  }
  bool irq_takeable() const {
    return req_ripl > ((status & kStIPLMask) >> kStIPLShift) && (status & kStIE) &&
           !(status & (kStEXL | kStERL)) && !(debug & kDbgDM);
  }
  // The bus's answers for I/O registers no longer hold (timing, reset).
  void forget_io_regs() {
    io_valid = false;
    for (IoSlot& slot : io_slots) slot.pa = 1;
  }
  // Translation changed (mode, ERL, Config.K0...): forget both windows.
  // The run loop looks again before its next instruction (a block in
  // progress ends).
  void invalidate_windows() {
    fw_words = 0;
    d_size = d_lsize = d_ssize = d_lwords = d_swords = 0;
    io_valid = false;
    limit = 0;
    ++link_epoch;
  }

  // Exceptions. `addr` is reported to on_exception (and written to
  // BadVAddr for address errors).
  void exception(unsigned code, u32 addr = 0, unsigned ce = 0);
  void take_exception(unsigned code, u32 restart, bool bd, u32 addr, unsigned ce, bool irq);
  void debug_breakpoint();
  void eret();
  void deret();
  void set_css(unsigned css);

  // Address translation: false when the access is not allowed (user mode
  // reaching a kernel segment).
  bool translate(u32 va, u32& pa, bool& cacheable) const;
  bool refill_fetch();  // false: the fetch raised an exception
  // Bytes [pa, pa + len) of memory changed (a store, a load of an image, a
  // debugger's write): the blocks built from them are dropped, and the run
  // loop looks again before its next instruction.
  void code_written(u32 pa, u32 len);
  void code_written(CodeCache& cc, u32 off, u32 len) {
    if (blocks.invalidate(cc, off, len)) {
      limit = 0;
      ++link_epoch;
    }
  }
  void code_changed();  // all of it
  void note_data_costs() {
    constexpr unsigned kF = CpuBus::kNotFixed;
    d_lsize = d_load_cost != kF ? d_size : 0;
    d_ssize = d_store_cost != kF ? d_size : 0;
    d_lwords = d_lsize / 4, d_swords = d_ssize / 4;
    unsigned m = d_max_cost;
    if (d_load_cost != kF) m = std::max(m, d_load_cost);
    if (d_store_cost != kF) m = std::max(m, d_store_cost);
    if (m != d_max_cost) {  // blocks' bounds change: look again
      d_max_cost = m;
      ++link_epoch;
      limit = 0;
    }
  }
  // The data window now covers region reg from its offset rofs.
  void set_data_code(const MemRegion* reg, u32 rofs) {
    d_cc = blocks.find(reg);
    d_pages = d_cc ? d_cc->pages.data() : nullptr;
    d_rofs = rofs;
    d_wpages = d_pages ? d_pages + (rofs >> CodeCache::kPageShift) : nullptr;
    // Blocks look up a store's page from the window's base: they store
    // only where that base starts a page.
    if (d_pages && (rofs & ((1u << CodeCache::kPageShift) - 1))) d_ssize = d_swords = 0;
  }
  const MemRegion* find_region(u32 pa) { return bus.region(pa); }

  // Data accesses: false when an exception was raised (the instruction must
  // end without side effects).
  template <unsigned N>
  bool load(u32 va, u32& v);
  template <unsigned N>
  bool store(u32 va, u32 v);
  bool load_slow(u32 va, unsigned n, u32& v, bool check_align);
  bool load_io(unsigned n, u32& v);  // at the last I/O address
  bool store_io(unsigned n, u32 v);
  void set_io(u32 va, u32 pa, bool cacheable);  // the last I/O address is now va
  bool load_direct(u32& v);   // a word through io_r
  bool store_direct(u32 v);
  // Busy-wait fast-forward (fastforward.cpp): from a taken backward branch
  // before its delay slot, or (the block executor) at the loop's head after
  // it, the core's state written; true: iterations were skipped.
  void skip_loop();
  bool skip_loop_at_head(u32 branch_pc);
  bool skip_loop_from(u32 branch_pc, u32 head, bool at_head);
  bool skip_delay_loop();  // the counting delay loop; false: not its shape
  LoopVerdicts loop_verdicts;
  ProvenLoops proven_loops;
  u64 skipped_iters = 0;  // iterations advanced by either
  bool blocks_on = true;  // false: every instruction through the run loop (tests)
  bool store_slow(u32 va, unsigned n, u32 v);
  bool load_word_unaligned(u32 va, u32& word);            // lwl/lwr
  bool store_bytes(u32 va, unsigned first, unsigned count, u32 word);  // swl/swr

  // CP0 access (mfc0/mtc0 semantics).
  u32 read_cp0(unsigned reg, unsigned sel);
  void write_cp0(unsigned reg, unsigned sel, u32 v);
  u32 count_now() const;
  void rebase_count();
  void schedule_timer();
  void timer_fired();

  // Multiply/divide unit timing.
  void mdu_wait() {
    u64 now = cycles + cyc;
    if (mdu_ready > now) cyc += static_cast<u32>(mdu_ready - now);
  }
  void mdu_issue(unsigned latency) {
    mdu_wait();
    mdu_ready = cycles + cyc + latency;
  }
};

// The fast path of a load or store: the last data region, else the slow
// path (translation, region lookup, I/O, exceptions).
template <unsigned N>
inline bool Core::load(u32 va, u32& v) {
  if (!(va & (N - 1))) {
    u32 off = va - d_base;
    if (off < d_size) {
      if constexpr (N == 1) v = d_host[off];
      if constexpr (N == 2) { u16 t; std::memcpy(&t, d_host + off, 2); v = t; }
      if constexpr (N == 4) std::memcpy(&v, d_host + off, 4);
      cyc += d_load_cost != CpuBus::kNotFixed ? d_load_cost : bus.data_cycles(d_pbase + off, d_cach, false);
      return true;
    }
    if ((va == io_va && io_valid) || io_seen(va)) return load_io(N, v);
  }
  return load_slow(va, N, v, true);
}

template <unsigned N>
inline bool Core::store(u32 va, u32 v) {
  if (!(va & (N - 1))) {
    u32 off = va - d_base;
    if (off < d_size && d_writable) {
      if constexpr (N == 1) d_host[off] = static_cast<u8>(v);
      if constexpr (N == 2) { u16 t = static_cast<u16>(v); std::memcpy(d_host + off, &t, 2); }
      if constexpr (N == 4) std::memcpy(d_host + off, &v, 4);
      if (d_pages && d_pages[(off + d_rofs) >> CodeCache::kPageShift]) [[unlikely]]
        code_written(*d_cc, off + d_rofs, N);
      cyc += d_store_cost != CpuBus::kNotFixed ? d_store_cost : bus.data_cycles(d_pbase + off, d_cach, true);
      return true;
    }
    if ((va == io_va && io_valid) || io_seen(va)) return store_io(N, v);
  }
  return store_slow(va, N, v);
}

}  // namespace vb::m4k
