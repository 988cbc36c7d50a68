// Polled master driver for I2C2: SCL2 on RA2, SDA2 on RA3, the board's
// pull-ups on both lines. No interrupt is used: the waits poll the module's
// bits and its master event flag I2C2MIF.
//
// Every primitive either starts one bus action or waits for the module.
// The callers follow one discipline: I2C_Idle before the start of a
// transaction, and every action that puts something on the bus (start,
// repeated start, stop, acknowledge, byte out, byte in) followed by I2C_Done
// before the next one.
//
// Each wait (I2C_Idle, I2C_Done, I2C_Read) gives up after I2C_WAIT_US
// measured on the core timer. It then releases the bus with a stop
// condition, or, if the module cannot complete one (SCL held low, a sequence
// that never ends), by switching the module off and on, and records what ran
// out in I2C_Status. With a working bus no wait comes near the bound.
#pragma once

#include <stdint.h>

// What went wrong since I2C_Status was last cleared (0: nothing). The
// primitives only set bits; the EEPROM routines clear it as each of their
// transactions starts.
extern uint8_t I2C_Status;
constexpr uint8_t I2C_STATUS_IDLE = 0x01;      // I2C_Idle: a previous action never ended
constexpr uint8_t I2C_STATUS_DONE = 0x02;      // I2C_Done: no master event
constexpr uint8_t I2C_STATUS_READ = 0x04;      // I2C_Read: the reception never ended
constexpr uint8_t I2C_STATUS_ACK = 0x08;       // no acknowledge from the slave (EEPROM byte step)
constexpr uint8_t I2C_STATUS_NO_ACK = 0x10;    // a read's control byte was not acknowledged
constexpr uint8_t I2C_STATUS_RESTART = 0x80;   // the stop did not complete: module switched off and on

// Longest wait for one action. A byte with its acknowledge takes 92 us at
// the 98 kHz bus clock, a start, stop or acknowledge sequence at most 16 us;
// the display interrupt adds a few tens of microseconds to any of them. The
// margin is for a slave that stretches the clock.
constexpr uint32_t I2C_WAIT_US = 2000;

void I2C_Init();      // RA2 output, RA3 input, I2C2BRG = 48 (98 kHz), module on
void I2C_Idle();      // waits until no start/stop/receive/acknowledge/transmit is in progress
void I2C_Start();     // SEN = 1
void I2C_Restart();   // RSEN = 1
void I2C_Stop();      // PEN = 1
void I2C_Done();      // waits for I2C2MIF, then clears it
void I2C_Ack();       // ACKDT = 0, then ACKEN = 1
void I2C_NotAck();    // ACKDT = 1, then ACKEN = 1
uint8_t I2C_Read();   // RCEN = 1, waits until the byte is in, clears I2COV, returns I2C2RCV
// Loads I2C2TRN; -1 when IWCOL is set (the byte was not taken), else 0.
// IWCOL is not cleared. Does not wait.
int8_t I2C_Write(uint8_t Byte);

// A wait that ran out: records `what` in I2C_Status and releases the bus.
void I2C_Fail(uint8_t what);

// True once the core timer has counted I2C_WAIT_US since `start` (a value
// of cp0::count()).
bool I2C_Expired(uint32_t start);

// Test builds (BYTEKEEPER_MEASURE_WAITS) keep the longest time each kind of
// wait took, in core-timer counts (SYSCLK / 2); the product build has no
// such table and the calls compile to nothing.
enum I2C_Wait_Kind : uint8_t { I2C_WAIT_IDLE, I2C_WAIT_DONE, I2C_WAIT_READ, I2C_WAIT_ACK };
#ifdef BYTEKEEPER_MEASURE_WAITS
extern uint32_t I2C_Wait_Longest[4];
void I2C_Note_Wait(I2C_Wait_Kind kind, uint32_t start);
#else
inline void I2C_Note_Wait(I2C_Wait_Kind, uint32_t) {}
#endif
