// Timer1 (16-bit, type A).
#pragma once

#include "chip/sfr.h"

namespace pic32 {

// T1CON: 1 TCS, 2 TSYNC, 5:4 TCKPS (1:1, 1:8, 1:64, 1:256), 7 TGATE,
// 11 TWIP, 12 TWDIS, 13 SIDL, 14 FRZ, 15 ON.
struct T1CONbits_t {
  uint32_t : 1;
  uint32_t TCS : 1;
  uint32_t TSYNC : 1;
  uint32_t : 1;
  uint32_t TCKPS : 2;
  uint32_t : 1;
  uint32_t TGATE : 1;
  uint32_t : 3;
  uint32_t TWIP : 1;
  uint32_t TWDIS : 1;
  uint32_t SIDL : 1;
  uint32_t FRZ : 1;
  uint32_t ON : 1;
  uint32_t : 16;
};

struct Timer1Regs {
  SfrBits<T1CONbits_t> t1con;
  Sfr tmr1;
  Sfr pr1;
};
static_assert(offsetof(Timer1Regs, tmr1) == 0x10 && offsetof(Timer1Regs, pr1) == 0x20);

constexpr uint32_t TIMER1_BASE = 0xBF800600u;

}  // namespace pic32

#define PIC32_TIMER1 PIC32_BLOCK(pic32::Timer1Regs, pic32::TIMER1_BASE)
#define T1CON (PIC32_TIMER1.t1con.val)
#define T1CONCLR (PIC32_TIMER1.t1con.clr)
#define T1CONSET (PIC32_TIMER1.t1con.set)
#define T1CONINV (PIC32_TIMER1.t1con.inv)
#define T1CONbits (PIC32_TIMER1.t1con.bits)
#define TMR1 (PIC32_TIMER1.tmr1.val)
#define TMR1CLR (PIC32_TIMER1.tmr1.clr)
#define TMR1SET (PIC32_TIMER1.tmr1.set)
#define TMR1INV (PIC32_TIMER1.tmr1.inv)
#define PR1 (PIC32_TIMER1.pr1.val)
#define PR1CLR (PIC32_TIMER1.pr1.clr)
#define PR1SET (PIC32_TIMER1.pr1.set)
#define PR1INV (PIC32_TIMER1.pr1.inv)
