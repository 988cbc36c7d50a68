// I/O ports A..G with change notification, and the ADC1 pin configuration
// register (AD1PCFG) that decides which RBn pins are analog.
//
// Each pin the 100-pin package has is a Net named after it ("RB4"); the
// port is one driver on it: TRIS=0 drives LAT (ODC=1: low only, open
// drain); TRIS=1 drives nothing. A pin owned by a peripheral (or by JTAG
// while DDPCON.JTAGEN=1) is not driven by the port at all.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/irq.h"
#include "sim/core/net.h"
#include "sim/core/sfr.h"

namespace vb {

constexpr unsigned kPortCount = 7;  // A..G
// Implemented pins per port on the PIC32MX795F512L (100-pin).
constexpr u16 kPortPins[kPortCount] = {0xC6FF, 0xFFFF, 0xF01E, 0xFFFF, 0x03FF, 0x313F, 0xF3CF};
constexpr unsigned kCnIrq = 32;

class Ports : public SfrBlock {
 public:
  static constexpr u32 kBase = 0x1F886000;

  explicit Ports(InterruptSink& irq);
  Net* net(std::string_view pin);
  std::vector<std::string> pin_names() const;
  // Throws SimError for a pin the package lacks.
  void set_owned(std::string_view pin, bool owned);
  void set_ad1pcfg(u32 v);

  u32 on_read(size_t reg, u32 stored) override;
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override;
  void on_reset() override;

 private:
  struct Pin {
    std::unique_ptr<Net> net;
    int slot = -1;     // the port's output driver
    int pu_slot = -1;  // the change-notification pull-up (CN pins only)
    int cn = -1;       // CN number
  };
  bool parse(std::string_view name, unsigned& port, unsigned& bit) const;
  void drive(unsigned port);
  u32 pins(unsigned port) const;  // digital input levels (analog pins read 0)
  void update_cn();

  InterruptSink& irq_;
  Pin pin_[kPortCount][16];
  u16 owned_[kPortCount] = {};
  u32 ad1pcfg_ = 0;
  u32 cn_ref_ = 0;  // CN pin levels latched by the last PORT reads
};

// ADC1 as far as vboard models it: the pin configuration register only;
// every other ADC1 register is unimplemented (strict mode reports it).
class Adc1Config : public SfrBlock {
 public:
  static constexpr u32 kBase = 0x1F809000;
  explicit Adc1Config(Ports& ports);
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override;
  void on_reset() override;

 private:
  Ports& ports_;
};

}  // namespace vb
