#include "sim/soc/peripherals.h"

#include "sim/soc/chip.h"
#include "sim/soc/uart.h"
#include "sim/soc/usb.h"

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

  UsbModule::Wiring u;
  u.sched = &chip.sched();
  u.irq = [&chip]() -> InterruptSink& { return chip.irq(); };
  u.events = &chip.events();
  u.memory.read = [&chip](u32 a, u8* d, size_t n) { return chip.dma_read(a, d, n); };
  u.memory.write = [&chip](u32 a, const u8* s, size_t n) { return chip.dma_write(a, s, n); };
  u.devcfg2 = [&chip] { return chip.config_word(2); };
  u.crystal_hz = [&chip] { return chip.crystal_hz(); };
  blocks.push_back(std::make_unique<UsbModule>(std::move(u)));
  return blocks;
}

}  // namespace vb
