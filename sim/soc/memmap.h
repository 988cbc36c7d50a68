// The PIC32MX795F512L physical memory map.
#pragma once
#include "sim/core/types.h"

namespace vb::mm {

constexpr u32 kRamBase = 0x00000000;
constexpr u32 kRamSize = 128 * 1024;
constexpr u32 kFlashBase = 0x1D000000;  // program flash
constexpr u32 kFlashSize = 512 * 1024;
constexpr u32 kBootBase = 0x1FC00000;   // boot flash
constexpr u32 kBootSize = 12 * 1024;
constexpr u32 kDevcfgBase = 0x1FC02FF0;  // DEVCFG3, 2, 1, 0 in rising order

// KSEG0 (0x80000000..) and KSEG1 (0xA0000000..) map to physical by masking.
constexpr bool is_kseg01(u32 a) { return a >= 0x80000000u && a < 0xC0000000u; }
constexpr u32 to_phys(u32 a) { return is_kseg01(a) ? (a & 0x1FFFFFFFu) : a; }

}  // namespace vb::mm
