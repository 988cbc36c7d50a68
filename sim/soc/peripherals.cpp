#include "sim/soc/peripherals.h"

#include "sim/soc/chip.h"
#include "sim/soc/i2c2.h"
#include "sim/soc/uart.h"

namespace vb {

std::vector<std::unique_ptr<SfrBlock>> make_extra_peripherals(Chip& chip) {
  std::vector<std::unique_ptr<SfrBlock>> blocks;
  Uart1::Wiring w;
  w.sched = &chip.sched();
  w.irq = [&chip]() -> InterruptSink& { return chip.irq(); };
  w.clocks = [&chip]() -> const Clocks& { return chip.clocks(); };
  w.net = [&chip](std::string_view pin) -> Net& { return chip.net(pin); };
  w.set_pin_owned = [&chip](std::string_view pin, bool owned) { chip.set_pin_owned(pin, owned); };
  w.events = &chip.events();
  blocks.push_back(std::make_unique<Uart1>(std::move(w)));
  I2c2::Wiring iw;
  iw.sched = &chip.sched();
  iw.irq = [&chip]() -> InterruptSink& { return chip.irq(); };
  iw.clocks = [&chip]() -> const Clocks& { return chip.clocks(); };
  iw.net = [&chip](std::string_view pin) -> Net& { return chip.net(pin); };
  iw.set_pin_owned = [&chip](std::string_view pin, bool owned) { chip.set_pin_owned(pin, owned); };
  iw.events = &chip.events();
  blocks.push_back(std::make_unique<I2c2>(std::move(iw)));
  return blocks;
}

}  // namespace vb
