// What the USB device stack reports to the application, and the one
// callback through which it does so.
#pragma once

#include "usb/GenericTypeDefs.h"

// Device events, passed to USER_USB_CALLBACK_EVENT_HANDLER. The first four
// values are fixed; the rest are reported too and may be ignored.
typedef enum : uint32_t {
  EVENT_CONFIGURED = 1,      // the host chose configuration 1: open the function's endpoints
  EVENT_SET_DESCRIPTOR = 2,  // the host sent SET_DESCRIPTOR (the stack stalls it)
  EVENT_EP0_REQUEST = 3,     // a request on endpoint 0 the device core does not know
  EVENT_ATTACH = 4,          // USBDeviceAttach has connected the device
  EVENT_RESET = 5,           // bus reset
  EVENT_SUSPEND = 6,
  EVENT_RESUME = 7,
  EVENT_TRANSFER = 8,        // a transaction completed on a non-zero endpoint
  EVENT_BUS_ERROR = 9,
} USB_EVENT;

// Defined by the application. Called from the USB interrupt, once per
// event; the return value is not used.
BOOL USER_USB_CALLBACK_EVENT_HANDLER(USB_EVENT event, void* pdata, WORD size);
