// The public face of the M4K core (sim/cpu/core.h holds the machine).
#include "sim/cpu/cpu.h"

#include "sim/cpu/core.h"
#include "sim/cpu/isa.h"

#include <algorithm>

namespace vb {

struct Cpu::Impl : m4k::Core {
  using Core::Core;
};

Cpu::Cpu(CpuBus& bus, Scheduler& sched, Options opt)
    : impl_(std::make_unique<Impl>(bus, sched, opt.flat, opt.shadow_sets)) {
  impl_->on_timer = [this](bool on) {
    if (on_timer_interrupt) on_timer_interrupt(on);
  };
  impl_->on_swint = [this](unsigned bits) {
    if (on_software_interrupt) on_software_interrupt(bits);
  };
  impl_->on_syscall = [this] { return on_syscall && on_syscall(*this); };
  impl_->on_exception = [this](unsigned code, u32 epc, u32 addr) {
    if (on_exception) on_exception(code, epc, addr);
  };
  impl_->on_halt = [this] {
    if (on_halt) on_halt();
  };
}

Cpu::~Cpu() = default;

void Cpu::reset() { impl_->reset(); }
void Cpu::set_sysclk_period(Time period) { impl_->set_period(period); }
void Cpu::run(Time until) { impl_->run(until); }
void Cpu::stop() {
  impl_->stop_req = true;
  impl_->update_attention();
}
void Cpu::timing_changed() {
  impl_->invalidate_windows();
  impl_->forget_io_regs();  // their fixed costs
  impl_->proven_loops.clear();  // their register costs
}
void Cpu::code_written(u32 paddr, u32 len) { impl_->code_written(paddr, len); }
void Cpu::code_changed() { impl_->code_changed(); }
u64 Cpu::blocks_built() const { return impl_->blocks.built(); }
void Cpu::set_interrupt_request(unsigned ripl, unsigned vector, unsigned shadow_set) {
  impl_->set_request(ripl, vector, shadow_set);
}

u32 Cpu::pc() const { return impl_->pc; }
u32 Cpu::current_pc() const { return impl_->cur_pc; }
void Cpu::set_pc(u32 pc) {
  impl_->pc = pc;
  impl_->npc = pc + 4;
  impl_->ds_at = m4k::Core::kNoDs;
  impl_->update_attention();
}
u32 Cpu::gpr(unsigned i) const { return i < 32 ? impl_->r[i] : 0; }
void Cpu::set_gpr(unsigned i, u32 v) {
  if (i > 0 && i < 32) impl_->r[i] = v;
}
u32 Cpu::gpr_in_set(unsigned set, unsigned i) const {
  if (set > impl_->hss || i >= 32) return 0;
  return impl_->gpr_of(set, i);
}
void Cpu::set_gpr_in_set(unsigned set, unsigned i, u32 v) {
  if (set <= impl_->hss && i > 0 && i < 32) impl_->gpr_of(set, i) = v;
}
u32 Cpu::hi() const { return impl_->hi; }
u32 Cpu::lo() const { return impl_->lo; }
void Cpu::set_hi(u32 v) { impl_->hi = v; }
void Cpu::set_lo(u32 v) { impl_->lo = v; }
const char* Cpu::mnemonic(u32 word) {
  const m4k::InsnDesc* d = m4k::find_insn(word);
  return d ? d->name : nullptr;
}
u32 Cpu::cp0(unsigned reg, unsigned sel) const { return impl_->read_cp0(reg & 31, sel & 7); }
void Cpu::set_cp0(unsigned reg, unsigned sel, u32 v) { impl_->write_cp0(reg & 31, sel & 7, v); }
u64 Cpu::instructions() const { return impl_->insns; }
u64 Cpu::cycles() const { return impl_->cycles; }
u64 Cpu::skipped_iterations() const { return impl_->skipped_iters; }
void Cpu::set_block_executor(bool on) { impl_->blocks_on = on; }
bool Cpu::waiting() const { return impl_->waiting; }

void Cpu::debug_attach(bool on) {
  impl_->dbg_attached = on;
  if (!on) impl_->exc_pending = false;
  impl_->debug_changed();
}
void Cpu::add_breakpoint(u32 va, bool hardware) {
  impl_->bps.push_back({va, hardware});
  impl_->debug_changed();
}
bool Cpu::remove_breakpoint(u32 va, bool hardware) {
  auto& v = impl_->bps;
  auto it = std::find_if(v.begin(), v.end(), [&](const auto& b) { return b.va == va && b.hw == hardware; });
  if (it == v.end()) return false;
  v.erase(it);
  impl_->debug_changed();
  return true;
}
void Cpu::add_watchpoint(u32 va, u32 len, WatchKind kind) {
  u32 pa;
  bool c;
  if (!impl_->translate(va, pa, c)) pa = va & 0x1FFFFFFF;
  impl_->watches.push_back({va, pa, len, kind});
  impl_->debug_changed();
}
bool Cpu::remove_watchpoint(u32 va, u32 len, WatchKind kind) {
  auto& v = impl_->watches;
  auto it = std::find_if(v.begin(), v.end(),
                         [&](const auto& w) { return w.va == va && w.len == len && w.kind == kind; });
  if (it == v.end()) return false;
  v.erase(it);
  impl_->debug_changed();
  return true;
}
void Cpu::clear_breakpoints() {
  impl_->bps.clear();
  impl_->watches.clear();
  impl_->debug_changed();
}
void Cpu::halt() {
  impl_->halted = true;
  impl_->halt_info = HaltInfo{};
  impl_->halt_info.reason = HaltReason::Request;
}
void Cpu::resume() {
  impl_->halted = false;
  impl_->skip_armed = true;
  impl_->skip_pc = impl_->pc;
  impl_->stepping = false;
  impl_->debug_changed();
}
void Cpu::step() {
  impl_->halted = false;
  impl_->skip_armed = true;
  impl_->skip_pc = impl_->pc;
  impl_->stepping = true;
  impl_->step_c0 = impl_->cycles;
  impl_->step_pc0 = impl_->pc;
  impl_->debug_changed();
}
bool Cpu::halted() const { return impl_->halted; }
const HaltInfo& Cpu::halt_info() const { return impl_->halt_info; }
void Cpu::set_trace(std::function<bool(const TraceStep&)> fn) {
  impl_->on_trace = std::move(fn);
  impl_->tr_armed = false;
  impl_->debug_changed();
}

}  // namespace vb
