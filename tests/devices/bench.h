// A test bench for device models: named nets, a "chip" driver slot on each
// (strong high or low, or released), a scheduler to run and the events seen.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/device.h"

namespace vb::test {

struct Bench {
  Scheduler sched;
  EventBus bus;
  Rng rng{1};
  std::map<std::string, std::unique_ptr<Net>, std::less<>> nets;
  std::map<std::string, int, std::less<>> chip_slot;
  std::vector<Event> events;
  DeviceContext ctx{sched, bus, rng, [this](std::string_view n) -> Net& { return net(n); }};

  Bench() {
    bus.listen([this](const Event& e) { events.push_back(e); });
  }

  Net& net(std::string_view name) {
    auto it = nets.find(name);
    if (it == nets.end()) {
      auto n = std::make_unique<Net>(std::string(name));
      chip_slot[std::string(name)] = n->add_driver("chip");
      it = nets.emplace(std::string(name), std::move(n)).first;
    }
    return *it->second;
  }
  void drive(std::string_view name, Drive d) {
    Net& n = net(name);
    n.drive(chip_slot.find(name)->second, d);
  }
  void set(std::string_view name, bool level) { drive(name, level ? Drive::High : Drive::Low); }

  // Runs every scheduled event up to and including time t.
  void run_to(Time t) {
    sched.run_until(t);
  }
  // Schedules a pin change at absolute time t.
  void set_at(Time t, std::string name, bool level) {
    sched.at(t, [this, name, level] { set(name, level); });
  }

  std::vector<Event> of_type(const std::string& type) const {
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.type() == type) out.push_back(e);
    return out;
  }
};

}  // namespace vb::test
