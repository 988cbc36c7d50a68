// Busy-wait delay shared by the images.
#pragma once

#include <stdint.h>

// Waits i units. One unit is 256 no-operations and 255 watchdog clears plus the
// loop overhead: a fixed instruction sequence, not a calibrated time. Its real
// length depends on SYSCLK and the flash wait states.
void Delay_xmS(uint32_t i);
