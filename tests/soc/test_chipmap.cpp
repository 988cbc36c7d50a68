// The chip table against the interrupt controller's vector table and the
// package's pins, and the models it builds against their rows.
#include <gtest/gtest.h>

#include "sim/soc/chip.h"
#include "sim/soc/chipmap.h"
#include "sim/soc/intc.h"
#include "tests/support/rig.h"

using namespace vb;

TEST(ChipMap, InterruptLinesBelongToTheRowsVector) {
  for (const ChipPeripheral& p : chip_peripherals())
    for (const IrqLine& l : p.irqs) {
      if (p.vector < 0) {
        // Fabric rows (the core's own sources) list lines of several vectors.
        EXPECT_GE(irq_vector(l.irq), 0) << p.name << " " << l.name;
        continue;
      }
      EXPECT_EQ(irq_vector(l.irq), p.vector) << p.name << " " << l.name << " (IRQ " << l.irq << ")";
    }
}

TEST(ChipMap, PinsExistOnThePackageAndAreTakenOnce) {
  Scheduler sched;
  EventBus events;
  Chip chip(sched, events, Chip::Options{});
  std::map<std::string, std::string> user;
  for (const ChipPeripheral& p : chip_peripherals())
    for (const PinUse& u : p.pins) {
      std::string pin = u.pin;
      if (pin[0] == 'R') {
        EXPECT_TRUE(chip.has_net(pin)) << p.name << " " << u.function << " on " << pin;
      }
      // ADC inputs share pins with digital functions by design; others don't.
      if (std::string(p.name) == "ADC1") continue;
      EXPECT_TRUE(user.emplace(pin, p.name).second) << pin << " claimed by " << user[pin] << " and " << p.name;
    }
  EXPECT_STREQ(pin_of_function("U1TX"), "RF8");
  EXPECT_STREQ(pin_of_function("SDA2"), "RA3");
  EXPECT_EQ(pin_of_function("NOPE"), nullptr);
}

TEST(ChipMap, ModelsTakeTheirRowsNameAndBase) {
  for (const ChipPeripheral& p : chip_peripherals()) {
    if (!p.make) continue;
    test::PeripheralRig rig;
    std::unique_ptr<Peripheral> m = p.make(rig.pctx);
    EXPECT_EQ(m->name(), p.name);
    EXPECT_EQ(m->base(), p.base) << p.name;
    EXPECT_EQ(&m->info(), &p);
  }
  EXPECT_THROW(chip_peripheral("UART7"), SimError);
}
