// The public face of the M4K core (sim/cpu/core.h holds the machine).
#include "sim/cpu/cpu.h"

#include "sim/cpu/core.h"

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
}

Cpu::~Cpu() = default;

void Cpu::reset() { impl_->reset(); }
void Cpu::set_sysclk_period(Time period) { impl_->set_period(period); }
void Cpu::run(Time until) { impl_->run(until); }
void Cpu::stop() {
  impl_->stop_req = true;
  impl_->update_attention();
}
void Cpu::timing_changed() { impl_->invalidate_windows(); }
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
u32 Cpu::cp0(unsigned reg, unsigned sel) const { return impl_->read_cp0(reg & 31, sel & 7); }
void Cpu::set_cp0(unsigned reg, unsigned sel, u32 v) { impl_->write_cp0(reg & 31, sel & 7, v); }
u64 Cpu::instructions() const { return impl_->insns; }
u64 Cpu::cycles() const { return impl_->cycles; }
bool Cpu::waiting() const { return impl_->waiting; }

}  // namespace vb
