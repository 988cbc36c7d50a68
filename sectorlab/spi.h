// SPI2 as a polled 8-bit master: the SD card port.
//
// SCK2 on RG6, SDI2 on RG7, SDO2 on RG8; the card's chip select (RG9) is a
// plain port pin that the block protocol drives. Mode 0: clock idle low
// (CKP = 0), output changing on the active-to-idle edge (CKE = 1), input
// sampled in the middle of the output time (SMP = 0). PBCLK / 2 from the
// first byte on. No interrupt: the flags are polled.
#pragma once

#include <stdint.h>

void SPI_Init();

// Sends val and returns the byte clocked in during this same exchange.
//
// In standard buffer mode SPI2TXIF (transmit buffer empty) rises when the
// byte moves from the transmit buffer into the shift register, that is as
// the exchange starts, not when it ends. The byte received is there only
// once SPIRBF is set, eight clocks later: the routine waits for that before
// it reads SPI2BUF (reading it clears SPIRBF, so the next call waits for its
// own byte again).
uint8_t SPI_WriteByte(uint8_t val);

// Sends the fill byte 0xFF and returns the byte received, waiting for the
// receive flag of this exchange. Part of the port; the image does not call it.
uint8_t SPI_ReadByte();
