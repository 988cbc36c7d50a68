// USB 2.0 chapter 9: the setup packet, standard requests, descriptor types.
#pragma once

#include <stdint.h>

namespace usb {

struct SetupPacket {
  uint8_t bmRequestType;
  uint8_t bRequest;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t wLength;
};
static_assert(sizeof(SetupPacket) == 8);

inline SetupPacket setup_from_bytes(const uint8_t* b) {
  return SetupPacket{b[0], b[1], static_cast<uint16_t>(b[2] | (b[3] << 8)),
                     static_cast<uint16_t>(b[4] | (b[5] << 8)), static_cast<uint16_t>(b[6] | (b[7] << 8))};
}

// bmRequestType
constexpr uint8_t DIR_IN = 0x80;
constexpr uint8_t TYPE_MASK = 0x60, TYPE_STANDARD = 0x00, TYPE_CLASS = 0x20, TYPE_VENDOR = 0x40;
constexpr uint8_t RECIP_MASK = 0x1F, RECIP_DEVICE = 0, RECIP_INTERFACE = 1, RECIP_ENDPOINT = 2;

// Standard requests
constexpr uint8_t GET_STATUS = 0, CLEAR_FEATURE = 1, SET_FEATURE = 3, SET_ADDRESS = 5, GET_DESCRIPTOR = 6,
                  SET_DESCRIPTOR = 7, GET_CONFIGURATION = 8, SET_CONFIGURATION = 9, GET_INTERFACE = 10,
                  SET_INTERFACE = 11, SYNCH_FRAME = 12;

// Feature selectors
constexpr uint16_t ENDPOINT_HALT = 0, DEVICE_REMOTE_WAKEUP = 1, TEST_MODE = 2;

// Descriptor types
constexpr uint8_t DESC_DEVICE = 1, DESC_CONFIGURATION = 2, DESC_STRING = 3, DESC_INTERFACE = 4,
                  DESC_ENDPOINT = 5, DESC_DEVICE_QUALIFIER = 6, DESC_CS_INTERFACE = 0x24;

// Endpoint transfer types (bmAttributes)
constexpr uint8_t EP_CONTROL = 0, EP_ISOCHRONOUS = 1, EP_BULK = 2, EP_INTERRUPT = 3;

constexpr uint16_t EP0_SIZE = 64;  // bMaxPacketSize0

}  // namespace usb
