// System registers: oscillator, debug port, reset control, prefetch cache,
// bus matrix. No image writes OSCCON, CHECON or BMXCON: the clock comes from
// the configuration words and the flash wait states stay at their reset value.
#pragma once

#include "chip/sfr.h"

namespace pic32 {

struct OSCCONbits_t {
  uint32_t OSWEN : 1;
  uint32_t SOSCEN : 1;
  uint32_t UFRCEN : 1;
  uint32_t CF : 1;
  uint32_t SLPEN : 1;
  uint32_t SLOCK : 1;  // PLL locked
  uint32_t ULOCK : 1;
  uint32_t CLKLOCK : 1;
  uint32_t NOSC : 3;
  uint32_t : 1;
  uint32_t COSC : 3;
  uint32_t : 1;
  uint32_t PLLMULT : 3;
  uint32_t PBDIV : 2;
  uint32_t : 1;
  uint32_t SOSCRDY : 1;
  uint32_t : 1;
  uint32_t FRCDIV : 3;
  uint32_t PLLODIV : 3;
  uint32_t : 2;
};

struct DDPCONbits_t {
  uint32_t : 2;
  uint32_t TROEN : 1;
  uint32_t JTAGEN : 1;  // 1 at reset: JTAG owns RA0, RA1, RA4, RA5
  uint32_t : 28;
};

struct RCONbits_t {
  uint32_t POR : 1;
  uint32_t BOR : 1;
  uint32_t IDLE : 1;
  uint32_t SLEEP : 1;
  uint32_t WDTO : 1;
  uint32_t : 1;
  uint32_t SWR : 1;
  uint32_t EXTR : 1;
  uint32_t VREGS : 1;
  uint32_t CMR : 1;
  uint32_t : 22;
};

struct CHECONbits_t {
  uint32_t PFMWS : 3;  // flash wait states, 7 after reset
  uint32_t : 1;
  uint32_t PREFEN : 2;
  uint32_t : 2;
  uint32_t DCSZ : 2;
  uint32_t : 6;
  uint32_t CHECOH : 1;
  uint32_t : 15;
};

struct BMXCONbits_t {
  uint32_t BMXARB : 3;
  uint32_t : 3;
  uint32_t BMXWSDRM : 1;  // 1 after reset: one wait state on data RAM
  uint32_t : 9;
  uint32_t BMXERRIS : 1;
  uint32_t BMXERRDS : 1;
  uint32_t BMXERRDMA : 1;
  uint32_t BMXERRICD : 1;
  uint32_t BMXERRIXI : 1;
  uint32_t : 5;
  uint32_t BMXCHEDMA : 1;
  uint32_t : 5;
};

struct OscRegs {
  SfrBits<OSCCONbits_t> osccon;
  Sfr osctun;
};
struct DdpRegs {
  SfrBits<DDPCONbits_t> ddpcon;
  Sfr unused_10;
  SfrPlain devid;  // read-only
};
struct ResetRegs {
  SfrBits<RCONbits_t> rcon;
  Sfr rswrst;
};
struct CheRegs {
  SfrBits<CHECONbits_t> checon;
};
struct BmxRegs {
  SfrBits<BMXCONbits_t> bmxcon;
};
static_assert(offsetof(DdpRegs, devid) == 0x20 && offsetof(ResetRegs, rswrst) == 0x10);

constexpr uint32_t OSC_BASE = 0xBF80F000u;
constexpr uint32_t DDP_BASE = 0xBF80F200u;
constexpr uint32_t RESET_BASE = 0xBF80F600u;
constexpr uint32_t CHE_BASE = 0xBF884000u;
constexpr uint32_t BMX_BASE = 0xBF882000u;

}  // namespace pic32

#define PIC32_OSC PIC32_BLOCK(pic32::OscRegs, pic32::OSC_BASE)
#define PIC32_DDP PIC32_BLOCK(pic32::DdpRegs, pic32::DDP_BASE)
#define PIC32_RESET PIC32_BLOCK(pic32::ResetRegs, pic32::RESET_BASE)
#define PIC32_CHE PIC32_BLOCK(pic32::CheRegs, pic32::CHE_BASE)
#define PIC32_BMX PIC32_BLOCK(pic32::BmxRegs, pic32::BMX_BASE)
#define OSCCON (PIC32_OSC.osccon.val)
#define OSCCONCLR (PIC32_OSC.osccon.clr)
#define OSCCONSET (PIC32_OSC.osccon.set)
#define OSCCONINV (PIC32_OSC.osccon.inv)
#define OSCCONbits (PIC32_OSC.osccon.bits)
#define OSCTUN (PIC32_OSC.osctun.val)
#define OSCTUNCLR (PIC32_OSC.osctun.clr)
#define OSCTUNSET (PIC32_OSC.osctun.set)
#define OSCTUNINV (PIC32_OSC.osctun.inv)
#define DDPCON (PIC32_DDP.ddpcon.val)
#define DDPCONCLR (PIC32_DDP.ddpcon.clr)
#define DDPCONSET (PIC32_DDP.ddpcon.set)
#define DDPCONINV (PIC32_DDP.ddpcon.inv)
#define DDPCONbits (PIC32_DDP.ddpcon.bits)
#define DEVID (PIC32_DDP.devid.val)
#define RCON (PIC32_RESET.rcon.val)
#define RCONCLR (PIC32_RESET.rcon.clr)
#define RCONSET (PIC32_RESET.rcon.set)
#define RCONINV (PIC32_RESET.rcon.inv)
#define RCONbits (PIC32_RESET.rcon.bits)
#define RSWRST (PIC32_RESET.rswrst.val)
#define RSWRSTCLR (PIC32_RESET.rswrst.clr)
#define RSWRSTSET (PIC32_RESET.rswrst.set)
#define RSWRSTINV (PIC32_RESET.rswrst.inv)
#define CHECON (PIC32_CHE.checon.val)
#define CHECONCLR (PIC32_CHE.checon.clr)
#define CHECONSET (PIC32_CHE.checon.set)
#define CHECONINV (PIC32_CHE.checon.inv)
#define CHECONbits (PIC32_CHE.checon.bits)
#define BMXCON (PIC32_BMX.bmxcon.val)
#define BMXCONCLR (PIC32_BMX.bmxcon.clr)
#define BMXCONSET (PIC32_BMX.bmxcon.set)
#define BMXCONINV (PIC32_BMX.bmxcon.inv)
#define BMXCONbits (PIC32_BMX.bmxcon.bits)
