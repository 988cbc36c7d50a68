// The count as glassdigits shows it: a fixed symbol, then five digit
// positions. Plain computation, no register access: the image and the host
// tests compile this same unit.
#pragma once

#include <stdint.h>

// Codes of position 0: segments d, e and f (an L).
constexpr uint8_t GLASS_SYMBOL = 0xD0;

// The first count whose leading digit (temp / 10000) SegCode cannot show.
constexpr uint32_t GLASS_COUNT_WRAP = 160000;

// dpy[0] = the symbol, dpy[1] = segcode[temp / 10000], dpy[2..5] = the
// thousands, hundreds, tens and units of temp, by successive remainders.
// temp must be below GLASS_COUNT_WRAP.
void Count_View(uint32_t temp, const uint8_t segcode[16], uint8_t dpy[6]);
