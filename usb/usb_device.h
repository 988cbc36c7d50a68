// USB 2.0 full-speed device core: chapter 9 on endpoint 0 (descriptors,
// addressing, configuration, status and features), bus reset, suspend and
// resume. Runs from the USB interrupt (vector 45, priority 4): the
// controller driver records what the module reports, then the core drains
// those events in the same interrupt.
#pragma once

#include "usb/GenericTypeDefs.h"
#include "usb/usb_ch9.h"
#include "usb/usb_common.h"

typedef enum : uint32_t {
  DETACHED_STATE = 0,
  ATTACHED_STATE = 1,
  POWERED_STATE = 2,
  DEFAULT_STATE = 4,
  ADR_PENDING_STATE = 8,
  ADDRESS_STATE = 16,
  CONFIGURED_STATE = 32,
} USB_DEVICE_STATE;

extern volatile USB_DEVICE_STATE USBDeviceState;

// Readies the USB module and the core; the device stays detached.
void USBDeviceInit();
// Connects the device to the bus and starts serving it from the interrupt.
void USBDeviceAttach();

// The USB interrupt handler (vector 45).
extern "C" void _USB1Interrupt();

namespace usb {

// ---- for class drivers, during EVENT_EP0_REQUEST ------------------------
// The setup packet being served.
const SetupPacket& ep0_setup();
// Answers the request with data (at most wLength bytes are sent; data must
// stay valid until the transfer ends).
void ep0_reply(const uint8_t* data, uint16_t len);
// Takes the request's data stage into buf (wLength bytes at most); done is
// called once it has arrived, before the status stage.
void ep0_receive(uint8_t* buf, uint16_t len, void (*done)());
// Accepts a request without a data stage.
void ep0_ack();

namespace dcd { struct Event; }
// Receives the completed transactions of endpoints 1..15 (interrupt context).
void set_transfer_handler(void (*handler)(const dcd::Event&));

// The device core's event loop (called from the interrupt handler).
void device_task();

// Back to the state after reset (USBDeviceInit; the host tests).
void device_reset_state();

}  // namespace usb
