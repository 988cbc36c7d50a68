// CDC-ACM function: the class requests on endpoint 0, the notification
// endpoint (1 IN), and the data path (2 IN carries text to the host; what
// the host sends on 2 OUT is accepted and dropped).
#pragma once

#include "usb/GenericTypeDefs.h"

// Transmit path states (cdc_trf_state).
constexpr BYTE CDC_TX_READY = 0;
constexpr BYTE CDC_TX_BUSY = 1;
constexpr BYTE CDC_TX_BUSY_ZLP = 2;     // the last packet was full: a ZLP ends the transfer
constexpr BYTE CDC_TX_COMPLETING = 3;   // the last packet is armed, not yet taken by the host

// 0 while a new string may be passed to putsUSBUSART.
extern volatile BYTE cdc_trf_state;

// Line coding as the host last set it (9600 8N1 until then).
struct CDC_LINE_CODING {
  DWORD dwDTERate;
  BYTE bCharFormat;
  BYTE bParityType;
  BYTE bDataBits;
};
extern CDC_LINE_CODING cdc_line_coding;
// DTR (bit 0) and RTS (bit 1) from the last SET_CONTROL_LINE_STATE.
extern volatile WORD cdc_control_line_state;

// On EVENT_CONFIGURED: opens the function's endpoints, transmit path idle.
void CDCInitEP();
// On EVENT_EP0_REQUEST: answers the CDC class requests addressed to the
// communication interface; leaves anything else to be stalled.
void USBCheckCDCRequest();
// Takes a NUL-terminated string (at most 255 bytes are sent) for sending;
// ignored unless the transmit path is idle. The string is read until it has
// gone (cdc_trf_state back to 0).
void putsUSBUSART(char* data);
// Moves pending transmit data to the host, one packet per call.
void CDCTxService();
