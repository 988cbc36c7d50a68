// The usbredir bridge with hostlink, against a usb-guest of our own built on
// libusbredirparser (what QEMU's usb-redir does), over a socket pair, the
// board unpaced: the device reported with its IDs, the guest's requests
// reaching the device, the configuration's endpoints, a reading on bulk IN
// after a key press, cancel, refusals, unplug and replug.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <string>
#include <vector>

#include "sim/board/brindlemark.h"
#include "sim/usb/usbredir.h"

using namespace vb;

namespace {

struct Reply {
  int status = -1;
  std::vector<u8> data;
  usb_redir_control_packet_header control{};
  usb_redir_bulk_packet_header bulk{};
};

// The usb-guest side: sends requests, keeps what comes back.
struct Guest {
  int fd = -1;
  usbredirparser* p = nullptr;
  bool hello = false;
  int connects = 0, disconnects = 0;
  // The headers are packed; aligned here, their fields sit at their natural
  // alignment, so that a test may bind references to them.
  alignas(4) usb_redir_device_connect_header device{};
  alignas(4) usb_redir_ep_info_header ep_info{};
  alignas(4) usb_redir_interface_info_header interfaces{};
  std::vector<std::string> order;  // message kinds as they came
  std::map<u64, Reply> replies;
  std::vector<std::vector<u8>> interrupts;
  u64 next_id = 1;

  static Guest* g(void* priv) { return static_cast<Guest*>(priv); }
  explicit Guest(int f) : fd(f) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    p = usbredirparser_create();
    p->priv = this;
    p->log_func = [](void*, int, const char*) {};
    p->read_func = [](void* priv, u8* d, int n) -> int {
      const ssize_t r = ::read(g(priv)->fd, d, static_cast<size_t>(n));
      return r > 0 ? static_cast<int>(r) : (r < 0 && errno == EAGAIN ? 0 : -1);
    };
    p->write_func = [](void* priv, u8* d, int n) -> int {
      const ssize_t r = ::write(g(priv)->fd, d, static_cast<size_t>(n));
      return r >= 0 ? static_cast<int>(r) : (errno == EAGAIN ? 0 : -1);
    };
    p->hello_func = [](void* priv, usb_redir_hello_header*) { g(priv)->hello = true; };
    p->device_connect_func = [](void* priv, usb_redir_device_connect_header* h) {
      g(priv)->device = *h;
      g(priv)->connects++;
      g(priv)->order.push_back("device_connect");
    };
    p->device_disconnect_func = [](void* priv) {
      g(priv)->disconnects++;
      g(priv)->order.push_back("device_disconnect");
    };
    p->ep_info_func = [](void* priv, usb_redir_ep_info_header* h) {
      g(priv)->ep_info = *h;
      g(priv)->order.push_back("ep_info");
    };
    p->interface_info_func = [](void* priv, usb_redir_interface_info_header* h) {
      g(priv)->interfaces = *h;
      g(priv)->order.push_back("interface_info");
    };
    p->configuration_status_func = [](void* priv, u64 id, usb_redir_configuration_status_header* h) {
      g(priv)->replies[id].status = h->status;
      g(priv)->replies[id].data = {h->configuration};
      g(priv)->order.push_back("configuration_status");
    };
    p->interrupt_receiving_status_func = [](void* priv, u64 id, usb_redir_interrupt_receiving_status_header* h) {
      g(priv)->replies[id].status = h->status;
    };
    p->interrupt_packet_func = [](void* priv, u64, usb_redir_interrupt_packet_header*, u8* d, int n) {
      g(priv)->interrupts.emplace_back(d, d + n);
      usbredirparser_free_packet_data(g(priv)->p, d);
    };
    p->control_packet_func = [](void* priv, u64 id, usb_redir_control_packet_header* h, u8* d, int n) {
      Reply& r = g(priv)->replies[id];
      r.status = h->status;
      r.control = *h;
      if (d) r.data.assign(d, d + n);
      usbredirparser_free_packet_data(g(priv)->p, d);
    };
    p->bulk_packet_func = [](void* priv, u64 id, usb_redir_bulk_packet_header* h, u8* d, int n) {
      Reply& r = g(priv)->replies[id];
      r.status = h->status;
      r.bulk = *h;
      if (d) r.data.assign(d, d + n);
      usbredirparser_free_packet_data(g(priv)->p, d);
    };
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    for (int c : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                  usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length, usb_redir_cap_device_disconnect_ack})
      usbredirparser_caps_set_cap(caps, c);
    usbredirparser_init(p, "test guest", caps, USB_REDIR_CAPS_SIZE, 0);
  }
  ~Guest() {
    usbredirparser_destroy(p);
    ::close(fd);
  }
  void pump() {
    usbredirparser_do_read(p);
    while (usbredirparser_has_data_to_write(p) && usbredirparser_do_write(p) == 0 &&
           usbredirparser_has_data_to_write(p)) {
    }
  }
  u64 control(u8 type, u8 request, u16 value, u16 index, u16 length, std::vector<u8> out = {}) {
    usb_redir_control_packet_header h = {static_cast<u8>(type & 0x80), request, type, 0, value, index, length};
    const u64 id = next_id++;
    usbredirparser_send_control_packet(p, id, &h, out.empty() ? nullptr : out.data(), static_cast<int>(out.size()));
    return id;
  }
  u64 bulk(u8 ep, u32 length, std::vector<u8> out = {}) {
    usb_redir_bulk_packet_header h = {ep, 0, static_cast<u16>(length), 0, static_cast<u16>(length >> 16)};
    const u64 id = next_id++;
    usbredirparser_send_bulk_packet(p, id, &h, out.empty() ? nullptr : out.data(), static_cast<int>(out.size()));
    return id;
  }
};

struct RedirRig {
  Board board{Board::Options{}};
  std::unique_ptr<usb::RedirBridge> bridge;
  std::unique_ptr<Guest> guest;
  std::vector<Event> log;

  RedirRig() {
    board.events().listen([this](const Event& e) { log.push_back(e); });
    board.load_image(HOSTLINK_IMAGE);
    board.set("ds18b20.temp_c=25.5");
    board.set("usbhost.plugged=0");
    board.start();
    bridge = std::make_unique<usb::RedirBridge>(board.sched(), board.events(), board.chip().usb_port());
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    bridge->open(sv[0]);
    guest = std::make_unique<Guest>(sv[1]);
  }
  void step() {
    board.run_until(board.sched().now() + us(200));
    bridge->on_readable();
    bridge->flush();
    guest->pump();
  }
  template <class F>
  bool run_until(F done, Time limit) {
    const Time end = board.sched().now() + limit;
    while (!done() && board.sched().now() < end) step();
    return done();
  }
  Reply wait(u64 id, Time limit = ms(500)) {
    EXPECT_TRUE(run_until([&] { return guest->replies.count(id) > 0; }, limit)) << "no answer to request " << id;
    return guest->replies[id];
  }
  void connect_and_configure() {
    ASSERT_TRUE(run_until([&] { return guest->connects == 1; }, ms(2000)));
    usbredirparser_send_reset(guest->p);
    usb_redir_set_configuration_header c = {1};
    const u64 id = guest->next_id++;
    usbredirparser_send_set_configuration(guest->p, id, &c);
    ASSERT_EQ(wait(id).status, usb_redir_success);
  }
};

TEST(UsbRedir, DeviceReportedConfiguredAndReadingDelivered) {
  RedirRig rig;
  ASSERT_TRUE(rig.run_until([&] { return rig.guest->connects == 1; }, ms(2000)));
  EXPECT_TRUE(rig.guest->hello);
  const auto& d = rig.guest->device;
  EXPECT_EQ(d.speed, usb_redir_speed_full);
  EXPECT_EQ(d.vendor_id, 0x1209);
  EXPECT_EQ(d.product_id, 0x0001);
  EXPECT_EQ(d.device_class, 2);
  // Endpoint 0 only before a configuration; ep_info, interface_info, connect in that order.
  EXPECT_EQ(rig.guest->ep_info.type[0], usb_redir_type_control);
  EXPECT_EQ(rig.guest->ep_info.type[16 + 2], usb_redir_type_invalid);
  EXPECT_EQ(rig.guest->interfaces.interface_count, 0u);
  EXPECT_EQ(rig.guest->order, (std::vector<std::string>{"ep_info", "interface_info", "device_connect"}));

  // The guest enumerates after a reset; its SET_ADDRESS stays with the bridge.
  usbredirparser_send_reset(rig.guest->p);
  Reply r = rig.wait(rig.guest->control(0x00, 5, 7, 0, 0));
  EXPECT_EQ(r.status, usb_redir_success);
  r = rig.wait(rig.guest->control(0x80, 6, 0x0100, 0, 64));
  ASSERT_EQ(r.status, usb_redir_success);
  ASSERT_EQ(r.data.size(), 18u);
  EXPECT_EQ(r.control.length, 18);
  EXPECT_EQ(r.data[8] | (r.data[9] << 8), 0x1209);
  r = rig.wait(rig.guest->control(0x80, 6, 0x0200, 0, 255));
  ASSERT_EQ(r.data.size(), 67u);
  r = rig.wait(rig.guest->control(0x80, 6, 0x0600, 0, 10));  // device qualifier: full speed only
  EXPECT_EQ(r.status, usb_redir_stall);
  r = rig.wait(rig.guest->control(0xC0, 0x55, 0, 0, 4));  // a vendor request nobody answers
  EXPECT_EQ(r.status, usb_redir_stall);

  rig.guest->order.clear();
  usb_redir_set_configuration_header c = {1};
  const u64 cfg = rig.guest->next_id++;
  usbredirparser_send_set_configuration(rig.guest->p, cfg, &c);
  r = rig.wait(cfg);
  EXPECT_EQ(r.status, usb_redir_success);
  EXPECT_EQ(r.data, std::vector<u8>{1});
  EXPECT_EQ(rig.guest->order, (std::vector<std::string>{"ep_info", "interface_info", "configuration_status"}));
  const auto& ep = rig.guest->ep_info;
  EXPECT_EQ(ep.type[16 + 1], usb_redir_type_interrupt);
  EXPECT_EQ(ep.max_packet_size[16 + 1], 16);
  EXPECT_EQ(ep.type[2], usb_redir_type_bulk);
  EXPECT_EQ(ep.type[16 + 2], usb_redir_type_bulk);
  EXPECT_EQ(ep.max_packet_size[16 + 2], 64);
  EXPECT_EQ(ep.interface[16 + 2], 1);
  ASSERT_EQ(rig.guest->interfaces.interface_count, 2u);
  EXPECT_EQ(rig.guest->interfaces.interface_class[0], 2);
  EXPECT_EQ(rig.guest->interfaces.interface_class[1], 0x0A);

  // cdc_acm's open: line coding and DTR|RTS reach the device.
  EXPECT_EQ(rig.wait(rig.guest->control(0x21, 0x20, 0, 0, 7, {0x00, 0xC2, 0x01, 0, 0, 0, 8})).status,
            usb_redir_success);
  r = rig.wait(rig.guest->control(0xA1, 0x21, 0, 0, 7));
  EXPECT_EQ(r.data, (std::vector<u8>{0x00, 0xC2, 0x01, 0, 0, 0, 8}));
  EXPECT_EQ(rig.wait(rig.guest->control(0x21, 0x22, 3, 0, 0)).status, usb_redir_success);

  // Interrupt IN polled (the notification endpoint never sends).
  usb_redir_start_interrupt_receiving_header irq = {0x81};
  const u64 irq_id = rig.guest->next_id++;
  usbredirparser_send_start_interrupt_receiving(rig.guest->p, irq_id, &irq);
  EXPECT_EQ(rig.wait(irq_id).status, usb_redir_success);

  // A read waits (NAKs) until the key is pressed; the reading ends on a short packet.
  const u64 read = rig.guest->bulk(0x82, 128);
  rig.run_until([] { return false; }, ms(50));
  EXPECT_EQ(rig.guest->replies.count(read), 0u);
  rig.board.set("key1.pressed=1");
  r = rig.wait(read, ms(1000));
  rig.board.set("key1.pressed=0");
  EXPECT_EQ(r.status, usb_redir_success);
  EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "25.5 C\r\n");
  EXPECT_EQ(r.bulk.length, 8);
  EXPECT_TRUE(rig.guest->interrupts.empty());

  // A queued read cancelled ends as cancelled.
  const u64 pending = rig.guest->bulk(0x82, 128);
  rig.run_until([] { return false; }, ms(5));
  usbredirparser_send_cancel_data_packet(rig.guest->p, pending);
  EXPECT_EQ(rig.wait(pending).status, usb_redir_cancelled);
}

TEST(UsbRedir, RefusalsUnplugAndReplug) {
  RedirRig rig;
  rig.connect_and_configure();
  // An endpoint the configuration does not have; an oversized read.
  EXPECT_EQ(rig.wait(rig.guest->bulk(0x83, 64)).status, usb_redir_inval);
  EXPECT_EQ(rig.wait(rig.guest->bulk(0x82, 4u << 20)).status, usb_redir_inval);
  // Bulk OUT is taken (the device drops the data).
  Reply r = rig.wait(rig.guest->bulk(0x02, 70, std::vector<u8>(70, 'x')));
  EXPECT_EQ(r.status, usb_redir_success);
  EXPECT_EQ(r.bulk.length, 70);

  // A read in progress when the cable is pulled ends as cancelled, then the disconnect.
  const u64 read = rig.guest->bulk(0x82, 128);
  rig.run_until([] { return false; }, ms(5));
  rig.bridge->plug(false);
  ASSERT_TRUE(rig.run_until([&] { return rig.guest->disconnects == 1; }, ms(100)));
  EXPECT_EQ(rig.guest->replies[read].status, usb_redir_cancelled);
  rig.run_until([] { return false; }, ms(300));
  EXPECT_EQ(rig.guest->connects, 1) << "no new connection while unplugged";
  rig.bridge->plug(true);
  ASSERT_TRUE(rig.run_until([&] { return rig.guest->connects == 2; }, ms(2000)));
  EXPECT_EQ(rig.guest->device.vendor_id, 0x1209);
  size_t connected = 0;
  for (const Event& e : rig.log) connected += e.type() == "usbredir" && e.get("state") == "connected";
  EXPECT_EQ(connected, 2u);
}

}  // namespace
