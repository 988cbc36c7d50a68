// Watchdog timer.
#pragma once

#include "chip/sfr.h"

namespace pic32 {

// WDTCON: 0 WDTCLR (write 1 to clear the count), 6:2 SWDTPS (read-only copy
// of the configured postscale), 15 ON (forced to 1 when DEVCFG1.FWDTEN = 1).
struct WDTCONbits_t {
  uint32_t WDTCLR : 1;
  uint32_t : 1;
  uint32_t SWDTPS : 5;
  uint32_t : 8;
  uint32_t ON : 1;
  uint32_t : 16;
};

struct WdtRegs {
  SfrBits<WDTCONbits_t> wdtcon;
};

constexpr uint32_t WDT_BASE = 0xBF800000u;

}  // namespace pic32

#define PIC32_WDT PIC32_BLOCK(pic32::WdtRegs, pic32::WDT_BASE)
#define WDTCON (PIC32_WDT.wdtcon.val)
#define WDTCONCLR (PIC32_WDT.wdtcon.clr)
#define WDTCONSET (PIC32_WDT.wdtcon.set)
#define WDTCONINV (PIC32_WDT.wdtcon.inv)
#define WDTCONbits (PIC32_WDT.wdtcon.bits)
