// What an on-chip peripheral model sees of the rest of the chip.
//
// A model is an SfrBlock (its registers, declared by fields) built from one
// row of the chip table (sim/soc/chipmap.cpp) and one PeripheralContext: the
// scheduler, the interrupt controller, the clocks in force, the pins it takes
// over from its port, the guest memory a bus master (DMA) reaches, the event
// bus and strict mode. Nothing else: a model never sees the CPU, the board or
// other models.
#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/events.h"
#include "sim/core/irq.h"
#include "sim/core/net.h"
#include "sim/core/scheduler.h"
#include "sim/core/sfr.h"
#include "sim/soc/clocks.h"

namespace vb {

// Pins as a peripheral uses them. Pin names are the port names ("RF8").
class ChipPins {
 public:
  virtual ~ChipPins() = default;
  // The pin's net; throws SimError for a pin the package lacks.
  virtual Net& net(std::string_view pin) = 0;
  // While owned, the port stops driving the pin whatever TRIS and LAT say;
  // PORT reads still return the pin's level.
  virtual void set_owned(std::string_view pin, bool owned) = 0;
  // An analog pin's digital input reads 0 (AD1PCFG bit = 0 on RBn).
  virtual void set_analog(std::string_view pin, bool analog) = 0;
};

// Physical memory as a bus master other than the CPU reaches it (RAM only;
// flash and SFRs are not reachable). Returns false, touching nothing, when
// any byte of the range is outside RAM.
class ChipMemory {
 public:
  virtual ~ChipMemory() = default;
  virtual bool read(u32 paddr, u8* out, u32 n) = 0;
  virtual bool write(u32 paddr, const u8* in, u32 n) = 0;
};

struct PeripheralContext {
  Scheduler& sched;
  EventBus& events;
  InterruptSink& irq;
  const Clocks& clocks;          // live: re-read after clocks_changed()
  const ClockSetup& clock_setup; // the whole derivation (PLL settings, warnings)
  ChipPins& pins;
  ChipMemory& memory;
  const bool& strict;
};

struct ChipPeripheral;

class Peripheral : public SfrBlock {
 public:
  Peripheral(PeripheralContext& ctx, const ChipPeripheral& info, std::vector<SfrReg> regs);
  const ChipPeripheral& info() const { return info_; }
  // SYSCLK or PBCLK changed at run time (OSCCON.PBDIV, FRCDIV): continue at
  // the new rate. Resets come through on_reset() as for every block.
  virtual void clocks_changed() {}

 protected:
  // The pin of one of this peripheral's functions in the chip table ("U1TX").
  const char* pin(std::string_view function) const;
  // A warning event {"type":"warning","source":<peripheral>,"message":...}.
  void warn(const std::string& message);

  PeripheralContext& ctx_;
  const ChipPeripheral& info_;
};

}  // namespace vb
