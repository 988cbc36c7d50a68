// The serial EEPROM on I2C2: 7-bit bus address 0x50 (control byte 0xA0 to
// write, 0xA1 to read), 13-bit addresses (8 KiB), sent high byte first.
//
// Each routine is one bus transaction built from the I2C primitives and
// returns once its stop condition has completed. Neither write waits for
// the device's internal write cycle, and EE_SEQU_Write does not split a run
// at the device's write pages: the caller keeps a run inside one page and
// leaves the device time before the next access.
//
// Each routine clears I2C_Status as it starts. When a wait runs out (no
// acknowledge within the bound: no device, or one busy with its write cycle;
// a bus that is held) the routine ends the transaction there, with the bus
// released, and I2C_Status says what ran out; a read's result or buffer is
// then not data from the device. I2C_Status is 0 after a transaction that
// completed.
#pragma once

#include <stdint.h>

void EE_Write_Byte(uint32_t addr, uint8_t Byte);
void EE_SEQU_Write(uint32_t addr, uint8_t length, const uint8_t* dptr);
uint8_t EE_Read_Byte(uint32_t addr);
void EE_SEQU_Read(uint32_t addr, uint8_t length, uint8_t* dptr);
