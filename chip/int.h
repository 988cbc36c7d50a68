// Interrupt controller (multi-vector mode, 64 vectors, priority levels 1-7).
//
// Interrupt request n is bit (n mod 32) of IFS(n / 32) and IEC(n / 32). Vector
// v has its priority (IP, bits 8k+4..8k+2) and sub-priority (IS, 8k+1..8k) in
// IPC(v / 4), slot k = v mod 4. Several sources can share one vector.
#pragma once

#include "chip/sfr.h"

namespace pic32 {

struct INTCONbits_t {
  uint32_t INT0EP : 1;
  uint32_t INT1EP : 1;
  uint32_t INT2EP : 1;
  uint32_t INT3EP : 1;
  uint32_t INT4EP : 1;
  uint32_t : 3;
  uint32_t TPC : 3;
  uint32_t : 1;
  uint32_t MVEC : 1;  // 1 = multi-vector mode
  uint32_t : 1;
  uint32_t FRZ : 1;
  uint32_t : 1;
  // Single-vector shadow-set select: bit 16 by one source, bit 15 by another;
  // bit 16 is taken here. Only matters in single-vector mode, which no image uses.
  uint32_t SS0 : 1;
  uint32_t : 15;
};

struct INTSTATbits_t {
  uint32_t VEC : 6;
  uint32_t : 2;
  uint32_t SRIPL : 3;
  uint32_t : 21;
};

// Interrupt request numbers of the sources the images use.
enum Irq : uint32_t {
  IRQ_CT = 0,       // core timer
  IRQ_CS0 = 1,      // core software interrupt 0
  IRQ_CS1 = 2,      // core software interrupt 1
  IRQ_T1 = 4,       // Timer1
  IRQ_U1E = 26,     // UART1 error
  IRQ_U1RX = 27,    // UART1 receiver
  IRQ_U1TX = 28,    // UART1 transmitter
  IRQ_CN = 32,      // change notification
  IRQ_AD1 = 33,     // ADC1 conversion done
  IRQ_SPI2E = 37,   // SPI2 fault
  IRQ_SPI2RX = 38,  // SPI2 receive (order of 38/39 disputed between sources; see IFS1bits_t)
  IRQ_SPI2TX = 39,  // SPI2 transmit
  IRQ_I2C2B = 43,   // I2C2 bus collision
  IRQ_I2C2S = 44,   // I2C2 slave
  IRQ_I2C2M = 45,   // I2C2 master
  IRQ_USB = 57,     // USB
};

// Vector numbers (the slot at EBase + 0x200 + 32 * vector).
enum Vector : uint32_t {
  VECTOR_CORE_TIMER = 0,
  VECTOR_CORE_SOFTWARE_0 = 1,
  VECTOR_CORE_SOFTWARE_1 = 2,
  VECTOR_TIMER_1 = 4,
  VECTOR_UART_1 = 24,  // shared with SPI3 and I2C3
  VECTOR_CHANGE_NOTICE = 26,
  VECTOR_ADC = 27,
  VECTOR_SPI_2 = 31,   // shared with UART3 and I2C4
  VECTOR_I2C_2 = 33,
  VECTOR_USB = 45,
};

constexpr uint32_t irq_mask(Irq irq) { return 1u << (irq % 32); }

// Masks for the IFSx/IECx aliases, e.g. IFS0CLR = _IFS0_T1IF_MASK.
constexpr uint32_t _IFS0_CTIF_MASK = irq_mask(IRQ_CT);
constexpr uint32_t _IFS0_T1IF_MASK = irq_mask(IRQ_T1);
constexpr uint32_t _IFS0_U1EIF_MASK = irq_mask(IRQ_U1E);
constexpr uint32_t _IFS0_U1RXIF_MASK = irq_mask(IRQ_U1RX);
constexpr uint32_t _IFS0_U1TXIF_MASK = irq_mask(IRQ_U1TX);
constexpr uint32_t _IFS1_CNIF_MASK = irq_mask(IRQ_CN);
constexpr uint32_t _IFS1_AD1IF_MASK = irq_mask(IRQ_AD1);
constexpr uint32_t _IFS1_SPI2EIF_MASK = irq_mask(IRQ_SPI2E);
constexpr uint32_t _IFS1_SPI2RXIF_MASK = irq_mask(IRQ_SPI2RX);
constexpr uint32_t _IFS1_SPI2TXIF_MASK = irq_mask(IRQ_SPI2TX);
constexpr uint32_t _IFS1_I2C2BIF_MASK = irq_mask(IRQ_I2C2B);
constexpr uint32_t _IFS1_I2C2SIF_MASK = irq_mask(IRQ_I2C2S);
constexpr uint32_t _IFS1_I2C2MIF_MASK = irq_mask(IRQ_I2C2M);
constexpr uint32_t _IFS1_USBIF_MASK = irq_mask(IRQ_USB);

// IFS0 and IEC0 share a layout; the flag and enable names differ.
#define PIC32_IRQ_BITS0(S)                                                  \
  uint32_t CT##S : 1; uint32_t CS0##S : 1; uint32_t CS1##S : 1;            \
  uint32_t : 1; uint32_t T1##S : 1; uint32_t : 21; uint32_t U1E##S : 1;    \
  uint32_t U1RX##S : 1; uint32_t U1TX##S : 1; uint32_t : 3
#define PIC32_IRQ_BITS1(S)                                                  \
  uint32_t CN##S : 1; uint32_t AD1##S : 1; uint32_t : 3;                   \
  uint32_t SPI2E##S : 1; uint32_t SPI2RX##S : 1; uint32_t SPI2TX##S : 1;   \
  uint32_t : 3; uint32_t I2C2B##S : 1; uint32_t I2C2S##S : 1;              \
  uint32_t I2C2M##S : 1; uint32_t : 11; uint32_t USB##S : 1; uint32_t : 6

// SPI2 receive/transmit: bits 6/7 as one source (which keeps separate tables
// for the 3xx/4xx and 5xx-7xx families) has them; another source swaps them.
// Unverified against the data sheet's interrupt table; no image uses them yet.
struct IFS0bits_t { PIC32_IRQ_BITS0(IF); };
struct IEC0bits_t { PIC32_IRQ_BITS0(IE); };
struct IFS1bits_t { PIC32_IRQ_BITS1(IF); };
struct IEC1bits_t { PIC32_IRQ_BITS1(IE); };

// Priority fields of the vectors the images use.
#define PIC32_IPC_SLOT(A, B, C, D)                                          \
  uint32_t A##IS : 2; uint32_t A##IP : 3; uint32_t : 3;                    \
  uint32_t B##IS : 2; uint32_t B##IP : 3; uint32_t : 3;                    \
  uint32_t C##IS : 2; uint32_t C##IP : 3; uint32_t : 3;                    \
  uint32_t D##IS : 2; uint32_t D##IP : 3; uint32_t : 3
struct IPC0bits_t { PIC32_IPC_SLOT(CT, CS0, CS1, INT0); };
struct IPC1bits_t { PIC32_IPC_SLOT(T1, IC1, OC1, INT1); };
struct IPC6bits_t { PIC32_IPC_SLOT(U1, I2C1, CN, AD1); };
struct IPC7bits_t { PIC32_IPC_SLOT(PMP, CMP1, CMP2, SPI2); };
struct IPC8bits_t { PIC32_IPC_SLOT(U2, I2C2, FSCM, RTCC); };
struct IPC11bits_t { PIC32_IPC_SLOT(FCE, USB, CAN1, CAN2); };

struct IntRegs {
  SfrBits<INTCONbits_t> intcon;
  SfrPlain intstat;  // read-only
  Sfr iptmr;
  SfrBits<IFS0bits_t> ifs0;
  SfrBits<IFS1bits_t> ifs1;
  Sfr ifs2;
  SfrBits<IEC0bits_t> iec0;
  SfrBits<IEC1bits_t> iec1;
  Sfr iec2;
  SfrBits<IPC0bits_t> ipc0;
  SfrBits<IPC1bits_t> ipc1;
  Sfr ipc2;
  Sfr ipc3;
  Sfr ipc4;
  Sfr ipc5;
  SfrBits<IPC6bits_t> ipc6;
  SfrBits<IPC7bits_t> ipc7;
  SfrBits<IPC8bits_t> ipc8;
  Sfr ipc9;
  Sfr ipc10;
  SfrBits<IPC11bits_t> ipc11;
  Sfr ipc12;
};

constexpr uint32_t INT_BASE = 0xBF881000u;
static_assert(INT_BASE + offsetof(IntRegs, ifs0) == 0xBF881030u);
static_assert(INT_BASE + offsetof(IntRegs, iec0) == 0xBF881060u);
static_assert(INT_BASE + offsetof(IntRegs, ipc1) == 0xBF8810A0u);
static_assert(INT_BASE + offsetof(IntRegs, ipc6) == 0xBF8810F0u);
static_assert(INT_BASE + offsetof(IntRegs, ipc12) == 0xBF881150u);

}  // namespace pic32

#define PIC32_INT PIC32_BLOCK(pic32::IntRegs, pic32::INT_BASE)
#define INTCON (PIC32_INT.intcon.val)
#define INTCONCLR (PIC32_INT.intcon.clr)
#define INTCONSET (PIC32_INT.intcon.set)
#define INTCONINV (PIC32_INT.intcon.inv)
#define INTCONbits (PIC32_INT.intcon.bits)
#define INTSTAT (PIC32_INT.intstat.val)
#define IPTMR (PIC32_INT.iptmr.val)
#define IPTMRCLR (PIC32_INT.iptmr.clr)
#define IPTMRSET (PIC32_INT.iptmr.set)
#define IPTMRINV (PIC32_INT.iptmr.inv)
#define IFS0 (PIC32_INT.ifs0.val)
#define IFS0CLR (PIC32_INT.ifs0.clr)
#define IFS0SET (PIC32_INT.ifs0.set)
#define IFS0INV (PIC32_INT.ifs0.inv)
#define IFS0bits (PIC32_INT.ifs0.bits)
#define IFS1 (PIC32_INT.ifs1.val)
#define IFS1CLR (PIC32_INT.ifs1.clr)
#define IFS1SET (PIC32_INT.ifs1.set)
#define IFS1INV (PIC32_INT.ifs1.inv)
#define IFS1bits (PIC32_INT.ifs1.bits)
#define IFS2 (PIC32_INT.ifs2.val)
#define IFS2CLR (PIC32_INT.ifs2.clr)
#define IFS2SET (PIC32_INT.ifs2.set)
#define IFS2INV (PIC32_INT.ifs2.inv)
#define IEC0 (PIC32_INT.iec0.val)
#define IEC0CLR (PIC32_INT.iec0.clr)
#define IEC0SET (PIC32_INT.iec0.set)
#define IEC0INV (PIC32_INT.iec0.inv)
#define IEC0bits (PIC32_INT.iec0.bits)
#define IEC1 (PIC32_INT.iec1.val)
#define IEC1CLR (PIC32_INT.iec1.clr)
#define IEC1SET (PIC32_INT.iec1.set)
#define IEC1INV (PIC32_INT.iec1.inv)
#define IEC1bits (PIC32_INT.iec1.bits)
#define IEC2 (PIC32_INT.iec2.val)
#define IEC2CLR (PIC32_INT.iec2.clr)
#define IEC2SET (PIC32_INT.iec2.set)
#define IEC2INV (PIC32_INT.iec2.inv)
#define IPC0 (PIC32_INT.ipc0.val)
#define IPC0CLR (PIC32_INT.ipc0.clr)
#define IPC0SET (PIC32_INT.ipc0.set)
#define IPC0INV (PIC32_INT.ipc0.inv)
#define IPC0bits (PIC32_INT.ipc0.bits)
#define IPC1 (PIC32_INT.ipc1.val)
#define IPC1CLR (PIC32_INT.ipc1.clr)
#define IPC1SET (PIC32_INT.ipc1.set)
#define IPC1INV (PIC32_INT.ipc1.inv)
#define IPC1bits (PIC32_INT.ipc1.bits)
#define IPC2 (PIC32_INT.ipc2.val)
#define IPC2CLR (PIC32_INT.ipc2.clr)
#define IPC2SET (PIC32_INT.ipc2.set)
#define IPC2INV (PIC32_INT.ipc2.inv)
#define IPC3 (PIC32_INT.ipc3.val)
#define IPC3CLR (PIC32_INT.ipc3.clr)
#define IPC3SET (PIC32_INT.ipc3.set)
#define IPC3INV (PIC32_INT.ipc3.inv)
#define IPC4 (PIC32_INT.ipc4.val)
#define IPC4CLR (PIC32_INT.ipc4.clr)
#define IPC4SET (PIC32_INT.ipc4.set)
#define IPC4INV (PIC32_INT.ipc4.inv)
#define IPC5 (PIC32_INT.ipc5.val)
#define IPC5CLR (PIC32_INT.ipc5.clr)
#define IPC5SET (PIC32_INT.ipc5.set)
#define IPC5INV (PIC32_INT.ipc5.inv)
#define IPC6 (PIC32_INT.ipc6.val)
#define IPC6CLR (PIC32_INT.ipc6.clr)
#define IPC6SET (PIC32_INT.ipc6.set)
#define IPC6INV (PIC32_INT.ipc6.inv)
#define IPC6bits (PIC32_INT.ipc6.bits)
#define IPC7 (PIC32_INT.ipc7.val)
#define IPC7CLR (PIC32_INT.ipc7.clr)
#define IPC7SET (PIC32_INT.ipc7.set)
#define IPC7INV (PIC32_INT.ipc7.inv)
#define IPC7bits (PIC32_INT.ipc7.bits)
#define IPC8 (PIC32_INT.ipc8.val)
#define IPC8CLR (PIC32_INT.ipc8.clr)
#define IPC8SET (PIC32_INT.ipc8.set)
#define IPC8INV (PIC32_INT.ipc8.inv)
#define IPC8bits (PIC32_INT.ipc8.bits)
#define IPC9 (PIC32_INT.ipc9.val)
#define IPC9CLR (PIC32_INT.ipc9.clr)
#define IPC9SET (PIC32_INT.ipc9.set)
#define IPC9INV (PIC32_INT.ipc9.inv)
#define IPC10 (PIC32_INT.ipc10.val)
#define IPC10CLR (PIC32_INT.ipc10.clr)
#define IPC10SET (PIC32_INT.ipc10.set)
#define IPC10INV (PIC32_INT.ipc10.inv)
#define IPC11 (PIC32_INT.ipc11.val)
#define IPC11CLR (PIC32_INT.ipc11.clr)
#define IPC11SET (PIC32_INT.ipc11.set)
#define IPC11INV (PIC32_INT.ipc11.inv)
#define IPC11bits (PIC32_INT.ipc11.bits)
#define IPC12 (PIC32_INT.ipc12.val)
#define IPC12CLR (PIC32_INT.ipc12.clr)
#define IPC12SET (PIC32_INT.ipc12.set)
#define IPC12INV (PIC32_INT.ipc12.inv)
#define INTSTATbits (*reinterpret_cast<volatile pic32::INTSTATbits_t*>(&INTSTAT))
