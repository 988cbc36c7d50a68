// Plain integer types under the names the USB device interface uses.
#pragma once

#include <stdint.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int BOOL;

#define TRUE 1
#define FALSE 0
