// A device of the test's own, added to the board with one record and
// nothing else: the board wires its pins and pull-ups, `--set` reaches its
// parameters, a pin finds it, and what it reports reaches the event bus.
#include <gtest/gtest.h>

#include "sim/board/brindlemark.h"

using namespace vb;

namespace {

// Counts falling edges on one pin and reports every `every`-th.
class EdgeCounter : public Device {
 public:
  EdgeCounter(std::string name, std::string pin) : Device(std::move(name)), pin_(std::move(pin)) {}
  std::vector<DeviceParam> params() const override {
    return {{"every", std::to_string(every_), "report every Nth falling edge"}};
  }
  void set_param(const std::string& param, const std::string& value) override {
    if (param != "every") return Device::set_param(param, value);
    every_ = parse_int(name() + ".every", value);
  }
  void attach(DeviceContext& ctx) override {
    ctx.net(pin_).watch([this, &ctx](bool level) {
      if (!level && ++count_ % every_ == 0)
        ctx.events.emit(Event(ctx.sched.now(), "edges").add("pin", pin_).add("count", static_cast<i64>(count_)));
    });
  }

 private:
  std::string pin_;
  long long every_ = 1;
  long long count_ = 0;
};

}  // namespace

TEST(ExtraDevice, OneRecordWiresItIn) {
  Board::Options opt;
  opt.extra_devices.push_back({"counter", "RA7 falling edges", {{"RA7", "input"}}, {{"RA7", "counter pull-up"}},
                               [](const Board::Record& r) -> std::unique_ptr<Device> {
                                 return std::make_unique<EdgeCounter>(r.name, r.pins[0].pin);
                               }});
  Board b(opt);
  std::vector<Event> seen;
  b.events().listen([&](const Event& e) {
    if (e.type() == "edges") seen.push_back(e);
  });
  b.set("counter.every=2");
  EXPECT_EQ(b.device("counter").params()[0].value, "2");
  EXPECT_EQ(b.device_on_pin("RA7"), &b.device("counter"));
  EXPECT_EQ(b.device_on_pin("RA7", "output"), nullptr);
  ASSERT_NE(b.record("counter"), nullptr);
  EXPECT_TRUE(b.net("RA7").level()) << "its pull-up holds the line high";
  b.start();
  Net& n = b.net("RA7");
  int slot = n.add_driver("test");
  for (int i = 0; i < 5; ++i) {
    n.drive(slot, Drive::Low);
    n.drive(slot, Drive::None);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].get("count"), "4");
  // The board's own records are untouched by the extra one.
  for (const Board::Record& r : Board::board_records()) EXPECT_NE(r.name, "counter");
}
