// The device's descriptors: one configuration with a CDC-ACM function
// (communication interface 0 with its notification endpoint 1 IN, data
// interface 1 with bulk endpoints 2 OUT and 2 IN).
#pragma once

#include <stdint.h>

namespace usb::desc {

constexpr uint16_t VENDOR_ID = 0x1209;   // pid.codes, the open-source vendor ID
constexpr uint16_t PRODUCT_ID = 0x0001;  // pid.codes test PID
constexpr uint8_t CONFIG_VALUE = 1;

constexpr uint8_t CDC_COMM_INTERFACE = 0;
constexpr uint8_t CDC_DATA_INTERFACE = 1;
constexpr uint8_t NUM_INTERFACES = 2;
constexpr uint8_t CDC_NOTIFY_EP = 1;  // interrupt IN
constexpr uint8_t CDC_DATA_EP = 2;    // bulk IN and OUT
constexpr uint16_t CDC_NOTIFY_SIZE = 16;
constexpr uint16_t CDC_DATA_SIZE = 64;
constexpr uint8_t NUM_STRINGS = 4;  // 0 (languages), manufacturer, product, serial number

extern const uint8_t device[18];
extern const uint8_t configuration[67];
// String descriptor index (0..NUM_STRINGS-1), its length in *len; nullptr if none.
const uint8_t* string(uint8_t index, uint16_t* len);

}  // namespace usb::desc
