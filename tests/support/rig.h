// Test rigs shared by every test area.
//
//   DeviceRig      named nets (each with a "chip" driver slot a test can
//                  drive), a scheduler, the event bus with a log, the random
//                  generator and the DeviceContext a board device attaches to.
//   FakeIrq        an interrupt sink that keeps flags the way the controller
//                  does (raise sets; an active level keeps the flag set) and
//                  records when each request came.
//   PeripheralRig  a DeviceRig plus what an on-chip peripheral model sees:
//                  FakeIrq, clocks, pins (the rig's nets, with ownership and
//                  analog state recorded), 128 KB of RAM, strict mode, the
//                  PeripheralContext and an SfrBus to reach the registers.
// Guest programs assembled from text and a whole chip: tests/support/guest.h.
#pragma once
#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/core/device.h"
#include "sim/core/sfr.h"
#include "sim/soc/chipmap.h"
#include "sim/soc/peripheral.h"

namespace vb::test {

struct DeviceRig {
  Scheduler sched;
  EventBus events;
  Rng rng;
  std::map<std::string, std::unique_ptr<Net>, std::less<>> nets;
  std::map<std::string, int, std::less<>> chip_slot;
  std::vector<Event> log;
  DeviceContext ctx{sched, events, rng, [this](std::string_view n) -> Net& { return net(n); }};

  explicit DeviceRig(u64 seed = 1) : rng(seed) {
    events.listen([this](const Event& e) { log.push_back(e); });
  }
  DeviceRig(const DeviceRig&) = delete;
  DeviceRig& operator=(const DeviceRig&) = delete;

  // The net of that name, made on first use with a released "chip" driver.
  Net& net(std::string_view name) {
    auto it = nets.find(name);
    if (it == nets.end()) {
      auto n = std::make_unique<Net>(std::string(name));
      chip_slot[std::string(name)] = n->add_driver("chip");
      it = nets.emplace(std::string(name), std::move(n)).first;
    }
    return *it->second;
  }
  // The chip's driver on a net: strong high/low, or released (Drive::None).
  void drive(std::string_view name, Drive d) {
    Net& n = net(name);
    n.drive(chip_slot.find(name)->second, d);
  }
  void set(std::string_view name, bool level) { drive(name, level ? Drive::High : Drive::Low); }
  // Schedules a pin change at absolute time t.
  void set_at(Time t, std::string name, bool level) {
    sched.at(t, [this, name, level] { set(name, level); });
  }
  // Runs every scheduled event up to and including the time given.
  void run_to(Time t) { sched.run_until(t); }
  void run_for(Time dt) { sched.run_until(sched.now() + dt); }

  std::vector<Event> of(const std::string& type) const {
    std::vector<Event> out;
    for (const Event& e : log)
      if (e.type() == type) out.push_back(e);
    return out;
  }
  std::vector<Event> of_type(const std::string& type) const { return of(type); }
};

struct FakeIrq : InterruptSink {
  std::array<bool, 96> flag{}, level{};
  std::vector<unsigned> raised;
  std::vector<std::pair<Time, unsigned>> raised_at;
  const Scheduler* sched = nullptr;

  void raise(unsigned irq) override {
    flag[irq] = true;
    raised.push_back(irq);
    raised_at.emplace_back(sched ? sched->now() : 0, irq);
  }
  void set_level(unsigned irq, bool active) override {
    level[irq] = active;
    if (active) flag[irq] = true;
  }
  // Software clearing IFS: a level source that is still active sets it again.
  void clear(unsigned irq) { flag[irq] = level[irq]; }
  // Times of the raises of one IRQ.
  std::vector<Time> times(unsigned irq) const {
    std::vector<Time> t;
    for (auto& [when, n] : raised_at)
      if (n == irq) t.push_back(when);
    return t;
  }
};

struct PeripheralRig : DeviceRig {
  struct Pins : ChipPins {
    explicit Pins(DeviceRig& r) : rig(r) {}
    Net& net(std::string_view pin) override { return rig.net(pin); }
    void set_owned(std::string_view pin, bool o) override {
      if (o) owned.insert(std::string(pin));
      else owned.erase(std::string(pin));
    }
    void set_analog(std::string_view pin, bool a) override {
      if (a) analog.insert(std::string(pin));
      else analog.erase(std::string(pin));
    }
    DeviceRig& rig;
    std::set<std::string> owned, analog;
  };
  struct Ram : ChipMemory {
    static constexpr u32 kBase = 0, kSize = 128 * 1024;
    std::vector<u8> bytes = std::vector<u8>(kSize, 0);
    bool read(u32 paddr, u8* out, u32 n) override {
      if (paddr >= kSize || n > kSize - paddr) return false;
      std::copy_n(bytes.begin() + paddr, n, out);
      return true;
    }
    bool write(u32 paddr, const u8* in, u32 n) override {
      if (paddr >= kSize || n > kSize - paddr) return false;
      std::copy_n(in, n, bytes.begin() + paddr);
      return true;
    }
  };

  FakeIrq irq;
  Clocks clocks;  // SYSCLK 40 MHz, PBCLK 10 MHz unless a test changes them
  ClockSetup clock_setup;
  Pins pins{*this};
  Ram ram;
  bool strict = true;
  PeripheralContext pctx{sched, events, irq, clocks, clock_setup, pins, ram, strict};
  SfrBus bus;
  std::vector<std::unique_ptr<SfrBlock>> blocks;

  explicit PeripheralRig(u64 pbclk_hz = 10'000'000, u64 seed = 1) : DeviceRig(seed) {
    irq.sched = &sched;
    clocks.pbclk_period = 1'000'000'000'000ull / pbclk_hz;
  }
  // Builds the model from its row of the chip table, resets it and maps
  // its registers.
  template <class T>
  T& add() {
    auto p = std::make_unique<T>(pctx);
    T& ref = *p;
    ref.reset();
    bus.add(ref);
    blocks.push_back(std::move(p));
    return ref;
  }
  u32 load(u32 paddr) { return bus.load(paddr, 4); }
  void store(u32 paddr, u32 v) { bus.store(paddr, 4, v); }
};

}  // namespace vb::test
