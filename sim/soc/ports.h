// I/O ports A..G with change notification. Which RBn pins are analog is
// ADC1's register (AD1PCFG); the ADC model tells the ports through
// set_analog.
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

class Ports : public SfrBlock {
 public:
  explicit Ports(InterruptSink& irq);
  Net* net(std::string_view pin);
  std::vector<std::string> pin_names() const;
  // Throws SimError for a pin the package lacks.
  void set_owned(std::string_view pin, bool owned);
  // RBn as analog (its digital input reads 0) or digital. Reset: analog.
  void set_analog(std::string_view pin, bool analog);

  u32 on_read(size_t reg, u32 stored) override;
  bool quiet_read(size_t reg, u32 stored, u32& out) override;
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
  u32 levels_[kPortCount] = {};  // each pin's net level (Net::mirror), for reads of PORT
  // What each port's pins are driven with now (bit per pin; neither low nor
  // high: not driven), so that drive() touches only the pins that change.
  struct Levels {
    u32 low = 0, high = 0, pull_up = 0;
  };
  Levels driven_[kPortCount];
  u32 cn_pins_[kPortCount] = {};  // pins with a CN pull-up
  u32 cn_of_port_[kPortCount] = {};  // the CN numbers (bit n: CNn) of each port's pins
  u16 owned_[kPortCount] = {};
  u32 ad1pcfg_ = 0;
  u32 cn_ref_ = 0;  // CN pin levels latched by the last PORT reads
};

}  // namespace vb
