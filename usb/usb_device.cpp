#include "usb/usb_device.h"

#include "chip/isr.h"
#include "usb/usb_dcd.h"
#include "usb/usb_descriptors.h"

volatile USB_DEVICE_STATE USBDeviceState = DETACHED_STATE;

namespace usb {

namespace {

enum class Stage : uint8_t { Idle, DataIn, StatusOut, DataOut, StatusIn };

struct Control {
  SetupPacket setup;
  Stage stage;
  const uint8_t* in_data;
  uint16_t in_left;
  bool in_zlp;  // a zero-length packet ends the data stage
  uint8_t* out_buf;
  uint16_t out_left;
  void (*out_done)();
  bool out_toggle;  // DATA0/1 of the next data-stage packet
  bool answered;       // a class driver took the request
  uint8_t new_address;  // applied after the status stage of SET_ADDRESS
};

Control ctl;
uint8_t configuration;
bool suspended;
bool halted[16][2];  // [ep][in]
uint8_t reply_buf[2];
void (*transfer_handler)(const dcd::Event&);

uint16_t min16(uint16_t a, uint16_t b) { return a < b ? a : b; }

// Both buffers of endpoint 0 OUT stay armed, so that a SETUP finds one
// however soon it follows the last packet; each packet taken (SETUP, data
// or status) is replaced at once. They take any toggle: the data stage
// checks it here.
void arm_ep0_out() { dcd::xfer(0, false, nullptr, dcd::MAX_PACKET, false); }

void send_in_packet() {
  const uint16_t n = min16(ctl.in_left, dcd::MAX_PACKET);
  dcd::xfer(0, true, ctl.in_data, n);
  ctl.in_data += n;
  ctl.in_left -= n;
}

void start_reply(const uint8_t* data, uint16_t len) {
  const uint16_t wlength = ctl.setup.wLength;
  len = min16(len, wlength);
  ctl.in_data = data;
  ctl.in_left = len;
  // A reply shorter than asked that fills its last packet ends with a ZLP
  // (an empty reply is one).
  ctl.in_zlp = len != 0 && len < wlength && len % dcd::MAX_PACKET == 0;
  ctl.stage = Stage::DataIn;
  dcd::set_toggle(0, true, true);
  send_in_packet();
}

void start_status_in() {
  ctl.stage = Stage::StatusIn;
  dcd::set_toggle(0, true, true);
  dcd::xfer(0, true, nullptr, 0);
}

void stall_ep0() {
  ctl.stage = Stage::Idle;
  dcd::stall(0, true);
}

void set_state(USB_DEVICE_STATE s) { USBDeviceState = s; }

bool configured() { return USBDeviceState == CONFIGURED_STATE; }

// The endpoints the configuration has: 1 IN, 2 IN, 2 OUT.
bool endpoint_exists(uint8_t ep, bool in) {
  if (ep == 0) return true;
  if (!configured()) return false;
  return (ep == desc::CDC_NOTIFY_EP && in) || ep == desc::CDC_DATA_EP;
}

// Returns false for a request to stall.
bool standard_request() {
  const SetupPacket& s = ctl.setup;
  const uint8_t recipient = s.bmRequestType & RECIP_MASK;
  const bool dir_in = s.bmRequestType & DIR_IN;
  switch (s.bRequest) {
    case GET_DESCRIPTOR: {
      if (!dir_in || recipient != RECIP_DEVICE) return false;
      const uint8_t type = s.wValue >> 8, index = s.wValue & 0xFF;
      if (type == DESC_DEVICE && index == 0) {
        start_reply(desc::device, sizeof desc::device);
      } else if (type == DESC_CONFIGURATION && index == 0) {
        start_reply(desc::configuration, sizeof desc::configuration);
      } else if (type == DESC_STRING) {
        uint16_t len;
        const uint8_t* d = desc::string(index, &len);
        if (!d) return false;
        start_reply(d, len);
      } else {
        return false;  // device qualifier and others: a full-speed-only device stalls them
      }
      return true;
    }
    case SET_ADDRESS:
      if (dir_in || recipient != RECIP_DEVICE || s.wValue > 127 || s.wIndex || s.wLength) return false;
      if (USBDeviceState == CONFIGURED_STATE) return false;
      ctl.new_address = static_cast<uint8_t>(s.wValue);
      set_state(ADR_PENDING_STATE);
      start_status_in();
      return true;
    case GET_CONFIGURATION:
      if (!dir_in || recipient != RECIP_DEVICE || s.wLength != 1) return false;
      reply_buf[0] = configuration;
      start_reply(reply_buf, 1);
      return true;
    case SET_CONFIGURATION: {
      if (dir_in || recipient != RECIP_DEVICE) return false;
      if (USBDeviceState < ADDRESS_STATE) return false;
      const uint16_t value = s.wValue;
      if (value != 0 && value != desc::CONFIG_VALUE) return false;
      dcd::ep_close(desc::CDC_NOTIFY_EP);
      dcd::ep_close(desc::CDC_DATA_EP);
      for (auto& h : halted) h[0] = h[1] = false;
      configuration = static_cast<uint8_t>(value);
      start_status_in();
      if (value == 0) {
        set_state(ADDRESS_STATE);
      } else {
        set_state(CONFIGURED_STATE);
        USER_USB_CALLBACK_EVENT_HANDLER(EVENT_CONFIGURED, &configuration, 1);
      }
      return true;
    }
    case GET_STATUS: {
      if (!dir_in || s.wLength != 2 || s.wValue) return false;
      reply_buf[0] = reply_buf[1] = 0;  // bus powered, no remote wake-up
      if (recipient == RECIP_INTERFACE) {
        if (!configured() || s.wIndex >= desc::NUM_INTERFACES) return false;
      } else if (recipient == RECIP_ENDPOINT) {
        const uint8_t ep = s.wIndex & 0x0F;
        const bool in = s.wIndex & 0x80;
        if (!endpoint_exists(ep, in)) return false;
        reply_buf[0] = halted[ep][in] ? 1 : 0;
      } else if (recipient != RECIP_DEVICE) {
        return false;
      }
      start_reply(reply_buf, 2);
      return true;
    }
    case CLEAR_FEATURE:
    case SET_FEATURE: {
      if (dir_in || s.wLength) return false;
      if (recipient != RECIP_ENDPOINT || s.wValue != ENDPOINT_HALT) return false;  // no remote wake-up, no test modes
      const uint8_t ep = s.wIndex & 0x0F;
      const bool in = s.wIndex & 0x80;
      if (!endpoint_exists(ep, in)) return false;
      if (ep != 0) {
        const bool halt = s.bRequest == SET_FEATURE;
        halted[ep][in] = halt;
        dcd::cancel(ep, in);
        if (halt) {
          dcd::stall(ep, in);
        } else {
          dcd::set_toggle(ep, in, false);
          if (!in) dcd::xfer(ep, false, nullptr, dcd::MAX_PACKET);  // OUT data is taken again
        }
      }
      start_status_in();
      return true;
    }
    case GET_INTERFACE:
      if (!dir_in || recipient != RECIP_INTERFACE || s.wLength != 1) return false;
      if (!configured() || s.wIndex >= desc::NUM_INTERFACES) return false;
      reply_buf[0] = 0;
      start_reply(reply_buf, 1);
      return true;
    case SET_INTERFACE:
      if (dir_in || recipient != RECIP_INTERFACE || s.wLength) return false;
      if (!configured() || s.wIndex >= desc::NUM_INTERFACES || s.wValue != 0) return false;
      start_status_in();
      return true;
    case SET_DESCRIPTOR:
      USER_USB_CALLBACK_EVENT_HANDLER(EVENT_SET_DESCRIPTOR, &ctl.setup, sizeof ctl.setup);
      return false;
    default:
      return false;
  }
}

void on_setup(const uint8_t* bytes) {
  // Anything still armed for the previous control transfer is void.
  dcd::cancel(0, true);
  ctl.setup = setup_from_bytes(bytes);
  ctl.stage = Stage::Idle;
  ctl.answered = false;
  bool ok;
  if ((ctl.setup.bmRequestType & TYPE_MASK) == TYPE_STANDARD) {
    ok = standard_request();
  } else {
    USER_USB_CALLBACK_EVENT_HANDLER(EVENT_EP0_REQUEST, &ctl.setup, sizeof ctl.setup);
    ok = ctl.answered;
  }
  if (!ok) stall_ep0();
  dcd::resume_tokens();
}

void on_ep0_in_done() {
  switch (ctl.stage) {
    case Stage::DataIn:
      if (ctl.in_left > 0) {
        send_in_packet();
      } else if (ctl.in_zlp) {
        ctl.in_zlp = false;
        dcd::xfer(0, true, nullptr, 0);
      } else {
        ctl.stage = Stage::StatusOut;
      }
      break;
    case Stage::StatusIn:
      ctl.stage = Stage::Idle;
      if (USBDeviceState == ADR_PENDING_STATE) {
        dcd::set_address(ctl.new_address);
        set_state(ctl.new_address ? ADDRESS_STATE : DEFAULT_STATE);
      }
      break;
    default:
      break;
  }
}

void on_ep0_out_done(const uint8_t* data, uint16_t len, bool data1) {
  switch (ctl.stage) {
    case Stage::DataOut: {
      if (data1 != ctl.out_toggle) break;  // a repeated packet
      ctl.out_toggle = !ctl.out_toggle;
      const uint16_t n = min16(len, ctl.out_left);
      for (uint16_t i = 0; i < n; i++) *ctl.out_buf++ = data[i];
      ctl.out_left -= n;
      if (ctl.out_left == 0 || len < dcd::MAX_PACKET) {
        if (ctl.out_done) ctl.out_done();
        start_status_in();
      }
      break;
    }
    case Stage::DataIn:
    case Stage::StatusOut:
      // The host's status packet (it may end a reply early).
      dcd::cancel(0, true);
      ctl.stage = Stage::Idle;
      break;
    default:
      break;
  }
}

void on_bus_reset() {
  dcd::bus_reset();
  ctl = Control{};
  configuration = 0;
  suspended = false;
  for (auto& h : halted) h[0] = h[1] = false;
  arm_ep0_out();
  arm_ep0_out();
  dcd::resume_tokens();
  set_state(DEFAULT_STATE);
  USER_USB_CALLBACK_EVENT_HANDLER(EVENT_RESET, nullptr, 0);
}

}  // namespace

void set_transfer_handler(void (*handler)(const dcd::Event&)) { transfer_handler = handler; }

const SetupPacket& ep0_setup() { return ctl.setup; }

void ep0_reply(const uint8_t* data, uint16_t len) {
  ctl.answered = true;
  start_reply(data, len);
}

void ep0_receive(uint8_t* buf, uint16_t len, void (*done)()) {
  ctl.answered = true;
  ctl.out_buf = buf;
  ctl.out_left = min16(len, ctl.setup.wLength);
  ctl.out_done = done;
  if (ctl.out_left == 0) {
    if (done) done();
    start_status_in();
    return;
  }
  ctl.stage = Stage::DataOut;
  ctl.out_toggle = true;
}

void ep0_ack() {
  ctl.answered = true;
  start_status_in();
}

void device_task() {
  dcd::Event ev;
  while (dcd::get_event(ev)) {
    switch (ev.type) {
      case dcd::EventType::Reset: on_bus_reset(); break;
      case dcd::EventType::Setup:
        arm_ep0_out();
        on_setup(ev.setup);
        break;
      case dcd::EventType::Done:
        if (ev.ep == 0) {
          if (ev.in) {
            on_ep0_in_done();
          } else {
            arm_ep0_out();
            on_ep0_out_done(ev.data, ev.len, ev.data1);
          }
        } else {
          if (transfer_handler) transfer_handler(ev);
          USER_USB_CALLBACK_EVENT_HANDLER(EVENT_TRANSFER, &ev, sizeof ev);
        }
        break;
      case dcd::EventType::Suspend:
        if (!suspended) {
          suspended = true;
          dcd::suspend();
          USER_USB_CALLBACK_EVENT_HANDLER(EVENT_SUSPEND, nullptr, 0);
        }
        break;
      case dcd::EventType::Resume:
        if (suspended) {
          suspended = false;
          dcd::resume();
          USER_USB_CALLBACK_EVENT_HANDLER(EVENT_RESUME, nullptr, 0);
        }
        break;
      case dcd::EventType::Stall:
        break;
      case dcd::EventType::Error:
        USER_USB_CALLBACK_EVENT_HANDLER(EVENT_BUS_ERROR, nullptr, 0);
        break;
    }
  }
}

void device_reset_state() {
  ctl = Control{};
  configuration = 0;
  suspended = false;
  for (auto& h : halted) h[0] = h[1] = false;
  USBDeviceState = DETACHED_STATE;
}

}  // namespace usb

void USBDeviceInit() {
  usb::device_reset_state();
  usb::dcd::init();
}

void USBDeviceAttach() {
  if (USBDeviceState != DETACHED_STATE) return;
  USBDeviceState = ATTACHED_STATE;
  USER_USB_CALLBACK_EVENT_HANDLER(EVENT_ATTACH, nullptr, 0);
  // Bus powered: VBUS is there whenever the cable is.
  USBDeviceState = POWERED_STATE;
  usb::dcd::connect();
}

#ifndef USB_HOST_TEST
ISR_VECTOR(45, _USB1Interrupt);
#endif
void _USB1Interrupt() {
  usb::dcd::int_handler();
  usb::device_task();
}
