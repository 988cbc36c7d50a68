// USB OTG module (used as a full-speed device).
//
// Interrupt flags in U1IR, U1EIR and U1OTGIR are cleared by writing 1 to them.
// The buffer descriptor table is 512-byte aligned; U1BDTP1..3 hold bits 15:9,
// 23:16 and 31:24 of its physical address.
#pragma once

#include "chip/sfr.h"

namespace pic32 {

struct U1OTGIRbits_t {
  uint32_t VBUSVDIF : 1; uint32_t : 1; uint32_t SESENDIF : 1; uint32_t SESVDIF : 1;
  uint32_t ACTVIF : 1; uint32_t LSTATEIF : 1; uint32_t T1MSECIF : 1; uint32_t IDIF : 1;
  uint32_t : 24;
};
struct U1OTGIEbits_t {
  uint32_t VBUSVDIE : 1; uint32_t : 1; uint32_t SESENDIE : 1; uint32_t SESVDIE : 1;
  uint32_t ACTVIE : 1; uint32_t LSTATEIE : 1; uint32_t T1MSECIE : 1; uint32_t IDIE : 1;
  uint32_t : 24;
};
struct U1OTGSTATbits_t {
  uint32_t VBUSVD : 1; uint32_t : 1; uint32_t SESEND : 1; uint32_t SESVD : 1;
  uint32_t : 1; uint32_t LSTATE : 1; uint32_t : 1; uint32_t ID : 1;
  uint32_t : 24;
};
struct U1OTGCONbits_t {
  uint32_t VBUSDIS : 1; uint32_t VBUSCHG : 1; uint32_t OTGEN : 1; uint32_t VBUSON : 1;
  uint32_t DMPULDWN : 1; uint32_t DPPULDWN : 1; uint32_t DMPULUP : 1; uint32_t DPPULUP : 1;
  uint32_t : 24;
};
struct U1PWRCbits_t {
  uint32_t USBPWR : 1; uint32_t USUSPEND : 1; uint32_t : 1;
  uint32_t USBBUSY : 1;  // read-only; present on the 5xx-7xx parts by one source only
  uint32_t USLPGRD : 1; uint32_t : 2; uint32_t UACTPND : 1;
  uint32_t : 24;
};
// Device-mode names (bit 0 URSTIF reads DETACHIF in host mode).
struct U1IRbits_t {
  uint32_t URSTIF : 1; uint32_t UERRIF : 1; uint32_t SOFIF : 1; uint32_t TRNIF : 1;
  uint32_t IDLEIF : 1; uint32_t RESUMEIF : 1; uint32_t ATTACHIF : 1; uint32_t STALLIF : 1;
  uint32_t : 24;
};
struct U1IEbits_t {
  uint32_t URSTIE : 1; uint32_t UERRIE : 1; uint32_t SOFIE : 1; uint32_t TRNIE : 1;
  uint32_t IDLEIE : 1; uint32_t RESUMEIE : 1; uint32_t ATTACHIE : 1; uint32_t STALLIE : 1;
  uint32_t : 24;
};
struct U1EIRbits_t {
  uint32_t PIDEF : 1; uint32_t CRC5EF : 1; uint32_t CRC16EF : 1; uint32_t DFN8EF : 1;
  uint32_t BTOEF : 1; uint32_t DMAEF : 1; uint32_t BMXEF : 1; uint32_t BTSEF : 1;
  uint32_t : 24;
};
struct U1EIEbits_t {
  uint32_t PIDEE : 1; uint32_t CRC5EE : 1; uint32_t CRC16EE : 1; uint32_t DFN8EE : 1;
  uint32_t BTOEE : 1; uint32_t DMAEE : 1; uint32_t BMXEE : 1; uint32_t BTSEE : 1;
  uint32_t : 24;
};
struct U1STATbits_t {
  uint32_t : 2; uint32_t PPBI : 1; uint32_t DIR : 1; uint32_t ENDPT : 4;
  uint32_t : 24;
};
// Device-mode names (bit 0 SOFEN, bit 5 TOKBUSY in host mode).
struct U1CONbits_t {
  uint32_t USBEN : 1; uint32_t PPBRST : 1; uint32_t RESUME : 1; uint32_t HOSTEN : 1;
  uint32_t USBRST : 1; uint32_t PKTDIS : 1; uint32_t SE0 : 1; uint32_t JSTATE : 1;
  uint32_t : 24;
};
struct U1ADDRbits_t {
  uint32_t DEVADDR : 7; uint32_t LSPDEN : 1;
  uint32_t : 24;
};
struct U1CNFG1bits_t {
  uint32_t UASUSPND : 1;  // one source only
  uint32_t : 3; uint32_t USBSIDL : 1; uint32_t USBFRZ : 1; uint32_t UOEMON : 1; uint32_t UTEYE : 1;
  uint32_t : 24;
};
struct U1EPbits_t {
  uint32_t EPHSHK : 1; uint32_t EPSTALL : 1; uint32_t EPTXEN : 1; uint32_t EPRXEN : 1;
  uint32_t EPCONDIS : 1; uint32_t : 1; uint32_t RETRYDIS : 1; uint32_t LSPD : 1;
  uint32_t : 24;
};

struct UsbRegs {
  Sfr unused_000[4];
  SfrBits<U1OTGIRbits_t> u1otgir;
  SfrBits<U1OTGIEbits_t> u1otgie;
  SfrBits<U1OTGSTATbits_t> u1otgstat;
  SfrBits<U1OTGCONbits_t> u1otgcon;
  SfrBits<U1PWRCbits_t> u1pwrc;
  Sfr unused_090[23];
  SfrBits<U1IRbits_t> u1ir;
  SfrBits<U1IEbits_t> u1ie;
  SfrBits<U1EIRbits_t> u1eir;
  SfrBits<U1EIEbits_t> u1eie;
  SfrBits<U1STATbits_t> u1stat;
  SfrBits<U1CONbits_t> u1con;
  SfrBits<U1ADDRbits_t> u1addr;
  Sfr u1bdtp1;
  Sfr u1frml;
  Sfr u1frmh;
  Sfr u1tok;
  Sfr u1sof;
  Sfr u1bdtp2;
  Sfr u1bdtp3;
  SfrBits<U1CNFG1bits_t> u1cnfg1;
  Sfr unused_2f0;
  SfrBits<U1EPbits_t> u1ep[16];
};
static_assert(offsetof(UsbRegs, u1otgir) == 0x040 && offsetof(UsbRegs, u1pwrc) == 0x080);
static_assert(offsetof(UsbRegs, u1ir) == 0x200 && offsetof(UsbRegs, u1stat) == 0x240);
static_assert(offsetof(UsbRegs, u1bdtp1) == 0x270 && offsetof(UsbRegs, u1bdtp2) == 0x2C0);
static_assert(offsetof(UsbRegs, u1cnfg1) == 0x2E0 && offsetof(UsbRegs, u1ep) == 0x300);
static_assert(sizeof(UsbRegs) == 0x400);

constexpr uint32_t USB_BASE = 0xBF885000u;

}  // namespace pic32

#define PIC32_USB PIC32_BLOCK(pic32::UsbRegs, pic32::USB_BASE)
#define U1OTGIR (PIC32_USB.u1otgir.val)
#define U1OTGIRCLR (PIC32_USB.u1otgir.clr)
#define U1OTGIRSET (PIC32_USB.u1otgir.set)
#define U1OTGIRINV (PIC32_USB.u1otgir.inv)
#define U1OTGIRbits (PIC32_USB.u1otgir.bits)
#define U1OTGIE (PIC32_USB.u1otgie.val)
#define U1OTGIECLR (PIC32_USB.u1otgie.clr)
#define U1OTGIESET (PIC32_USB.u1otgie.set)
#define U1OTGIEINV (PIC32_USB.u1otgie.inv)
#define U1OTGIEbits (PIC32_USB.u1otgie.bits)
#define U1OTGSTAT (PIC32_USB.u1otgstat.val)
#define U1OTGSTATCLR (PIC32_USB.u1otgstat.clr)
#define U1OTGSTATSET (PIC32_USB.u1otgstat.set)
#define U1OTGSTATINV (PIC32_USB.u1otgstat.inv)
#define U1OTGSTATbits (PIC32_USB.u1otgstat.bits)
#define U1OTGCON (PIC32_USB.u1otgcon.val)
#define U1OTGCONCLR (PIC32_USB.u1otgcon.clr)
#define U1OTGCONSET (PIC32_USB.u1otgcon.set)
#define U1OTGCONINV (PIC32_USB.u1otgcon.inv)
#define U1OTGCONbits (PIC32_USB.u1otgcon.bits)
#define U1PWRC (PIC32_USB.u1pwrc.val)
#define U1PWRCCLR (PIC32_USB.u1pwrc.clr)
#define U1PWRCSET (PIC32_USB.u1pwrc.set)
#define U1PWRCINV (PIC32_USB.u1pwrc.inv)
#define U1PWRCbits (PIC32_USB.u1pwrc.bits)
#define U1IR (PIC32_USB.u1ir.val)
#define U1IRCLR (PIC32_USB.u1ir.clr)
#define U1IRSET (PIC32_USB.u1ir.set)
#define U1IRINV (PIC32_USB.u1ir.inv)
#define U1IRbits (PIC32_USB.u1ir.bits)
#define U1IE (PIC32_USB.u1ie.val)
#define U1IECLR (PIC32_USB.u1ie.clr)
#define U1IESET (PIC32_USB.u1ie.set)
#define U1IEINV (PIC32_USB.u1ie.inv)
#define U1IEbits (PIC32_USB.u1ie.bits)
#define U1EIR (PIC32_USB.u1eir.val)
#define U1EIRCLR (PIC32_USB.u1eir.clr)
#define U1EIRSET (PIC32_USB.u1eir.set)
#define U1EIRINV (PIC32_USB.u1eir.inv)
#define U1EIRbits (PIC32_USB.u1eir.bits)
#define U1EIE (PIC32_USB.u1eie.val)
#define U1EIECLR (PIC32_USB.u1eie.clr)
#define U1EIESET (PIC32_USB.u1eie.set)
#define U1EIEINV (PIC32_USB.u1eie.inv)
#define U1EIEbits (PIC32_USB.u1eie.bits)
#define U1STAT (PIC32_USB.u1stat.val)
#define U1STATCLR (PIC32_USB.u1stat.clr)
#define U1STATSET (PIC32_USB.u1stat.set)
#define U1STATINV (PIC32_USB.u1stat.inv)
#define U1STATbits (PIC32_USB.u1stat.bits)
#define U1CON (PIC32_USB.u1con.val)
#define U1CONCLR (PIC32_USB.u1con.clr)
#define U1CONSET (PIC32_USB.u1con.set)
#define U1CONINV (PIC32_USB.u1con.inv)
#define U1CONbits (PIC32_USB.u1con.bits)
#define U1ADDR (PIC32_USB.u1addr.val)
#define U1ADDRCLR (PIC32_USB.u1addr.clr)
#define U1ADDRSET (PIC32_USB.u1addr.set)
#define U1ADDRINV (PIC32_USB.u1addr.inv)
#define U1ADDRbits (PIC32_USB.u1addr.bits)
#define U1BDTP1 (PIC32_USB.u1bdtp1.val)
#define U1BDTP1CLR (PIC32_USB.u1bdtp1.clr)
#define U1BDTP1SET (PIC32_USB.u1bdtp1.set)
#define U1BDTP1INV (PIC32_USB.u1bdtp1.inv)
#define U1FRML (PIC32_USB.u1frml.val)
#define U1FRMLCLR (PIC32_USB.u1frml.clr)
#define U1FRMLSET (PIC32_USB.u1frml.set)
#define U1FRMLINV (PIC32_USB.u1frml.inv)
#define U1FRMH (PIC32_USB.u1frmh.val)
#define U1FRMHCLR (PIC32_USB.u1frmh.clr)
#define U1FRMHSET (PIC32_USB.u1frmh.set)
#define U1FRMHINV (PIC32_USB.u1frmh.inv)
#define U1TOK (PIC32_USB.u1tok.val)
#define U1TOKCLR (PIC32_USB.u1tok.clr)
#define U1TOKSET (PIC32_USB.u1tok.set)
#define U1TOKINV (PIC32_USB.u1tok.inv)
#define U1SOF (PIC32_USB.u1sof.val)
#define U1SOFCLR (PIC32_USB.u1sof.clr)
#define U1SOFSET (PIC32_USB.u1sof.set)
#define U1SOFINV (PIC32_USB.u1sof.inv)
#define U1BDTP2 (PIC32_USB.u1bdtp2.val)
#define U1BDTP2CLR (PIC32_USB.u1bdtp2.clr)
#define U1BDTP2SET (PIC32_USB.u1bdtp2.set)
#define U1BDTP2INV (PIC32_USB.u1bdtp2.inv)
#define U1BDTP3 (PIC32_USB.u1bdtp3.val)
#define U1BDTP3CLR (PIC32_USB.u1bdtp3.clr)
#define U1BDTP3SET (PIC32_USB.u1bdtp3.set)
#define U1BDTP3INV (PIC32_USB.u1bdtp3.inv)
#define U1CNFG1 (PIC32_USB.u1cnfg1.val)
#define U1CNFG1CLR (PIC32_USB.u1cnfg1.clr)
#define U1CNFG1SET (PIC32_USB.u1cnfg1.set)
#define U1CNFG1INV (PIC32_USB.u1cnfg1.inv)
#define U1CNFG1bits (PIC32_USB.u1cnfg1.bits)
#define U1EP0 (PIC32_USB.u1ep[0].val)
#define U1EP0CLR (PIC32_USB.u1ep[0].clr)
#define U1EP0SET (PIC32_USB.u1ep[0].set)
#define U1EP0INV (PIC32_USB.u1ep[0].inv)
#define U1EP0bits (PIC32_USB.u1ep[0].bits)
#define U1EP1 (PIC32_USB.u1ep[1].val)
#define U1EP1CLR (PIC32_USB.u1ep[1].clr)
#define U1EP1SET (PIC32_USB.u1ep[1].set)
#define U1EP1INV (PIC32_USB.u1ep[1].inv)
#define U1EP1bits (PIC32_USB.u1ep[1].bits)
#define U1EP2 (PIC32_USB.u1ep[2].val)
#define U1EP2CLR (PIC32_USB.u1ep[2].clr)
#define U1EP2SET (PIC32_USB.u1ep[2].set)
#define U1EP2INV (PIC32_USB.u1ep[2].inv)
#define U1EP2bits (PIC32_USB.u1ep[2].bits)
#define U1EP3 (PIC32_USB.u1ep[3].val)
#define U1EP3CLR (PIC32_USB.u1ep[3].clr)
#define U1EP3SET (PIC32_USB.u1ep[3].set)
#define U1EP3INV (PIC32_USB.u1ep[3].inv)
#define U1EP3bits (PIC32_USB.u1ep[3].bits)
#define U1EP4 (PIC32_USB.u1ep[4].val)
#define U1EP4CLR (PIC32_USB.u1ep[4].clr)
#define U1EP4SET (PIC32_USB.u1ep[4].set)
#define U1EP4INV (PIC32_USB.u1ep[4].inv)
#define U1EP4bits (PIC32_USB.u1ep[4].bits)
#define U1EP5 (PIC32_USB.u1ep[5].val)
#define U1EP5CLR (PIC32_USB.u1ep[5].clr)
#define U1EP5SET (PIC32_USB.u1ep[5].set)
#define U1EP5INV (PIC32_USB.u1ep[5].inv)
#define U1EP5bits (PIC32_USB.u1ep[5].bits)
#define U1EP6 (PIC32_USB.u1ep[6].val)
#define U1EP6CLR (PIC32_USB.u1ep[6].clr)
#define U1EP6SET (PIC32_USB.u1ep[6].set)
#define U1EP6INV (PIC32_USB.u1ep[6].inv)
#define U1EP6bits (PIC32_USB.u1ep[6].bits)
#define U1EP7 (PIC32_USB.u1ep[7].val)
#define U1EP7CLR (PIC32_USB.u1ep[7].clr)
#define U1EP7SET (PIC32_USB.u1ep[7].set)
#define U1EP7INV (PIC32_USB.u1ep[7].inv)
#define U1EP7bits (PIC32_USB.u1ep[7].bits)
#define U1EP8 (PIC32_USB.u1ep[8].val)
#define U1EP8CLR (PIC32_USB.u1ep[8].clr)
#define U1EP8SET (PIC32_USB.u1ep[8].set)
#define U1EP8INV (PIC32_USB.u1ep[8].inv)
#define U1EP8bits (PIC32_USB.u1ep[8].bits)
#define U1EP9 (PIC32_USB.u1ep[9].val)
#define U1EP9CLR (PIC32_USB.u1ep[9].clr)
#define U1EP9SET (PIC32_USB.u1ep[9].set)
#define U1EP9INV (PIC32_USB.u1ep[9].inv)
#define U1EP9bits (PIC32_USB.u1ep[9].bits)
#define U1EP10 (PIC32_USB.u1ep[10].val)
#define U1EP10CLR (PIC32_USB.u1ep[10].clr)
#define U1EP10SET (PIC32_USB.u1ep[10].set)
#define U1EP10INV (PIC32_USB.u1ep[10].inv)
#define U1EP10bits (PIC32_USB.u1ep[10].bits)
#define U1EP11 (PIC32_USB.u1ep[11].val)
#define U1EP11CLR (PIC32_USB.u1ep[11].clr)
#define U1EP11SET (PIC32_USB.u1ep[11].set)
#define U1EP11INV (PIC32_USB.u1ep[11].inv)
#define U1EP11bits (PIC32_USB.u1ep[11].bits)
#define U1EP12 (PIC32_USB.u1ep[12].val)
#define U1EP12CLR (PIC32_USB.u1ep[12].clr)
#define U1EP12SET (PIC32_USB.u1ep[12].set)
#define U1EP12INV (PIC32_USB.u1ep[12].inv)
#define U1EP12bits (PIC32_USB.u1ep[12].bits)
#define U1EP13 (PIC32_USB.u1ep[13].val)
#define U1EP13CLR (PIC32_USB.u1ep[13].clr)
#define U1EP13SET (PIC32_USB.u1ep[13].set)
#define U1EP13INV (PIC32_USB.u1ep[13].inv)
#define U1EP13bits (PIC32_USB.u1ep[13].bits)
#define U1EP14 (PIC32_USB.u1ep[14].val)
#define U1EP14CLR (PIC32_USB.u1ep[14].clr)
#define U1EP14SET (PIC32_USB.u1ep[14].set)
#define U1EP14INV (PIC32_USB.u1ep[14].inv)
#define U1EP14bits (PIC32_USB.u1ep[14].bits)
#define U1EP15 (PIC32_USB.u1ep[15].val)
#define U1EP15CLR (PIC32_USB.u1ep[15].clr)
#define U1EP15SET (PIC32_USB.u1ep[15].set)
#define U1EP15INV (PIC32_USB.u1ep[15].inv)
#define U1EP15bits (PIC32_USB.u1ep[15].bits)
