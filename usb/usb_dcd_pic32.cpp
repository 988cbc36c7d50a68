// Controller driver for the PIC32MX USB module in device mode.
//
// The buffer descriptor table lives in RAM, 512-byte aligned, four
// descriptors per endpoint: [direction][even/odd]. The module takes the
// even and odd descriptors of an endpoint direction in turn, one per
// completed transaction; the driver arms them in the same order, so
// next_pp always names the descriptor the module will use next. Buffer
// addresses in the table are physical.
#include "usb/usb_dcd.h"

#include "chip/cp0.h"
#include "chip/int.h"
#include "chip/usb.h"

namespace usb::dcd {

namespace {

constexpr unsigned NUM_EP = 3;  // endpoints 0..2 are used

// Buffer descriptor, word 0
constexpr uint32_t BD_UOWN = 1u << 7;
constexpr uint32_t BD_DATA1 = 1u << 6;
constexpr uint32_t BD_DTS = 1u << 3;
constexpr uint32_t BD_BSTALL = 1u << 2;
constexpr unsigned BD_COUNT_SHIFT = 16;
constexpr uint32_t BD_COUNT_MASK = 0x3FF;
constexpr unsigned BD_PID_SHIFT = 2;
constexpr uint32_t PID_SETUP = 0xD;

struct Bd {
  volatile uint32_t ctrl;
  volatile uint32_t addr;
};

// The whole table (16 endpoints) so that U1STAT's index always lands inside it.
alignas(512) Bd bdt[16][2][2];
static_assert(sizeof bdt == 512);

alignas(4) uint8_t buffers[NUM_EP][2][2][MAX_PACKET];
uint8_t next_pp[NUM_EP][2];
bool toggle[NUM_EP][2];
bool stalled_bd[NUM_EP][2][2];

constexpr unsigned RING = 16;
Event ring[RING];
unsigned ring_head, ring_tail;

// U1IR / U1IE bits
constexpr uint32_t URSTIF = 1u << 0, UERRIF = 1u << 1, SOFIF = 1u << 2, TRNIF = 1u << 3, IDLEIF = 1u << 4,
                   RESUMEIF = 1u << 5, STALLIF = 1u << 7;
constexpr uint32_t ACTVIF = 1u << 4;  // U1OTGIR / U1OTGIE
constexpr uint32_t EPHSHK = 1u << 0, EPSTALL = 1u << 1, EPTXEN = 1u << 2, EPRXEN = 1u << 3,
                   EPCONDIS = 1u << 4;

uint32_t phys(const void* p) { return reinterpret_cast<uintptr_t>(p) & 0x1FFFFFFFu; }

void push(const Event& ev) {
  const unsigned next = (ring_head + 1) % RING;
  if (next == ring_tail) return;  // full: the oldest events are kept
  ring[ring_head] = ev;
  ring_head = next;
}

void clear_table() {
  for (auto& ep : bdt)
    for (auto& dir : ep)
      for (Bd& bd : dir) {
        bd.ctrl = 0;
        bd.addr = 0;
      }
  for (unsigned ep = 0; ep < NUM_EP; ep++)
    for (unsigned d = 0; d < 2; d++) {
      next_pp[ep][d] = 0;
      toggle[ep][d] = false;
      stalled_bd[ep][d][0] = stalled_bd[ep][d][1] = false;
    }
}

// All ping-pong pointers back to even.
void reset_pingpong() {
  U1CONSET = 1u << 1;  // PPBRST
  U1CONCLR = 1u << 1;
}

void flush_transactions() {
  for (unsigned i = 0; i < 4 && (U1IR & TRNIF); i++) U1IR = TRNIF;
}

}  // namespace

void init() {
  U1PWRCSET = 1u << 0;  // USBPWR
  clear_table();
  ring_head = ring_tail = 0;
  const uint32_t table = phys(bdt);
  U1BDTP1 = (table >> 8) & 0xFE;
  U1BDTP2 = (table >> 16) & 0xFF;
  U1BDTP3 = (table >> 24) & 0xFF;
  U1EIR = 0xFF;
  U1IR = 0xFF;
  U1OTGIR = 0xFF;
  for (unsigned ep = 1; ep < 16; ep++) PIC32_USB.u1ep[ep].val = 0;
  U1EP0 = EPHSHK | EPTXEN | EPRXEN;
  U1ADDR = 0;
  reset_pingpong();
  U1EIE = 0xFF;
  U1IE = URSTIF | UERRIF | TRNIF | IDLEIF | RESUMEIF | STALLIF;
  // Priority 4, sub-priority 0; the flag stays clear until connect.
  IPC11CLR = 0x1Fu << 8;
  IPC11SET = 4u << 10;
  IFS1CLR = pic32::_IFS1_USBIF_MASK;
}

void connect() {
  U1CONbits.USBEN = 1;
  IEC1SET = pic32::_IFS1_USBIF_MASK;
  // Multi-vector mode, then interrupts on: the stack serves the bus from
  // its vector.
  INTCONbits.MVEC = 1;
  cp0::set_cause(cp0::cause() | cp0::CAUSE_IV);
  cp0::ehb();
  cp0::ei();
}

void bus_reset() {
  flush_transactions();
  U1EIR = 0xFF;
  U1IR = URSTIF | UERRIF | SOFIF | IDLEIF | RESUMEIF | STALLIF;
  U1ADDR = 0;
  for (unsigned ep = 1; ep < 16; ep++) PIC32_USB.u1ep[ep].val = 0;
  U1EP0 = EPHSHK | EPTXEN | EPRXEN;
  clear_table();
  reset_pingpong();
  U1PWRCCLR = 1u << 1;  // USUSPEND
}

void set_address(uint8_t address) { U1ADDR = address & 0x7F; }

void ep_open(uint8_t ep, bool in, bool out) {
  if (ep == 0 || ep >= NUM_EP) return;
  ep_close(ep);
  toggle[ep][0] = toggle[ep][1] = false;
  uint32_t v = EPHSHK | EPCONDIS;  // no SETUP on this endpoint
  if (in) v |= EPTXEN;
  if (out) v |= EPRXEN;
  PIC32_USB.u1ep[ep].val = v;
}

void ep_close(uint8_t ep) {
  if (ep == 0 || ep >= NUM_EP) return;
  PIC32_USB.u1ep[ep].val = 0;
  // The module's ping-pong pointers stay where they are (only PPBRST moves
  // them back), so ours only step back over what was armed and not used.
  cancel(ep, false);
  cancel(ep, true);
}

void set_toggle(uint8_t ep, bool in, bool data1) {
  if (ep < NUM_EP) toggle[ep][in] = data1;
}

void xfer(uint8_t ep, bool in, const uint8_t* data, uint16_t len, bool sync) {
  if (ep >= NUM_EP || len > MAX_PACKET) return;
  const unsigned pp = next_pp[ep][in];
  uint8_t* buf = buffers[ep][in][pp];
  if (in)
    for (uint16_t i = 0; i < len; i++) buf[i] = data[i];
  Bd& bd = bdt[ep][in][pp];
  bd.addr = phys(buf);
  uint32_t ctrl = (static_cast<uint32_t>(len) << BD_COUNT_SHIFT) | BD_UOWN;
  if (toggle[ep][in]) ctrl |= BD_DATA1;
  if (sync) ctrl |= BD_DTS;
  stalled_bd[ep][in][pp] = false;
  bd.ctrl = ctrl;  // UOWN last, in the same word
  toggle[ep][in] = !toggle[ep][in];
  next_pp[ep][in] = static_cast<uint8_t>(pp ^ 1);
}

bool busy(uint8_t ep, bool in) {
  if (ep >= NUM_EP) return false;
  return (bdt[ep][in][0].ctrl & BD_UOWN) || (bdt[ep][in][1].ctrl & BD_UOWN);
}

void stall(uint8_t ep, bool in) {
  if (ep >= NUM_EP) return;
  const unsigned pp = next_pp[ep][in];
  Bd& bd = bdt[ep][in][pp];
  bd.addr = phys(buffers[ep][in][pp]);
  stalled_bd[ep][in][pp] = true;
  bd.ctrl = BD_UOWN | BD_BSTALL;
  next_pp[ep][in] = static_cast<uint8_t>(pp ^ 1);
}

void cancel(uint8_t ep, bool in) {
  if (ep >= NUM_EP) return;
  // Armed descriptors the module has not used: the module's pointer has not
  // moved past them, so ours steps back once for each (the later first).
  for (unsigned k = 0; k < 2; k++) {
    const unsigned pp = next_pp[ep][in] ^ 1;
    Bd& bd = bdt[ep][in][pp];
    if (!(bd.ctrl & BD_UOWN)) break;
    bd.ctrl = 0;
    if (!stalled_bd[ep][in][pp]) toggle[ep][in] = !toggle[ep][in];
    stalled_bd[ep][in][pp] = false;
    next_pp[ep][in] = static_cast<uint8_t>(pp);
  }
  if (ep == 0) U1EP0CLR = EPSTALL;
}

void resume_tokens() { U1CONCLR = 1u << 5; }  // PKTDIS

void suspend() {
  U1OTGIR = ACTVIF;
  U1OTGIESET = ACTVIF;
  U1PWRCSET = 1u << 1;  // USUSPEND
}

bool int_disable() {
  const bool was_on = IEC1 & pic32::_IFS1_USBIF_MASK;
  IEC1CLR = pic32::_IFS1_USBIF_MASK;
  return was_on;
}

void int_restore(bool was_on) {
  if (was_on) IEC1SET = pic32::_IFS1_USBIF_MASK;
}

void resume() {
  U1PWRCCLR = 1u << 1;
  U1OTGIECLR = ACTVIF;
}

void int_handler() {
  // Flags are cleared by writing 1 to them alone: a read-modify-write of
  // U1IR would clear every pending flag.
  if (U1OTGIR & U1OTGIE & ACTVIF) {
    U1OTGIR = ACTVIF;
    push(Event{EventType::Resume, 0, false, 0, false, nullptr, {}});
  }
  const uint32_t ir = U1IR & U1IE;
  if (ir & URSTIF) {
    U1IR = URSTIF;
    push(Event{EventType::Reset, 0, false, 0, false, nullptr, {}});
    IFS1CLR = pic32::_IFS1_USBIF_MASK;
    return;  // whatever else was pending belongs to the time before the reset
  }
  if (ir & RESUMEIF) {
    U1IR = RESUMEIF;
    push(Event{EventType::Resume, 0, false, 0, false, nullptr, {}});
  }
  if (ir & UERRIF) {
    U1EIR = 0xFF;
    push(Event{EventType::Error, 0, false, 0, false, nullptr, {}});
  }
  if (ir & STALLIF) {
    U1IR = STALLIF;
    U1EP0CLR = EPSTALL;
    push(Event{EventType::Stall, 0, false, 0, false, nullptr, {}});
  }
  // One U1STAT entry per completed transaction, up to four queued.
  while (U1IR & TRNIF) {
    const uint32_t stat = U1STAT;
    const unsigned ep = (stat >> 4) & 0xF, in = (stat >> 3) & 1, pp = (stat >> 2) & 1;
    U1IR = TRNIF;
    if (ep >= NUM_EP) continue;
    const uint32_t ctrl = bdt[ep][in][pp].ctrl;
    const uint8_t* buf = buffers[ep][in][pp];
    Event ev{EventType::Done, static_cast<uint8_t>(ep), in != 0,
             static_cast<uint16_t>((ctrl >> BD_COUNT_SHIFT) & BD_COUNT_MASK), (ctrl & BD_DATA1) != 0, buf, {}};
    if (!in && ((ctrl >> BD_PID_SHIFT) & 0xF) == PID_SETUP) {
      ev.type = EventType::Setup;
      for (unsigned i = 0; i < 8; i++) ev.setup[i] = buf[i];
    }
    push(ev);
  }
  if (ir & IDLEIF) {
    U1IR = IDLEIF;
    push(Event{EventType::Suspend, 0, false, 0, false, nullptr, {}});
  }
  if (U1IR & SOFIF) U1IR = SOFIF;
  IFS1CLR = pic32::_IFS1_USBIF_MASK;
}

bool get_event(Event& ev) {
  if (ring_tail == ring_head) return false;
  ev = ring[ring_tail];
  ring_tail = (ring_tail + 1) % RING;
  return true;
}

}  // namespace usb::dcd
