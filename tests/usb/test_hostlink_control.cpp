// hostlink's USB stack against the built-in host's control transfers, with
// requests of the test's own after enumeration: what the stack must refuse
// is stalled and the next SETUP is served; endpoint halt and status follow
// chapter 9.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board/brindlemark.h"
#include "sim/devices/key.h"
#include "sim/usb/host.h"

using namespace vb;
using usb::ControlResult;
using Req = vb::usb::Setup;
using Status = ControlResult::Status;

namespace {

struct HostlinkRig {
  Board board{Board::Options{}};
  usb::Host* host = nullptr;
  std::vector<Event> log;

  HostlinkRig() {
    board.events().listen([this](const Event& e) { log.push_back(e); });
    board.load_image(HOSTLINK_IMAGE);
    board.set("ds18b20.temp_c=25.5");
    host = board.find<usb::Host>();
    board.start();
  }
  bool run_until_configured(Time limit) {
    while (!host->configured() && board.sched().now() < limit) board.run_until(board.sched().now() + ms(1));
    return host->configured();
  }
  ControlResult control(Req s, std::vector<u8> out = {}) {
    ControlResult result;
    bool done = false;
    host->control(s, std::move(out), [&](const ControlResult& r) {
      result = r;
      done = true;
    });
    const Time limit = board.sched().now() + ms(200);
    while (!done && board.sched().now() < limit) board.run_until(board.sched().now() + us(100));
    EXPECT_TRUE(done) << "control transfer did not end";
    return result;
  }
  size_t count(const std::string& type) const {
    size_t n = 0;
    for (const Event& e : log) n += e.type() == type;
    return n;
  }
};

TEST(HostlinkControl, UnsupportedRequestsStallAndTheNextSetupIsServed) {
  HostlinkRig rig;
  ASSERT_TRUE(rig.run_until_configured(ms(1000)));
  struct Case {
    const char* what;
    Req setup;
  };
  const Case refused[] = {
      {"device qualifier (full-speed only device)", Req{0x80, 6, 0x0600, 0, 10}},
      {"other-speed configuration", Req{0x80, 6, 0x0700, 0, 9}},
      {"string index past the table", Req{0x80, 6, 0x0309, 0x0409, 255}},
      {"configuration 2", Req{0x00, 9, 2, 0, 0}},
      {"vendor request", Req{0xC0, 0x51, 0, 0, 4}},
      {"SET_DESCRIPTOR", Req{0x00, 7, 0x0100, 0, 0}},
      {"remote wake-up (not offered)", Req{0x00, 3, 1, 0, 0}},
      {"halt of an endpoint the configuration lacks", Req{0x02, 3, 0, 0x83, 0}},
      {"CDC request to the data interface", Req{0xA1, 0x21, 0, 1, 7}},
      {"SEND_ENCAPSULATED_COMMAND", Req{0x21, 0x00, 0, 0, 0}},
  };
  for (const Case& c : refused) {
    ControlResult r = rig.control(c.setup);
    EXPECT_EQ(r.status, Status::Stall) << c.what << ": " << r.status_name();
    // The next SETUP is served.
    ControlResult s = rig.control(Req{0x80, 0, 0, 0, 2});
    EXPECT_EQ(s.status, Status::Ok) << "GET_STATUS after " << c.what;
    EXPECT_EQ(s.data, (std::vector<u8>{0, 0})) << "after " << c.what;
  }
  EXPECT_EQ(rig.count("usb-violation"), 0u);
}

TEST(HostlinkControl, EndpointHaltAndStandardReads) {
  HostlinkRig rig;
  ASSERT_TRUE(rig.run_until_configured(ms(1000)));
  EXPECT_EQ(rig.control(Req{0x80, 8, 0, 0, 1}).data, std::vector<u8>{1});  // GET_CONFIGURATION
  EXPECT_EQ(rig.control(Req{0x81, 10, 0, 1, 1}).data, std::vector<u8>{0});  // GET_INTERFACE(1)
  // Bulk IN halted, reported, and cleared again.
  EXPECT_EQ(rig.control(Req{0x02, 3, 0, 0x82, 0}).status, Status::Ok);
  EXPECT_EQ(rig.control(Req{0x82, 0, 0, 0x82, 2}).data, (std::vector<u8>{1, 0}));
  EXPECT_EQ(rig.control(Req{0x02, 1, 0, 0x82, 0}).status, Status::Ok);
  EXPECT_EQ(rig.control(Req{0x82, 0, 0, 0x82, 2}).data, (std::vector<u8>{0, 0}));
  // GET_LINE_CODING returns what SET_LINE_CODING stored.
  const std::vector<u8> coding = {0x00, 0xC2, 0x01, 0x00, 0x00, 0x02, 0x07};  // 115200 7E1
  EXPECT_EQ(rig.control(Req{0x21, 0x20, 0, 0, 7}, coding).status, Status::Ok);
  EXPECT_EQ(rig.control(Req{0xA1, 0x21, 0, 0, 7}).data, coding);
  EXPECT_EQ(rig.control(Req{0x21, 0x23, 100, 0, 0}).status, Status::Ok);  // SEND_BREAK
  // A short wLength gets a short reply; a longer one the whole descriptor.
  EXPECT_EQ(rig.control(Req{0x80, 6, 0x0200, 0, 40}).data.size(), 40u);
  EXPECT_EQ(rig.control(Req{0x80, 6, 0x0200, 0, 1000}).data.size(), 67u);
  EXPECT_EQ(rig.count("usb-violation"), 0u);
}

TEST(HostlinkControl, KeyPressesAfterAReadingAreServed) {
  HostlinkRig rig;
  ASSERT_TRUE(rig.run_until_configured(ms(1000)));
  Key* key = rig.board.key("key1");
  for (int i = 0; i < 2; ++i) {
    const size_t before = rig.host->cdc_received().size();
    key->press();
    rig.board.run_until(rig.board.sched().now() + ms(50));
    key->release();
    rig.board.run_until(rig.board.sched().now() + ms(1500));
    EXPECT_EQ(std::string(rig.host->cdc_received().begin() + before, rig.host->cdc_received().end()), "25.5 C\r\n")
        << "press " << i;
  }
}

// The one-wire transaction of a reading holds the main loop for most of a
// second and masks interrupts inside its slots: control transfers during it
// are still served in time, and the sensor's slots stay in their windows.
TEST(HostlinkControl, RequestsDuringAReadingAreServed) {
  HostlinkRig rig;
  ASSERT_TRUE(rig.run_until_configured(ms(1000)));
  Key* key = rig.board.key("key1");
  key->press();
  rig.board.run_until(rig.board.sched().now() + ms(30));
  key->release();
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(rig.control(Req{0x80, 6, 0x0200, 0, 255}).data.size(), 67u) << i;
    EXPECT_EQ(rig.control(Req{0xA1, 0x21, 0, 0, 7}).data.size(), 7u) << i;
    rig.board.run_until(rig.board.sched().now() + ms(10));
  }
  rig.board.run_until(rig.board.sched().now() + ms(500));
  EXPECT_EQ(std::string(rig.host->cdc_received().begin(), rig.host->cdc_received().end()), "25.5 C\r\n");
  EXPECT_EQ(rig.count("usb-violation"), 0u);
  EXPECT_EQ(rig.count("onewire-timing"), 0u);
}

}  // namespace
