#include "usb/usb_function_cdc.h"

#include "usb/usb_dcd.h"
#include "usb/usb_descriptors.h"
#include "usb/usb_device.h"

volatile BYTE cdc_trf_state = CDC_TX_READY;
CDC_LINE_CODING cdc_line_coding = {9600, 0, 0, 8};
volatile WORD cdc_control_line_state;

namespace {

constexpr uint8_t SET_LINE_CODING = 0x20, GET_LINE_CODING = 0x21, SET_CONTROL_LINE_STATE = 0x22,
                  SEND_BREAK = 0x23;
constexpr unsigned LINE_CODING_SIZE = 7;

uint8_t line_coding_bytes[LINE_CODING_SIZE];
const char* tx_data;
uint16_t tx_left;

void line_coding_to_bytes() {
  const DWORD r = cdc_line_coding.dwDTERate;
  line_coding_bytes[0] = static_cast<uint8_t>(r);
  line_coding_bytes[1] = static_cast<uint8_t>(r >> 8);
  line_coding_bytes[2] = static_cast<uint8_t>(r >> 16);
  line_coding_bytes[3] = static_cast<uint8_t>(r >> 24);
  line_coding_bytes[4] = cdc_line_coding.bCharFormat;
  line_coding_bytes[5] = cdc_line_coding.bParityType;
  line_coding_bytes[6] = cdc_line_coding.bDataBits;
}

void line_coding_received() {
  const uint8_t* b = line_coding_bytes;
  cdc_line_coding.dwDTERate = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<DWORD>(b[3]) << 24);
  cdc_line_coding.bCharFormat = b[4];
  cdc_line_coding.bParityType = b[5];
  cdc_line_coding.bDataBits = b[6];
}

// The data path and the interrupt share the controller driver's state of
// endpoint 2: the main-loop side holds the USB interrupt off while it arms.
struct UsbInterruptOff {
  const bool was_on = usb::dcd::int_disable();
  ~UsbInterruptOff() { usb::dcd::int_restore(was_on); }
};

}  // namespace

static void CDCTransferDone(const usb::dcd::Event& ev);

void CDCInitEP() {
  using namespace usb;
  set_transfer_handler(CDCTransferDone);
  dcd::ep_open(desc::CDC_NOTIFY_EP, true, false);
  dcd::ep_open(desc::CDC_DATA_EP, true, true);
  dcd::xfer(desc::CDC_DATA_EP, false, nullptr, desc::CDC_DATA_SIZE);
  tx_data = nullptr;
  tx_left = 0;
  cdc_trf_state = CDC_TX_READY;
}

// Bulk OUT data is dropped: the buffer is given back at once. Called with
// EVENT_TRANSFER from the USB interrupt.
static void CDCTransferDone(const usb::dcd::Event& ev) {
  using namespace usb;
  if (ev.ep == desc::CDC_DATA_EP && !ev.in) dcd::xfer(desc::CDC_DATA_EP, false, nullptr, desc::CDC_DATA_SIZE);
}

void USBCheckCDCRequest() {
  using namespace usb;
  const SetupPacket& s = ep0_setup();
  if ((s.bmRequestType & (TYPE_MASK | RECIP_MASK)) != (TYPE_CLASS | RECIP_INTERFACE)) return;
  if ((s.wIndex & 0xFF) != desc::CDC_COMM_INTERFACE) return;
  const bool dir_in = s.bmRequestType & DIR_IN;
  switch (s.bRequest) {
    case SET_LINE_CODING:
      if (dir_in || s.wLength != LINE_CODING_SIZE) return;
      ep0_receive(line_coding_bytes, LINE_CODING_SIZE, line_coding_received);
      break;
    case GET_LINE_CODING:
      if (!dir_in || s.wLength < LINE_CODING_SIZE) return;
      line_coding_to_bytes();
      ep0_reply(line_coding_bytes, LINE_CODING_SIZE);
      break;
    case SET_CONTROL_LINE_STATE:
      if (dir_in || s.wLength) return;
      cdc_control_line_state = s.wValue & 3;
      ep0_ack();
      break;
    case SEND_BREAK:
      if (dir_in || s.wLength) return;
      ep0_ack();  // no serial line behind this port: nothing to break
      break;
    default:
      break;  // encapsulated commands and the rest: stalled
  }
}

void putsUSBUSART(char* data) {
  UsbInterruptOff off;
  if (cdc_trf_state != CDC_TX_READY) return;
  uint16_t len = 0;
  while (len < 255 && data[len] != 0) len++;
  if (len == 0) return;
  tx_data = data;
  tx_left = len;
  cdc_trf_state = CDC_TX_BUSY;
}

void CDCTxService() {
  using namespace usb;
  UsbInterruptOff off;
  if (USBDeviceState != CONFIGURED_STATE) return;
  if (dcd::busy(desc::CDC_DATA_EP, true)) return;
  switch (cdc_trf_state) {
    case CDC_TX_BUSY: {
      const uint16_t n = tx_left < desc::CDC_DATA_SIZE ? tx_left : desc::CDC_DATA_SIZE;
      dcd::xfer(desc::CDC_DATA_EP, true, reinterpret_cast<const uint8_t*>(tx_data), n);
      tx_data += n;
      tx_left -= n;
      if (tx_left == 0) cdc_trf_state = n == desc::CDC_DATA_SIZE ? CDC_TX_BUSY_ZLP : CDC_TX_COMPLETING;
      break;
    }
    case CDC_TX_BUSY_ZLP:
      dcd::xfer(desc::CDC_DATA_EP, true, nullptr, 0);
      cdc_trf_state = CDC_TX_COMPLETING;
      break;
    case CDC_TX_COMPLETING:
      cdc_trf_state = CDC_TX_READY;
      break;
    default:
      break;
  }
}
