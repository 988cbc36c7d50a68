// ADC1 (10-bit SAR converter) as far as vboard models it: the pin
// configuration register AD1PCFG, which decides which RBn pins are analog
// (bit = 0, the reset state) and so read 0 on their digital input. The other
// ADC1 registers are unimplemented (strict mode reports an access).
#pragma once
#include "sim/soc/peripheral.h"

namespace vb {

class Adc1 : public Peripheral {
 public:
  explicit Adc1(PeripheralContext& ctx);
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override;
  void on_reset() override;

 private:
  void apply_pcfg();
};

}  // namespace vb
