// The PIC32MX795F512L: CPU, memories, SFR window and on-chip peripherals.
// The board (sim/board) owns one Chip and wires devices to its pin nets.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/events.h"
#include "sim/core/irq.h"
#include "sim/core/net.h"
#include "sim/core/scheduler.h"
#include "sim/core/sfr.h"
#include "sim/core/types.h"
#include "sim/cpu/cpu.h"
#include "sim/soc/clocks.h"
#include "sim/usb/port.h"

namespace vb {

class Chip {
 public:
  struct Options {
    bool strict = true;          // unimplemented SFRs and reserved bits are errors
    u64 crystal_hz = 4'000'000;  // the board's primary oscillator crystal
  };

  Chip(Scheduler& sched, EventBus& events, Options opt);
  ~Chip();
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  // Loads an ELF (PT_LOAD segments by physical address) or Intel HEX image
  // into program flash, boot flash and the configuration words. Anything
  // outside flash, or a malformed file, is a UsageError naming the file and
  // what is wrong. Words the image does not set read erased (0xFFFFFFFF).
  void load_image(const std::string& path);
  // Same, from bytes already in memory (format detected from the content).
  void load_image_data(const std::string& name, const std::vector<u8>& data);

  // Power-on reset: clocks from the configuration words, every SFR and the
  // CPU in their reset state. Emits {"type":"reset","cause":"power-on"}.
  void power_on();
  // A chip reset of the given cause ("watchdog", "software", "external"):
  // RCON records it, everything else as at power-on except RCON's history.
  void reset(const std::string& cause);

  // Runs the CPU and every scheduled event up to absolute time t.
  void run_until(Time t);
  void stop();  // ends run_until after the current instruction

  Scheduler& sched() { return sched_; }
  EventBus& events() { return events_; }
  Cpu& cpu();
  SfrBus& sfr();
  InterruptSink& irq();
  const Clocks& clocks() const;
  // The whole clock derivation in force (frequencies, OSCCON fields, warnings).
  const ClockSetup& clock_setup() const;
  u32 config_word(unsigned n) const;  // DEVCFGn as loaded (0..3)

  // Pin nets of ports A..G by name ("RB4"). Pins the package lacks are
  // absent. Throws SimError for an unknown name.
  Net& net(std::string_view pin);
  bool has_net(std::string_view pin) const;
  // A peripheral that takes a pin over from its port (UART1 TX while the
  // module is on) marks it owned: the port then stops driving it whatever
  // TRIS and LAT say; PORT reads still return the pin's level.
  void set_pin_owned(std::string_view pin, bool owned);

  // A peripheral model that lives outside sim/soc registers its SFR block
  // here; the chip resets it with every chip reset.
  void add_peripheral(SfrBlock& block);
  // Called after every reset and clock change (peripherals re-read clocks()).
  void on_reset(std::function<void()> fn);

  // Guest memory as the CPU sees it through KSEG0/KSEG1 or physical
  // addresses (tests, debugging). Returns false where nothing is mapped.
  bool peek(u32 addr, unsigned size, u32& value);
  // Writes RAM the same way (a debugger); false for flash or nothing mapped.
  bool poke(u32 addr, unsigned size, u32 value);

  // The device end of the USB cable (the USB module).
  usb::DevicePort& usb_port();

 private:
  struct Impl;
  Scheduler& sched_;
  EventBus& events_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vb
