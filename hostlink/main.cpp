// hostlink: a USB CDC serial port. Once the host has configured the device
// (and while the bus is not suspended), each press of the key on RB2 sends
// the DS18B20's reading to the host as one line of text:
//
//   25.5 C CR LF          (--.- C CR LF when the sensor does not answer)
//
// RE6 and RE7 blink alternately, once every 32768 passes of the main loop,
// whatever the USB state. The USB stack (usb/) serves the bus from its own
// interrupt; this module only reads its state.
#include <stdint.h>

#include "chip/adc1.h"
#include "chip/ports.h"
#include "chip/startup.h"
#include "chip/system.h"
#include "chip/usb.h"
#include "hostlink/Temperature.h"
#include "usb/usb_device.h"
#include "usb/usb_function_cdc.h"

uint16_t DelayCnt;
char USB_Out_Buffer[64];
char USB_In_Buffer[64];

void UserInit();
void ProcessIO();

static void InitializeSystem() {
  DDPCONbits.JTAGEN = 0;
  AD1PCFG = 0xFFFF;
  UserInit();
  USBDeviceInit();
}

int main() {
  InitializeSystem();
  USBDeviceAttach();
  while (true) {
    ProcessIO();
    if (DelayCnt < 0x7FFF) {
      DelayCnt = DelayCnt + 1;
    } else {
      DelayCnt = 0;
      LATEbits.LATE7 = !LATEbits.LATE7;
      LATEbits.LATE6 = !LATEbits.LATE7;
    }
  }
}

void UserInit() {
  LATE = LATE & 0xFF00;
  TRISE = TRISE & 0xFF00;
  TRISBbits.TRISB2 = 1;
  TRISBbits.TRISB3 = 1;
  TRISBbits.TRISB6 = 1;
  TRISBbits.TRISB7 = 1;
  InitTempSensor();
}

void ProcessIO() {
  if (USBDeviceState < CONFIGURED_STATE) return;
  if (U1PWRCbits.USUSPEND == 1) return;
  if (SwitchIsPressed()) {
    if (cdc_trf_state == 0) {
      AcquireTemperature();
      UpdateCelsiusASCII();
      putsUSBUSART(tempString);
    }
  }
  CDCTxService();
}

BOOL USER_USB_CALLBACK_EVENT_HANDLER(USB_EVENT event, void* pdata, WORD size) {
  (void)pdata;
  (void)size;
  switch (event) {
    case EVENT_CONFIGURED:
      CDCInitEP();
      break;
    case EVENT_EP0_REQUEST:
      USBCheckCDCRequest();
      break;
    default:
      break;
  }
  return TRUE;
}
