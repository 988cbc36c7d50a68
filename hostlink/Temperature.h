// hostlink's temperature module: the DS18B20 on RB4 (through thermoscope's
// one-wire driver) and the key on RB2.
#pragma once

#include "usb/GenericTypeDefs.h"

// The last reading as text, e.g. "25.5 C" CR LF, NUL-terminated; "--.- C"
// CR LF when the reading failed.
extern char tempString[15];

// Releases the one-wire line and starts watching the key.
void InitTempSensor();
// One DS18B20 transaction: conversion, scratchpad, CRC and presence checks
// (up to about a second).
void AcquireTemperature();
// Writes the last reading into tempString.
void UpdateCelsiusASCII();
// TRUE once for each new press of the key on RB2, after the contact has
// stayed closed for 10 ms; FALSE otherwise (also while the key is held).
BOOL SwitchIsPressed();
