// I/O ports A to G and change notification.
//
// Port p's block starts at 0xBF886000 + 0x40*p: TRISx (1 = input), PORTx
// (read: pin levels; write: goes to the latch), LATx (output latch), ODCx
// (1 = open drain), each with CLR/SET/INV aliases.
#pragma once

#include "chip/sfr.h"

namespace pic32 {

#define PIC32_PORT_TYPES(X)                                         \
  struct TRIS##X##bits_t { PIC32_BITS16(TRIS##X); };                \
  struct PORT##X##bits_t { PIC32_BITS16(R##X); };                   \
  struct LAT##X##bits_t { PIC32_BITS16(LAT##X); };                  \
  struct ODC##X##bits_t { PIC32_BITS16(ODC##X); };                  \
  struct Port##X##Regs {                                            \
    SfrBits<TRIS##X##bits_t> tris;                                  \
    SfrBits<PORT##X##bits_t> port;                                  \
    SfrBits<LAT##X##bits_t> lat;                                    \
    SfrBits<ODC##X##bits_t> odc;                                    \
  };                                                                \
  static_assert(sizeof(Port##X##Regs) == 0x40);                     \
  static_assert(offsetof(Port##X##Regs, port) == 0x10);             \
  static_assert(offsetof(Port##X##Regs, lat) == 0x20);              \
  static_assert(offsetof(Port##X##Regs, odc) == 0x30)

PIC32_PORT_TYPES(A);
PIC32_PORT_TYPES(B);
PIC32_PORT_TYPES(C);
PIC32_PORT_TYPES(D);
PIC32_PORT_TYPES(E);
PIC32_PORT_TYPES(F);
PIC32_PORT_TYPES(G);

// CNCON: 13 SIDL, 15 ON. CNEN / CNPUE: bit n = CNn (CN0..CN21).
struct CNCONbits_t {
  uint32_t : 13;
  uint32_t SIDL : 1;
  uint32_t : 1;
  uint32_t ON : 1;
  uint32_t : 16;
};
struct CNENbits_t {
  uint32_t CNEN0 : 1, CNEN1 : 1, CNEN2 : 1, CNEN3 : 1, CNEN4 : 1, CNEN5 : 1, CNEN6 : 1, CNEN7 : 1;
  uint32_t CNEN8 : 1, CNEN9 : 1, CNEN10 : 1, CNEN11 : 1, CNEN12 : 1, CNEN13 : 1, CNEN14 : 1, CNEN15 : 1;
  uint32_t CNEN16 : 1, CNEN17 : 1, CNEN18 : 1, CNEN19 : 1, CNEN20 : 1, CNEN21 : 1;
  uint32_t : 10;
};
struct CNPUEbits_t {
  uint32_t CNPUE0 : 1, CNPUE1 : 1, CNPUE2 : 1, CNPUE3 : 1, CNPUE4 : 1, CNPUE5 : 1, CNPUE6 : 1, CNPUE7 : 1;
  uint32_t CNPUE8 : 1, CNPUE9 : 1, CNPUE10 : 1, CNPUE11 : 1, CNPUE12 : 1, CNPUE13 : 1, CNPUE14 : 1, CNPUE15 : 1;
  uint32_t CNPUE16 : 1, CNPUE17 : 1, CNPUE18 : 1, CNPUE19 : 1, CNPUE20 : 1, CNPUE21 : 1;
  uint32_t : 10;
};
struct CnRegs {
  SfrBits<CNCONbits_t> cncon;
  SfrBits<CNENbits_t> cnen;
  SfrBits<CNPUEbits_t> cnpue;
};
static_assert(offsetof(CnRegs, cnen) == 0x10 && offsetof(CnRegs, cnpue) == 0x20);

// Block base addresses, and the table addresses they must reproduce.
constexpr uint32_t PORTA_BASE = 0xBF886000u;
constexpr uint32_t port_base(unsigned index) { return PORTA_BASE + 0x40u * index; }
constexpr uint32_t CN_BASE = 0xBF8861C0u;
static_assert(port_base(1) + offsetof(PortBRegs, tris) == 0xBF886040u);  // TRISB
static_assert(port_base(3) + offsetof(PortDRegs, lat) == 0xBF8860E0u);   // LATD
static_assert(port_base(6) + offsetof(PortGRegs, tris) == 0xBF886180u);  // TRISG
static_assert(port_base(7) == CN_BASE);                                  // CN follows port G

}  // namespace pic32

#define PIC32_PORTA PIC32_BLOCK(pic32::PortARegs, pic32::port_base(0))
#define PIC32_PORTB PIC32_BLOCK(pic32::PortBRegs, pic32::port_base(1))
#define PIC32_PORTC PIC32_BLOCK(pic32::PortCRegs, pic32::port_base(2))
#define PIC32_PORTD PIC32_BLOCK(pic32::PortDRegs, pic32::port_base(3))
#define PIC32_PORTE PIC32_BLOCK(pic32::PortERegs, pic32::port_base(4))
#define PIC32_PORTF PIC32_BLOCK(pic32::PortFRegs, pic32::port_base(5))
#define PIC32_PORTG PIC32_BLOCK(pic32::PortGRegs, pic32::port_base(6))

#define TRISA (PIC32_PORTA.tris.val)
#define TRISACLR (PIC32_PORTA.tris.clr)
#define TRISASET (PIC32_PORTA.tris.set)
#define TRISAINV (PIC32_PORTA.tris.inv)
#define TRISAbits (PIC32_PORTA.tris.bits)
#define PORTA (PIC32_PORTA.port.val)
#define PORTACLR (PIC32_PORTA.port.clr)
#define PORTASET (PIC32_PORTA.port.set)
#define PORTAINV (PIC32_PORTA.port.inv)
#define PORTAbits (PIC32_PORTA.port.bits)
#define LATA (PIC32_PORTA.lat.val)
#define LATACLR (PIC32_PORTA.lat.clr)
#define LATASET (PIC32_PORTA.lat.set)
#define LATAINV (PIC32_PORTA.lat.inv)
#define LATAbits (PIC32_PORTA.lat.bits)
#define ODCA (PIC32_PORTA.odc.val)
#define ODCACLR (PIC32_PORTA.odc.clr)
#define ODCASET (PIC32_PORTA.odc.set)
#define ODCAINV (PIC32_PORTA.odc.inv)
#define ODCAbits (PIC32_PORTA.odc.bits)

#define TRISB (PIC32_PORTB.tris.val)
#define TRISBCLR (PIC32_PORTB.tris.clr)
#define TRISBSET (PIC32_PORTB.tris.set)
#define TRISBINV (PIC32_PORTB.tris.inv)
#define TRISBbits (PIC32_PORTB.tris.bits)
#define PORTB (PIC32_PORTB.port.val)
#define PORTBCLR (PIC32_PORTB.port.clr)
#define PORTBSET (PIC32_PORTB.port.set)
#define PORTBINV (PIC32_PORTB.port.inv)
#define PORTBbits (PIC32_PORTB.port.bits)
#define LATB (PIC32_PORTB.lat.val)
#define LATBCLR (PIC32_PORTB.lat.clr)
#define LATBSET (PIC32_PORTB.lat.set)
#define LATBINV (PIC32_PORTB.lat.inv)
#define LATBbits (PIC32_PORTB.lat.bits)
#define ODCB (PIC32_PORTB.odc.val)
#define ODCBCLR (PIC32_PORTB.odc.clr)
#define ODCBSET (PIC32_PORTB.odc.set)
#define ODCBINV (PIC32_PORTB.odc.inv)
#define ODCBbits (PIC32_PORTB.odc.bits)

#define TRISC (PIC32_PORTC.tris.val)
#define TRISCCLR (PIC32_PORTC.tris.clr)
#define TRISCSET (PIC32_PORTC.tris.set)
#define TRISCINV (PIC32_PORTC.tris.inv)
#define TRISCbits (PIC32_PORTC.tris.bits)
#define PORTC (PIC32_PORTC.port.val)
#define PORTCCLR (PIC32_PORTC.port.clr)
#define PORTCSET (PIC32_PORTC.port.set)
#define PORTCINV (PIC32_PORTC.port.inv)
#define PORTCbits (PIC32_PORTC.port.bits)
#define LATC (PIC32_PORTC.lat.val)
#define LATCCLR (PIC32_PORTC.lat.clr)
#define LATCSET (PIC32_PORTC.lat.set)
#define LATCINV (PIC32_PORTC.lat.inv)
#define LATCbits (PIC32_PORTC.lat.bits)
#define ODCC (PIC32_PORTC.odc.val)
#define ODCCCLR (PIC32_PORTC.odc.clr)
#define ODCCSET (PIC32_PORTC.odc.set)
#define ODCCINV (PIC32_PORTC.odc.inv)
#define ODCCbits (PIC32_PORTC.odc.bits)

#define TRISD (PIC32_PORTD.tris.val)
#define TRISDCLR (PIC32_PORTD.tris.clr)
#define TRISDSET (PIC32_PORTD.tris.set)
#define TRISDINV (PIC32_PORTD.tris.inv)
#define TRISDbits (PIC32_PORTD.tris.bits)
#define PORTD (PIC32_PORTD.port.val)
#define PORTDCLR (PIC32_PORTD.port.clr)
#define PORTDSET (PIC32_PORTD.port.set)
#define PORTDINV (PIC32_PORTD.port.inv)
#define PORTDbits (PIC32_PORTD.port.bits)
#define LATD (PIC32_PORTD.lat.val)
#define LATDCLR (PIC32_PORTD.lat.clr)
#define LATDSET (PIC32_PORTD.lat.set)
#define LATDINV (PIC32_PORTD.lat.inv)
#define LATDbits (PIC32_PORTD.lat.bits)
#define ODCD (PIC32_PORTD.odc.val)
#define ODCDCLR (PIC32_PORTD.odc.clr)
#define ODCDSET (PIC32_PORTD.odc.set)
#define ODCDINV (PIC32_PORTD.odc.inv)
#define ODCDbits (PIC32_PORTD.odc.bits)

#define TRISE (PIC32_PORTE.tris.val)
#define TRISECLR (PIC32_PORTE.tris.clr)
#define TRISESET (PIC32_PORTE.tris.set)
#define TRISEINV (PIC32_PORTE.tris.inv)
#define TRISEbits (PIC32_PORTE.tris.bits)
#define PORTE (PIC32_PORTE.port.val)
#define PORTECLR (PIC32_PORTE.port.clr)
#define PORTESET (PIC32_PORTE.port.set)
#define PORTEINV (PIC32_PORTE.port.inv)
#define PORTEbits (PIC32_PORTE.port.bits)
#define LATE (PIC32_PORTE.lat.val)
#define LATECLR (PIC32_PORTE.lat.clr)
#define LATESET (PIC32_PORTE.lat.set)
#define LATEINV (PIC32_PORTE.lat.inv)
#define LATEbits (PIC32_PORTE.lat.bits)
#define ODCE (PIC32_PORTE.odc.val)
#define ODCECLR (PIC32_PORTE.odc.clr)
#define ODCESET (PIC32_PORTE.odc.set)
#define ODCEINV (PIC32_PORTE.odc.inv)
#define ODCEbits (PIC32_PORTE.odc.bits)

#define TRISF (PIC32_PORTF.tris.val)
#define TRISFCLR (PIC32_PORTF.tris.clr)
#define TRISFSET (PIC32_PORTF.tris.set)
#define TRISFINV (PIC32_PORTF.tris.inv)
#define TRISFbits (PIC32_PORTF.tris.bits)
#define PORTF (PIC32_PORTF.port.val)
#define PORTFCLR (PIC32_PORTF.port.clr)
#define PORTFSET (PIC32_PORTF.port.set)
#define PORTFINV (PIC32_PORTF.port.inv)
#define PORTFbits (PIC32_PORTF.port.bits)
#define LATF (PIC32_PORTF.lat.val)
#define LATFCLR (PIC32_PORTF.lat.clr)
#define LATFSET (PIC32_PORTF.lat.set)
#define LATFINV (PIC32_PORTF.lat.inv)
#define LATFbits (PIC32_PORTF.lat.bits)
#define ODCF (PIC32_PORTF.odc.val)
#define ODCFCLR (PIC32_PORTF.odc.clr)
#define ODCFSET (PIC32_PORTF.odc.set)
#define ODCFINV (PIC32_PORTF.odc.inv)
#define ODCFbits (PIC32_PORTF.odc.bits)

#define TRISG (PIC32_PORTG.tris.val)
#define TRISGCLR (PIC32_PORTG.tris.clr)
#define TRISGSET (PIC32_PORTG.tris.set)
#define TRISGINV (PIC32_PORTG.tris.inv)
#define TRISGbits (PIC32_PORTG.tris.bits)
#define PORTG (PIC32_PORTG.port.val)
#define PORTGCLR (PIC32_PORTG.port.clr)
#define PORTGSET (PIC32_PORTG.port.set)
#define PORTGINV (PIC32_PORTG.port.inv)
#define PORTGbits (PIC32_PORTG.port.bits)
#define LATG (PIC32_PORTG.lat.val)
#define LATGCLR (PIC32_PORTG.lat.clr)
#define LATGSET (PIC32_PORTG.lat.set)
#define LATGINV (PIC32_PORTG.lat.inv)
#define LATGbits (PIC32_PORTG.lat.bits)
#define ODCG (PIC32_PORTG.odc.val)
#define ODCGCLR (PIC32_PORTG.odc.clr)
#define ODCGSET (PIC32_PORTG.odc.set)
#define ODCGINV (PIC32_PORTG.odc.inv)
#define ODCGbits (PIC32_PORTG.odc.bits)

#define PIC32_CN PIC32_BLOCK(pic32::CnRegs, pic32::CN_BASE)
#define CNCON (PIC32_CN.cncon.val)
#define CNCONCLR (PIC32_CN.cncon.clr)
#define CNCONSET (PIC32_CN.cncon.set)
#define CNCONINV (PIC32_CN.cncon.inv)
#define CNCONbits (PIC32_CN.cncon.bits)
#define CNEN (PIC32_CN.cnen.val)
#define CNENCLR (PIC32_CN.cnen.clr)
#define CNENSET (PIC32_CN.cnen.set)
#define CNENINV (PIC32_CN.cnen.inv)
#define CNENbits (PIC32_CN.cnen.bits)
#define CNPUE (PIC32_CN.cnpue.val)
#define CNPUECLR (PIC32_CN.cnpue.clr)
#define CNPUESET (PIC32_CN.cnpue.set)
#define CNPUEINV (PIC32_CN.cnpue.inv)
#define CNPUEbits (PIC32_CN.cnpue.bits)
