// The MIPS32 M4K core (MIPS32 release 2 integer ISA, CP0, EIC interrupts,
// one shadow register set). Its public interface is used by the chip model,
// the exec mode and the tests; the implementation is free to change.
#pragma once
#include <functional>
#include <memory>

#include "sim/core/cpubus.h"
#include "sim/core/scheduler.h"
#include "sim/core/types.h"
#include "sim/cpu/debug.h"

namespace vb {

class Cpu {
 public:
  struct Options {
    // Exec mode: virtual address = physical address (no segment mapping),
    // everything is user-accessible, `syscall` goes to on_syscall.
    bool flat = false;
    unsigned shadow_sets = 2;  // SRSCtl.HSS + 1: the PIC32MX5xx-7xx have one extra set
  };

  Cpu(CpuBus& bus, Scheduler& sched, Options opt);
  ~Cpu();

  // Reset exception: PC = 0xBFC00000, Status.BEV = Status.ERL = 1, the rest
  // per the MIPS32 reset state. Used for power-on and every chip reset.
  void reset();
  // Time of one SYSCLK cycle; Count increments every other cycle.
  void set_sysclk_period(Time period);

  // Executes instructions while now < min(until, sched.next_time()) and
  // stop() has not been called. Time moves by each instruction's cycles;
  // the scheduler's now() is exact whenever anything outside the CPU can
  // look (I/O accesses, CP0 accesses, exceptions, callbacks) and when run()
  // returns, and next_time() is re-read after each of those (only they can
  // schedule an earlier event). `wait` idles by advancing time to the bound.
  // Returns when the bound is reached.
  void run(Time until);
  void stop();  // ends run() after the current instruction
  // The bus's fixed access costs (CpuBus::fixed_fetch_cycles/...) changed:
  // forget them and ask again at the next access.
  void timing_changed();

  // Memory the CPU may execute changed behind its back (an image load, a
  // debugger's or a DMA's write, flash programming, a test writing code):
  // whoever writes must say so. Bytes [paddr, paddr + len), or all memory.
  // The CPU's own stores need none of this.
  void code_written(u32 paddr, u32 len);
  void code_changed();
  // Blocks of predecoded instructions built so far (for tests and
  // statistics: nothing depends on it).
  u64 blocks_built() const;

  // External interrupt controller interface (MIPS32r2 EIC): the requested
  // level (0 = none), its vector number and the shadow set the controller
  // selects for it. Taken at the next instruction boundary when Status.IE=1,
  // EXL=ERL=0 and ripl > Status.IPL.
  void set_interrupt_request(unsigned ripl, unsigned vector, unsigned shadow_set);
  // Cause.TI changed (core timer match / Compare write): to the controller's
  // core-timer flag. Cause.IP1..IP0 (software interrupts) changed: bits 1:0.
  std::function<void(bool active)> on_timer_interrupt;
  std::function<void(unsigned ip_bits)> on_software_interrupt;
  // Flat mode: called for `syscall`; return false to take the exception.
  std::function<bool(Cpu&)> on_syscall;
  // Every exception taken (for fault events and tests): ExcCode, EPC, BadVAddr.
  std::function<void(unsigned exccode, u32 epc, u32 badvaddr)> on_exception;

  // State access (GPRs of the current shadow set).
  u32 pc() const;  // the next instruction to execute
  // The instruction being executed (while one is: inside an I/O access or
  // callback it made), else the last one executed. Its virtual address, in
  // the segment it was fetched through.
  u32 current_pc() const;
  void set_pc(u32 pc);
  u32 gpr(unsigned i) const;
  void set_gpr(unsigned i, u32 v);
  u32 hi() const;
  u32 lo() const;
  void set_hi(u32 v);
  void set_lo(u32 v);
  // The mnemonic of an instruction word ("addiu"), nullptr for a reserved one.
  static const char* mnemonic(u32 word);
  // GPR i of shadow set `set` (0 for a set that does not exist).
  u32 gpr_in_set(unsigned set, unsigned i) const;
  void set_gpr_in_set(unsigned set, unsigned i, u32 v);
  u32 cp0(unsigned reg, unsigned sel) const;
  void set_cp0(unsigned reg, unsigned sel, u32 v);  // as mtc0 would
  u64 instructions() const;  // executed since construction (incl. ones that trapped)
  u64 cycles() const;        // SYSCLK cycles those took
  // Loop iterations of those that the busy-wait fast-forward advanced in
  // one step each run (they are counted in instructions() and cycles() too).
  u64 skipped_iterations() const;
  // Tests: the block executor on (the default) or off, every instruction
  // then taking the run loop's per-instruction path.
  void set_block_executor(bool on);
  bool waiting() const;      // idle in `wait`

  // ---- debugging (a debugger stub, the instruction trace) -----------------
  // Halts happen at instruction boundaries with board time exact; while the
  // CPU is halted run() returns at once. Breakpoints compare the virtual
  // address of the next instruction, watchpoints the physical bytes the
  // next load or store would touch; both halt before that instruction
  // executes. While breakpoints, watchpoints, a step or the trace are
  // active every instruction takes the run loop's slow path; with none of
  // them nothing here is looked at.
  void debug_attach(bool on);  // while attached, every guest exception halts
  void add_breakpoint(u32 va, bool hardware);
  bool remove_breakpoint(u32 va, bool hardware);  // false: there was none
  void add_watchpoint(u32 va, u32 len, WatchKind kind);
  bool remove_watchpoint(u32 va, u32 len, WatchKind kind);
  void clear_breakpoints();  // and watchpoints
  void halt();     // between runs: halted with HaltReason::Request
  // No longer halted: the next run() executes. A breakpoint at the resume
  // address does not stop its first instruction (GDB's MIPS target does not
  // always step over one itself).
  void resume();
  void step();     // resume for one instruction (or the entry into a handler)
  bool halted() const;
  const HaltInfo& halt_info() const;
  std::function<void()> on_halt;  // called from run() when it halts
  // Every instruction and handler entry from now on, until fn returns false
  // or set_trace(nullptr).
  void set_trace(std::function<bool(const TraceStep&)> fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vb
