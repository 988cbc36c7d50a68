#include "sim/soc/adc1.h"

#include "sim/soc/chipmap.h"

namespace vb {

namespace {
enum : size_t { AD1PCFG };
std::vector<SfrReg> regs() {
  return {SfrReg::with_fields("AD1PCFG", 0x60, 0, {{"PCFG", 0, 16}})};
}
}  // namespace

Adc1::Adc1(PeripheralContext& ctx) : Peripheral(ctx, chip_peripheral("ADC1"), regs()) {}

void Adc1::apply_pcfg() {
  u32 v = value(AD1PCFG);
  for (const PinUse& u : info().pins) {
    unsigned n = static_cast<unsigned>(std::stoul(u.function + 2));  // "AN14" -> 14
    ctx_.pins.set_analog(u.pin, !((v >> n) & 1));
  }
}

void Adc1::on_write(size_t, u32, u32, u32, SfrOp) { apply_pcfg(); }
void Adc1::on_reset() { apply_pcfg(); }

}  // namespace vb
