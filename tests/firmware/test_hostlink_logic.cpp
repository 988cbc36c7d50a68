// hostlink's pure logic compiled for the host from the image's own sources:
// the descriptor tables, the device core's request handling against a fake
// controller driver (what it arms, stalls and when it applies the address),
// the reading's text and the key's debouncing. Expected values come from
// USB 2.0 chapter 9, the CDC 1.10 class definition and the DS18B20 encoding.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "hostlink/templogic.h"
#include "usb/usb_dcd.h"
#include "usb/usb_descriptors.h"
#include "usb/usb_device.h"
#include "usb/usb_function_cdc.h"

// ---------------------------------------------------------------- fake driver
namespace {

struct Packet {
  uint8_t ep;
  bool in;
  bool data1;
  std::vector<uint8_t> data;  // IN: the bytes; OUT: empty
};

struct FakeDcd {
  std::vector<Packet> armed;  // in the order armed
  std::vector<uint8_t> stalled_in;
  int address = -1;
  unsigned resumes = 0;
  bool toggle[16][2] = {};
  std::deque<usb::dcd::Event> events;
  std::vector<USB_EVENT> callbacks;
  bool answer_vendor_64 = false;
  uint8_t vendor_reply[64] = {};

  std::vector<Packet> take_in() {
    std::vector<Packet> out;
    for (auto& p : armed)
      if (p.in) out.push_back(p);
    armed.clear();
    return out;
  }
};
FakeDcd fake;

}  // namespace

namespace usb::dcd {
void init() {}
void connect() {}
void bus_reset() {}
void set_address(uint8_t a) { fake.address = a; }
void ep_open(uint8_t, bool, bool) {}
void ep_close(uint8_t) {}
void set_toggle(uint8_t ep, bool in, bool d1) { fake.toggle[ep][in] = d1; }
void xfer(uint8_t ep, bool in, const uint8_t* data, uint16_t len, bool) {
  Packet p{ep, in, fake.toggle[ep][in], {}};
  if (in) p.data.assign(data, data + len);
  fake.toggle[ep][in] = !fake.toggle[ep][in];
  fake.armed.push_back(p);
}
bool busy(uint8_t ep, bool in) {
  for (auto& p : fake.armed)
    if (p.ep == ep && p.in == in) return true;
  return false;
}
bool int_disable() { return true; }
void int_restore(bool) {}
void stall(uint8_t ep, bool in) {
  if (in) fake.stalled_in.push_back(ep);
}
void cancel(uint8_t ep, bool in) {
  if (in)
    for (auto it = fake.stalled_in.begin(); it != fake.stalled_in.end();)
      it = *it == ep ? fake.stalled_in.erase(it) : it + 1;
}
void resume_tokens() { fake.resumes++; }
void suspend() {}
void resume() {}
void int_handler() {}
bool get_event(Event& ev) {
  if (fake.events.empty()) return false;
  ev = fake.events.front();
  fake.events.pop_front();
  return true;
}
}  // namespace usb::dcd

BOOL USER_USB_CALLBACK_EVENT_HANDLER(USB_EVENT event, void*, WORD) {
  fake.callbacks.push_back(event);
  if (event == EVENT_EP0_REQUEST && fake.answer_vendor_64 && (usb::ep0_setup().bmRequestType & 0x60) == 0x40)
    usb::ep0_reply(fake.vendor_reply, 64);
  else if (event == EVENT_EP0_REQUEST)
    USBCheckCDCRequest();
  if (event == EVENT_CONFIGURED) CDCInitEP();
  return TRUE;
}

namespace {

using usb::dcd::Event;
using usb::dcd::EventType;

void deliver(Event ev) {
  fake.events.push_back(ev);
  usb::device_task();
}
void reset_bus() {
  fake = FakeDcd{};
  usb::device_reset_state();
  deliver(Event{EventType::Reset, 0, false, 0, false, nullptr, {}});
}
void setup(std::vector<uint8_t> b) {
  Event ev{EventType::Setup, 0, false, 8, false, nullptr, {}};
  for (int i = 0; i < 8; i++) ev.setup[i] = b[i];
  deliver(ev);
}
void in_done() { deliver(Event{EventType::Done, 0, true, 0, true, nullptr, {}}); }
void status_out() { deliver(Event{EventType::Done, 0, false, 0, true, nullptr, {}}); }
size_t out_armed() {
  size_t n = 0;
  for (auto& p : fake.armed) n += !p.in;
  return n;
}

// ---------------------------------------------------------------- descriptors

TEST(HostlinkDescriptors, DeviceDescriptor) {
  const uint8_t* d = usb::desc::device;
  EXPECT_EQ(d[0], 18);
  EXPECT_EQ(d[1], 1);
  EXPECT_EQ(d[2] | d[3] << 8, 0x0200);
  EXPECT_EQ(d[4], 0x02);  // communications device class
  EXPECT_EQ(d[7], 64);
  EXPECT_EQ(d[8] | d[9] << 8, 0x1209);
  EXPECT_EQ(d[17], 1);
}

TEST(HostlinkDescriptors, ConfigurationWalksToItsTotal) {
  const uint8_t* c = usb::desc::configuration;
  const unsigned total = c[2] | c[3] << 8;
  EXPECT_EQ(total, 67u);  // 9+9+5+5+4+5+7+9+7+7, the CDC-ACM layout without IAD
  EXPECT_EQ(total, sizeof usb::desc::configuration);
  unsigned at = 0, interfaces = 0, endpoints = 0, functional = 0;
  std::vector<uint8_t> eps;
  while (at < total) {
    ASSERT_GE(c[at], 2);
    ASSERT_LE(at + c[at], total);
    if (c[at + 1] == 4) interfaces++;
    if (c[at + 1] == 5) {
      endpoints++;
      eps.push_back(c[at + 2]);
      EXPECT_EQ(c[at], 7);
    }
    if (c[at + 1] == 0x24) functional++;
    at += c[at];
  }
  EXPECT_EQ(at, total);
  EXPECT_EQ(interfaces, c[4]);
  EXPECT_EQ(endpoints, 3u);
  EXPECT_EQ(functional, 4u);  // header, call management, ACM, union
  EXPECT_EQ(eps, (std::vector<uint8_t>{0x81, 0x02, 0x82}));
}

TEST(HostlinkDescriptors, StringsAreUtf16WithTheirLength) {
  struct Case {
    uint8_t index;
    std::string text;
  };
  for (const Case& c : {Case{1, "korvanex"}, Case{2, "Brindlemark V1 hostlink"}}) {
    uint16_t len = 0;
    const uint8_t* d = usb::desc::string(c.index, &len);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(len, 2 + 2 * c.text.size());
    EXPECT_EQ(d[0], len);
    EXPECT_EQ(d[1], 3);
    for (size_t i = 0; i < c.text.size(); i++) {
      EXPECT_EQ(d[2 + 2 * i], c.text[i]);
      EXPECT_EQ(d[3 + 2 * i], 0);
    }
  }
  uint16_t len = 0;
  const uint8_t* langs = usb::desc::string(0, &len);
  EXPECT_EQ(std::vector<uint8_t>(langs, langs + len), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
  EXPECT_EQ(usb::desc::string(4, &len), nullptr);
}

// ---------------------------------------------------------------- device core

TEST(HostlinkCore, ResetArmsBothSetupBuffers) {
  reset_bus();
  EXPECT_EQ(USBDeviceState, DEFAULT_STATE);
  EXPECT_EQ(out_armed(), 2u);
  fake.armed.clear();
  setup({0x80, 6, 0, 1, 0, 0, 64, 0});
  EXPECT_EQ(out_armed(), 1u);  // the one the SETUP took, replaced
  EXPECT_EQ(fake.resumes, 2u);  // PKTDIS cleared after the reset and the SETUP
}

TEST(HostlinkCore, ReplyInPacketsWithToggles) {
  reset_bus();
  setup({0x80, 6, 0, 2, 0, 0, 255, 0});  // configuration, wLength 255
  auto p = fake.take_in();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].data.size(), 64u);
  EXPECT_TRUE(p[0].data1);
  in_done();
  p = fake.take_in();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].data.size(), 3u);  // short: ends the reply, no ZLP
  EXPECT_FALSE(p[0].data1);
  in_done();
  EXPECT_TRUE(fake.take_in().empty());
}

TEST(HostlinkCore, ZeroLengthPacketOnlyWhenAFullReplyIsShorterThanAsked) {
  struct Case {
    uint16_t wlength;
    size_t packets;
  };
  for (Case c : {Case{255, 2}, Case{64, 1}}) {
    reset_bus();
    fake.answer_vendor_64 = true;
    setup({0xC0, 1, 0, 0, 0, 0, static_cast<uint8_t>(c.wlength), static_cast<uint8_t>(c.wlength >> 8)});
    size_t n = 0;
    std::vector<size_t> sizes;
    for (int i = 0; i < 4; i++) {
      auto p = fake.take_in();
      if (p.empty()) break;
      for (auto& x : p) sizes.push_back(x.data.size());
      n += p.size();
      in_done();
    }
    EXPECT_EQ(n, c.packets) << "wLength " << c.wlength;
    if (c.packets == 2) {
      EXPECT_EQ(sizes, (std::vector<size_t>{64, 0}));
    }
  }
}

TEST(HostlinkCore, AddressAppliedAfterTheStatusStage) {
  reset_bus();
  setup({0x00, 5, 5, 0, 0, 0, 0, 0});
  EXPECT_EQ(fake.address, -1);
  EXPECT_EQ(USBDeviceState, ADR_PENDING_STATE);
  auto p = fake.take_in();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(p[0].data.empty());  // status: a ZLP with DATA1
  EXPECT_TRUE(p[0].data1);
  in_done();
  EXPECT_EQ(fake.address, 5);
  EXPECT_EQ(USBDeviceState, ADDRESS_STATE);
}

TEST(HostlinkCore, UnsupportedIsStalledAndTheNextSetupServed) {
  reset_bus();
  setup({0x80, 6, 0, 6, 0, 0, 10, 0});  // device qualifier
  EXPECT_EQ(fake.stalled_in, std::vector<uint8_t>{0});
  EXPECT_TRUE(fake.take_in().empty());
  setup({0x80, 0, 0, 0, 0, 0, 2, 0});  // GET_STATUS
  EXPECT_TRUE(fake.stalled_in.empty());
  auto p = fake.take_in();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].data, (std::vector<uint8_t>{0, 0}));
}

TEST(HostlinkCore, ConfigurationOnlyFromTheAddressedState) {
  reset_bus();
  setup({0x00, 9, 1, 0, 0, 0, 0, 0});  // before SET_ADDRESS: refused
  EXPECT_EQ(fake.stalled_in.size(), 1u);
  setup({0x00, 5, 7, 0, 0, 0, 0, 0});
  in_done();
  fake.callbacks.clear();
  setup({0x00, 9, 2, 0, 0, 0, 0, 0});  // no configuration 2
  EXPECT_EQ(fake.stalled_in.size(), 1u);
  EXPECT_EQ(USBDeviceState, ADDRESS_STATE);
  setup({0x00, 9, 1, 0, 0, 0, 0, 0});
  EXPECT_EQ(USBDeviceState, CONFIGURED_STATE);
  EXPECT_EQ(fake.callbacks, std::vector<USB_EVENT>{EVENT_CONFIGURED});
  fake.armed.clear();
  status_out();  // a stray packet on endpoint 0 OUT is replaced too
  EXPECT_EQ(out_armed(), 1u);
}

// ---------------------------------------------------------------- CDC-ACM

void configure() {
  reset_bus();
  setup({0x00, 5, 3, 0, 0, 0, 0, 0});
  in_done();
  setup({0x00, 9, 1, 0, 0, 0, 0, 0});
  in_done();
  fake.armed.clear();
}

// The packets armed on bulk IN 2, taken by the host.
std::vector<Packet> take_bulk_in() {
  std::vector<Packet> out, keep;
  for (auto& p : fake.armed) (p.ep == 2 && p.in ? out : keep).push_back(p);
  fake.armed = keep;
  return out;
}

TEST(HostlinkCdc, StringsGoOutInPacketsWithAZeroLengthEndAfterAFullOne) {
  struct Case {
    size_t len;
    std::vector<size_t> packets;
  };
  for (const Case& c : {Case{8, {8}}, Case{64, {64, 0}}, Case{70, {64, 6}}, Case{128, {64, 64, 0}}}) {
    configure();
    std::string text(c.len, 'x');
    ASSERT_EQ(cdc_trf_state, CDC_TX_READY);
    putsUSBUSART(text.data());
    std::vector<size_t> sizes;
    bool toggle = false;
    for (int pass = 0; pass < 10 && cdc_trf_state != CDC_TX_READY; pass++) {
      CDCTxService();
      CDCTxService();  // nothing more while the packet waits for the host
      for (auto& p : take_bulk_in()) {
        sizes.push_back(p.data.size());
        EXPECT_EQ(p.data1, toggle);
        toggle = !toggle;
      }
    }
    EXPECT_EQ(cdc_trf_state, CDC_TX_READY);
    EXPECT_EQ(sizes, c.packets) << c.len << " bytes";
  }
}

TEST(HostlinkCdc, APathNotIdleTakesNoNewString) {
  configure();
  char a[] = "25.5 C\r\n", b[] = "99.9 C\r\n";
  putsUSBUSART(a);
  CDCTxService();
  putsUSBUSART(b);  // ignored: the first has not gone
  auto p = take_bulk_in();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(std::string(p[0].data.begin(), p[0].data.end()), "25.5 C\r\n");
  CDCTxService();
  EXPECT_EQ(cdc_trf_state, CDC_TX_READY);
  CDCTxService();
  EXPECT_TRUE(take_bulk_in().empty());
}

TEST(HostlinkCdc, LineCodingRoundTripAndRepeatedPacketsIgnored) {
  configure();
  setup({0x21, 0x20, 0, 0, 0, 0, 7, 0});  // SET_LINE_CODING
  EXPECT_TRUE(fake.take_in().empty());    // the data stage first
  uint8_t coding[7] = {0x00, 0xC2, 0x01, 0x00, 0x00, 0x02, 0x07};  // 115200, 1 stop, even, 7 bits
  deliver(Event{EventType::Done, 0, false, 7, false, coding, {}});  // DATA0: a repeat of the SETUP's
  EXPECT_TRUE(fake.take_in().empty());
  EXPECT_EQ(cdc_line_coding.dwDTERate, 9600u);
  deliver(Event{EventType::Done, 0, false, 7, true, coding, {}});
  EXPECT_EQ(cdc_line_coding.dwDTERate, 115200u);
  EXPECT_EQ(cdc_line_coding.bParityType, 2);
  EXPECT_EQ(cdc_line_coding.bDataBits, 7);
  auto status = fake.take_in();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_TRUE(status[0].data.empty());
  in_done();
  setup({0xA1, 0x21, 0, 0, 0, 0, 7, 0});  // GET_LINE_CODING
  auto p = fake.take_in();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].data, std::vector<uint8_t>(coding, coding + 7));
  setup({0x21, 0x22, 3, 0, 0, 0, 0, 0});  // DTR | RTS
  EXPECT_EQ(cdc_control_line_state, 3);
  setup({0x21, 0x22, 3, 0, 1, 0, 0, 0});  // to the data interface: not CDC's
  EXPECT_EQ(fake.stalled_in, std::vector<uint8_t>{0});
}

// ---------------------------------------------------------------- temperature text, key

TEST(HostlinkTemperature, TextOfReadings) {
  struct Case {
    uint8_t valid;
    uint16_t raw;
    const char* text;
  };
  // Raw values from the DS18B20 data sheet's encoding table.
  const Case cases[] = {
      {1, 0x0198, "25.5 C\r\n"},  {1, 0x07D0, "125.0 C\r\n"}, {1, 0x0000, "00.0 C\r\n"},
      {1, 0xFF5E, "-10.1 C\r\n"}, {1, 0xFC90, "-55.0 C\r\n"}, {0, 0x0198, "--.- C\r\n"},
  };
  for (const Case& c : cases) {
    uint8_t temper[2] = {static_cast<uint8_t>(((c.raw & 0x0F) * 10) >> 4),
                         static_cast<uint8_t>(((c.raw >> 4) & 0xFF))};
    char out[15];
    Celsius_Text(c.valid, c.raw, temper, out);
    EXPECT_STREQ(out, c.text) << std::hex << c.raw;
    EXPECT_LE(std::string(out).size(), 14u);
  }
}

TEST(HostlinkKey, OneReportPerSettledPress) {
  KeyDebounce k;
  const uint32_t settle = 10;
  Key_Debounce_Init(&k, false, 0xFFFFFFF0u);  // the tick count wraps during the test
  uint32_t t = 0xFFFFFFF0u;
  unsigned reports = 0;
  auto run = [&](bool level, unsigned ticks) {
    for (unsigned i = 0; i < ticks; i++) reports += Key_Debounce_Step(&k, level, t++, settle);
  };
  // Bounce shorter than the settle time: nothing yet.
  for (int i = 0; i < 5; i++) {
    run(true, 3);
    run(false, 2);
  }
  EXPECT_EQ(reports, 0u);
  run(true, 100);  // held: one report
  EXPECT_EQ(reports, 1u);
  run(false, 5);  // a short release does not end the press
  run(true, 50);
  EXPECT_EQ(reports, 1u);
  run(false, 20);  // released for good, then pressed again
  run(true, 20);
  EXPECT_EQ(reports, 2u);
}

}  // namespace
