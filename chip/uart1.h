// UART1.
#pragma once

#include "chip/sfr.h"

namespace pic32 {

struct U1MODEbits_t {
  uint32_t STSEL : 1;   // 1 = two stop bits
  uint32_t PDSEL : 2;   // 00 8N, 01 8E, 10 8O, 11 9N
  uint32_t BRGH : 1;    // 1 = 4 clocks per bit, 0 = 16
  uint32_t RXINV : 1;
  uint32_t ABAUD : 1;
  uint32_t LPBACK : 1;
  uint32_t WAKE : 1;
  uint32_t UEN : 2;
  uint32_t : 1;
  uint32_t RTSMD : 1;
  uint32_t IREN : 1;
  uint32_t SIDL : 1;
  uint32_t FRZ : 1;
  uint32_t ON : 1;
  uint32_t : 16;
};

struct U1STAbits_t {
  uint32_t URXDA : 1;    // receive data available (read-only)
  uint32_t OERR : 1;     // overrun (write 0 to clear)
  uint32_t FERR : 1;
  uint32_t PERR : 1;
  uint32_t RIDLE : 1;
  uint32_t ADDEN : 1;
  uint32_t URXISEL : 2;  // 00 not empty, 01 >= 4, 10 >= 6
  uint32_t TRMT : 1;     // shift register and FIFO empty (read-only)
  uint32_t UTXBF : 1;    // transmit FIFO full (read-only)
  uint32_t UTXEN : 1;
  uint32_t UTXBRK : 1;
  uint32_t URXEN : 1;
  uint32_t UTXINV : 1;
  uint32_t UTXISEL : 2;  // 00 a free slot, 01 all sent, 10 FIFO empty
  uint32_t ADDR : 8;
  uint32_t ADM_EN : 1;
  uint32_t : 7;
};

struct Uart1Regs {
  SfrBits<U1MODEbits_t> u1mode;
  SfrBits<U1STAbits_t> u1sta;
  SfrPlain u1txreg;  // write-only, no aliases
  SfrPlain u1rxreg;  // read-only, no aliases
  Sfr u1brg;
};
static_assert(offsetof(Uart1Regs, u1sta) == 0x10 && offsetof(Uart1Regs, u1txreg) == 0x20 &&
              offsetof(Uart1Regs, u1rxreg) == 0x30 && offsetof(Uart1Regs, u1brg) == 0x40);

constexpr uint32_t UART1_BASE = 0xBF806000u;

}  // namespace pic32

#define PIC32_UART1 PIC32_BLOCK(pic32::Uart1Regs, pic32::UART1_BASE)
#define U1MODE (PIC32_UART1.u1mode.val)
#define U1MODECLR (PIC32_UART1.u1mode.clr)
#define U1MODESET (PIC32_UART1.u1mode.set)
#define U1MODEINV (PIC32_UART1.u1mode.inv)
#define U1MODEbits (PIC32_UART1.u1mode.bits)
#define U1STA (PIC32_UART1.u1sta.val)
#define U1STACLR (PIC32_UART1.u1sta.clr)
#define U1STASET (PIC32_UART1.u1sta.set)
#define U1STAINV (PIC32_UART1.u1sta.inv)
#define U1STAbits (PIC32_UART1.u1sta.bits)
#define U1TXREG (PIC32_UART1.u1txreg.val)
#define U1RXREG (PIC32_UART1.u1rxreg.val)
#define U1BRG (PIC32_UART1.u1brg.val)
#define U1BRGCLR (PIC32_UART1.u1brg.clr)
#define U1BRGSET (PIC32_UART1.u1brg.set)
#define U1BRGINV (PIC32_UART1.u1brg.inv)
