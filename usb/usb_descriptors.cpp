#include "usb/usb_descriptors.h"

#include "usb/usb_ch9.h"

namespace usb::desc {

namespace {

constexpr uint8_t lo(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }
constexpr uint8_t hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }

constexpr uint8_t CDC_CLASS = 0x02, CDC_ACM_SUBCLASS = 0x02, CDC_AT_PROTOCOL = 0x01, CDC_DATA_CLASS = 0x0A;
constexpr uint8_t CDC_HEADER = 0x00, CDC_CALL_MANAGEMENT = 0x01, CDC_ACM = 0x02, CDC_UNION = 0x06;
// ACM capabilities: line coding and control line state (bit 1), SEND_BREAK (bit 2).
constexpr uint8_t ACM_CAPABILITIES = 0x06;

// A string descriptor from ASCII text: UTF-16LE code units after the header.
template <unsigned N>
struct StringDesc {
  uint8_t bytes[2 + 2 * (N - 1)];
  constexpr explicit StringDesc(const char (&text)[N]) : bytes{} {
    bytes[0] = sizeof bytes;
    bytes[1] = DESC_STRING;
    for (unsigned i = 0; i + 1 < N; i++) {
      bytes[2 + 2 * i] = static_cast<uint8_t>(text[i]);
      bytes[3 + 2 * i] = 0;
    }
  }
};

constexpr uint8_t languages[4] = {4, DESC_STRING, 0x09, 0x04};  // English (United States)
constexpr StringDesc manufacturer("korvanex");
constexpr StringDesc product("Brindlemark V1 hostlink");
constexpr StringDesc serial("BM1-000001");

static_assert(sizeof product.bytes == 48 && product.bytes[0] == 48);

}  // namespace

const uint8_t device[18] = {
    18, DESC_DEVICE,
    lo(0x0200), hi(0x0200),  // USB 2.0
    CDC_CLASS, 0x00, 0x00,   // class given per interface
    EP0_SIZE,
    lo(VENDOR_ID), hi(VENDOR_ID),
    lo(PRODUCT_ID), hi(PRODUCT_ID),
    lo(0x0100), hi(0x0100),  // device release 1.00
    1, 2, 3,                 // manufacturer, product, serial number strings
    1,                       // configurations
};

constexpr uint16_t CONFIG_TOTAL = 9 + 9 + 5 + 5 + 4 + 5 + 7 + 9 + 7 + 7;
static_assert(CONFIG_TOTAL == sizeof configuration);

const uint8_t configuration[67] = {
    // configuration
    9, DESC_CONFIGURATION, lo(CONFIG_TOTAL), hi(CONFIG_TOTAL), NUM_INTERFACES, CONFIG_VALUE, 0,
    0x80,  // bus powered, no remote wake-up
    50,    // 100 mA
    // communication interface
    9, DESC_INTERFACE, CDC_COMM_INTERFACE, 0, 1, CDC_CLASS, CDC_ACM_SUBCLASS, CDC_AT_PROTOCOL, 0,
    5, DESC_CS_INTERFACE, CDC_HEADER, lo(0x0110), hi(0x0110),      // CDC 1.10
    5, DESC_CS_INTERFACE, CDC_CALL_MANAGEMENT, 0x00, CDC_DATA_INTERFACE,
    4, DESC_CS_INTERFACE, CDC_ACM, ACM_CAPABILITIES,
    5, DESC_CS_INTERFACE, CDC_UNION, CDC_COMM_INTERFACE, CDC_DATA_INTERFACE,
    7, DESC_ENDPOINT, 0x80 | CDC_NOTIFY_EP, EP_INTERRUPT, lo(CDC_NOTIFY_SIZE), hi(CDC_NOTIFY_SIZE), 16,
    // data interface
    9, DESC_INTERFACE, CDC_DATA_INTERFACE, 0, 2, CDC_DATA_CLASS, 0, 0, 0,
    7, DESC_ENDPOINT, CDC_DATA_EP, EP_BULK, lo(CDC_DATA_SIZE), hi(CDC_DATA_SIZE), 0,
    7, DESC_ENDPOINT, 0x80 | CDC_DATA_EP, EP_BULK, lo(CDC_DATA_SIZE), hi(CDC_DATA_SIZE), 0,
};

const uint8_t* string(uint8_t index, uint16_t* len) {
  const uint8_t* d;
  switch (index) {
    case 0: d = languages; break;
    case 1: d = manufacturer.bytes; break;
    case 2: d = product.bytes; break;
    case 3: d = serial.bytes; break;
    default: return nullptr;
  }
  *len = d[0];
  return d;
}

}  // namespace usb::desc
