// The built-in host as a judge: against a scripted device whose descriptors
// and replies a test breaks one at a time, each rule the host checks must
// report its violation (and a correct device none).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/usb/host.h"

using namespace vb;
using usb::Handshake;
using usb::Pid;
using usb::Reply;

namespace {

using Bytes = std::vector<u8>;

Bytes string_desc(const std::string& s) {
  Bytes d = {static_cast<u8>(2 + 2 * s.size()), 3};
  for (char c : s) d.insert(d.end(), {static_cast<u8>(c), 0});
  return d;
}

// A CDC-ACM device at transaction level with descriptors of the test's.
struct ScriptedDevice : usb::DevicePort {
  Bytes device = {18, 1, 0x00, 0x02, 2, 0, 0, 64, 0x09, 0x12, 0x01, 0x00, 0x00, 0x01, 1, 2, 3, 1};
  Bytes config = {9, 2, 67, 0, 2, 1, 0, 0x80, 50,
                  9, 4, 0, 0, 1, 2, 2, 1, 0,
                  5, 0x24, 0, 0x10, 0x01,
                  5, 0x24, 1, 0, 1,
                  4, 0x24, 2, 6,
                  5, 0x24, 6, 0, 1,
                  7, 5, 0x81, 3, 16, 0, 16,
                  9, 4, 1, 0, 2, 0x0A, 0, 0, 0,
                  7, 5, 0x02, 2, 64, 0, 0,
                  7, 5, 0x82, 2, 64, 0, 0};
  std::map<int, Bytes> strings = {{0, {4, 3, 9, 4}}, {1, string_desc("maker")}, {2, string_desc("thing")},
                                  {3, string_desc("0001")}};
  bool first_data_toggle = true;  // DATA1, as chapter 8 wants
  Time status_delay = 0;          // NAKs the status stage for this long after the request
  Scheduler* sched = nullptr;
  Time setup_at = 0;
  bool send_zlp = true;
  Bytes qualifier;  // answered to GET_DESCRIPTOR(device qualifier) if not empty

  bool conn = false;
  std::function<void(bool)> fn;
  u8 address = 0, pending = 0;
  Bytes reply;
  size_t sent = 0;
  bool toggle = true, in_data = false, zlp_due = false, addr_pending = false, stall = false;
  u16 wlength = 0;

  bool connected() const override { return conn; }
  void on_connect_change(std::function<void(bool)> f) override { fn = std::move(f); }
  void set_vbus(bool) override {}
  void bus_reset(bool active) override {
    if (!active) address = 0;
  }
  void sof(u16) override {}
  void resume_signal() override {}
  void plug() {
    conn = true;
    if (fn) fn(true);
  }

  Reply transaction(Pid pid, u8 addr, u8 ep, bool, const Bytes& data) override {
    Reply r;
    if (addr != address) return r;
    r.hs = Handshake::Ack;
    if (ep != 0) {
      r.hs = Handshake::Nak;
      return r;
    }
    if (pid == Pid::Setup) {
      const u8 req = data[1];
      const u16 value = data[2] | data[3] << 8;
      wlength = static_cast<u16>(data[6] | data[7] << 8);
      reply.clear();
      stall = false;
      sent = 0;
      if (sched) setup_at = sched->now();
      toggle = first_data_toggle;
      in_data = data[0] & 0x80;
      if (req == 6) {
        const int type = value >> 8, index = value & 0xFF;
        if (type == 1) reply = device;
        if (type == 2) reply = config;
        if (type == 3 && strings.count(index)) reply = strings[index];
        if (type == 6) reply = qualifier;
        // A descriptor it does not have (the device qualifier of a
        // full-speed device): a request error, the data stage stalls.
        stall = reply.empty();
        if (reply.size() > wlength) reply.resize(wlength);
      } else if (req == 5) {
        pending = static_cast<u8>(value);
        addr_pending = true;
      }
      zlp_due = send_zlp && reply.size() < wlength && reply.size() % 64 == 0 && !reply.empty();
      return r;
    }
    if (pid == Pid::In) {
      if (in_data && stall) {
        r.hs = Handshake::Stall;
        return r;
      }
      if (in_data) {
        if (sent >= reply.size() && !zlp_due) {
          if (reply.size() % 64 == 0 && reply.size() < wlength) r.hs = Handshake::Nak;  // no ZLP coming
          return r;
        }
        const size_t n = std::min<size_t>(64, reply.size() - sent);
        r.data.assign(reply.begin() + sent, reply.begin() + sent + n);
        if (n == 0) zlp_due = false;
        sent += n;
        r.data1 = toggle;
        toggle = !toggle;
        return r;
      }
      if (sched && sched->now() - setup_at < status_delay) {
        r.hs = Handshake::Nak;
        return r;
      }
      r.data1 = true;  // status stage
      if (addr_pending) {
        address = pending;
        addr_pending = false;
      }
      return r;
    }
    return r;  // OUT: data or status, taken
  }
};

struct HostRig {
  Scheduler sched;
  EventBus events;
  Rng rng{1};
  ScriptedDevice dev;
  usb::Host host;
  std::vector<Event> log;
  DeviceContext ctx{sched, events, rng, [](std::string_view) -> Net& { throw SimError("no nets"); }};

  HostRig() {
    dev.sched = &sched;
    events.listen([this](const Event& e) { log.push_back(e); });
    host.connect(dev);
  }
  void run(Time t) {
    host.attach(ctx);
    dev.plug();
    sched.run_until(t);
  }
  std::vector<std::string> violations() const {
    std::vector<std::string> v;
    for (const Event& e : log)
      if (e.type() == "usb-violation") v.push_back(e.get("check"));
    return v;
  }
};

TEST(UsbHost, ACorrectDeviceIsConfiguredWithoutViolations) {
  HostRig rig;
  rig.run(ms(400));
  EXPECT_TRUE(rig.host.configured());
  EXPECT_TRUE(rig.violations().empty());
  EXPECT_EQ(rig.host.address(), 3);
}

TEST(UsbHost, EachBrokenRuleIsReported) {
  struct Case {
    const char* what;
    std::function<void(ScriptedDevice&)> breakit;
    const char* check;
    const char* message;  // part of the report, so that it is this rule that fired
  };
  const Case cases[] = {
      {"wTotalLength past the descriptors", [](ScriptedDevice& d) { d.config[2] = 75; }, "config", "wTotalLength"},
      {"bNumInterfaces", [](ScriptedDevice& d) { d.config[4] = 3; }, "config", "bNumInterfaces"},
      {"bulk wMaxPacketSize 65", [](ScriptedDevice& d) { d.config[64] = 65; }, "config", "wMaxPacketSize 65"},
      {"endpoint address used twice", [](ScriptedDevice& d) { d.config[55] = 0x82; }, "config", "used twice"},
      {"interface endpoint count", [](ScriptedDevice& d) { d.config[13] = 2; }, "config", "bNumEndpoints"},
      {"no union functional descriptor", [](ScriptedDevice& d) { d.config[34] = 7; }, "config", "union"},
      {"interrupt endpoint with bInterval 0", [](ScriptedDevice& d) { d.config[43] = 0; }, "config", "bInterval"},
      {"bMaxPacketSize0 12", [](ScriptedDevice& d) { d.device[7] = 12; }, "device", "bMaxPacketSize0"},
      {"device bLength", [](ScriptedDevice& d) { d.device[0] = 17; }, "device", "bLength"},
      {"string with an odd length", [](ScriptedDevice& d) { d.strings[2][0] = 11; }, "string", "odd"},
      {"string type", [](ScriptedDevice& d) { d.strings[1][1] = 4; }, "string", "bDescriptorType"},
      {"a full-speed device answering for a device qualifier",
       [](ScriptedDevice& d) { d.qualifier = {10, 6, 0x00, 0x02, 2, 0, 0, 64, 1, 0}; }, "qualifier", "instead of a STALL"},
      {"data stage starting with DATA0", [](ScriptedDevice& d) { d.first_data_toggle = false; }, "toggle", "DATA0"},
      {"SET_ADDRESS status 60 ms late", [](ScriptedDevice& d) { d.status_delay = ms(60); }, "timing", "status stage"},
      {"no ZLP after a full 64-byte reply",
       [](ScriptedDevice& d) {
         d.strings[2] = string_desc(std::string(31, 'z'));  // 64 bytes, asked for with wLength 255
         d.send_zlp = false;
       },
       "zlp", "without a zero-length packet"},
  };
  for (const Case& c : cases) {
    HostRig rig;
    c.breakit(rig.dev);
    rig.run(sec(6));
    bool found = false;
    for (const Event& e : rig.log)
      found |= e.type() == "usb-violation" && e.get("check") == c.check &&
               e.get("message").find(c.message) != std::string::npos;
    EXPECT_TRUE(found) << c.what;
  }
}

}  // namespace
