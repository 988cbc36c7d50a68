// UART1 serial console: 8 data bits, no parity, one stop bit, 9600 baud
// nominal, no flow control.
//
// Each image compiles board/uart1/uart1.cpp with UART1_BRG set to its divisor
// (bit rate = PBCLK / (16 * (UART1_BRG + 1))): 64 at PBCLK 10 MHz, 259 at
// 40 MHz. The receive echo (board/uart1/uart1_echo.cpp, vector 24) is a unit
// of its own; an image with its own UART1 interrupt routine leaves it out.
#pragma once

#include <stdint.h>

// Sets UART1 up, starts it and enables its receive interrupt (priority 4,
// sub-priority 1). Call once, before interrupts are enabled.
void UART1_Init();

// Waits for room in the transmit buffer, then hands over one byte. Returns as
// soon as the byte is in the buffer.
void UART1_Send_byte(uint8_t temp);

// Sends the bytes before the first 0 byte, each as UART1_Send_byte does.
void UART1_Send_char(const uint8_t* buffer);
