// Interrupt controller of the PIC32MX5xx/6xx/7xx: flags (IFS), enables
// (IEC), priorities (IPC), single- and multi-vector mode, and the request
// it presents to the CPU (MIPS32r2 external interrupt controller mode).
#pragma once
#include <functional>

#include "sim/core/irq.h"
#include "sim/core/sfr.h"

namespace vb {

// IRQ (flag bit) -> vector number; -1 for a bit with no source.
int irq_vector(unsigned irq);
constexpr unsigned kIrqCount = 76;
constexpr unsigned kVectorCount = 52;

class InterruptController : public SfrBlock, public InterruptSink {
 public:
  // Called whenever the request changes: level (0 = none), vector, shadow set.
  using Deliver = std::function<void(unsigned ripl, unsigned vector, unsigned shadow_set)>;

  InterruptController();
  void set_deliver(Deliver d) { deliver_ = std::move(d); }
  // DEVCFG3.FSRSSEL: the priority level that gets shadow set 1.
  void set_fsrssel(unsigned level) { fsrssel_ = level & 7; }

  void raise(unsigned irq) override;
  void set_level(unsigned irq, bool active) override;

  bool flag(unsigned irq) const;
  // The request currently presented (tests, INTSTAT).
  unsigned ripl() const { return ripl_; }
  unsigned vector() const { return vec_; }
  unsigned shadow_set() const { return ss_; }

  u32 on_read(size_t reg, u32 stored) override;
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override;
  void on_reset() override;

 private:
  void update();
  u32 levels_[3] = {0, 0, 0};
  unsigned fsrssel_ = 7;
  unsigned ripl_ = 0, vec_ = 0, ss_ = 0;
  // The outcome last delivered (delivery happens only on a change).
  unsigned sent_ripl_ = ~0u, sent_vec_ = ~0u, sent_ss_ = ~0u;
  Deliver deliver_;
};

}  // namespace vb
