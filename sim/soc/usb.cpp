/*
 * Models a USB controller working as a device, between the program's register accesses and a
 * simulated host. Register writes arrive in on_write(), while the host side calls set_vbus(),
 * bus_reset(), sof(), resume_signal() and transaction(). Handlers set flags directly in the
 * registers and then rely on update() to work out the interrupt level and the state of the
 * pull-up. A transaction moves data through a descriptor in memory and queues a status entry,
 * which the program retires by clearing TRNIF. The per-endpoint ping-pong bits and that queue are
 * shared by both sides, so they must change together.
 */
#include "sim/soc/usb.h"

#include "sim/soc/chipmap.h"

#include <algorithm>

namespace vb {

namespace {

std::vector<SfrReg> usb_regs() {
  constexpr Acc R = Acc::R, W1C = Acc::W1C;
  std::vector<SfrReg> r = {
      SfrReg::with_fields("U1OTGIR", 0x040, 0,
                          {{"VBUSVDIF", 0, 1, W1C}, {"SESENDIF", 2, 1, W1C}, {"SESVDIF", 3, 1, W1C},
                           {"ACTVIF", 4, 1, W1C}, {"LSTATEIF", 5, 1, W1C}, {"T1MSECIF", 6, 1, W1C},
                           {"IDIF", 7, 1, W1C}}),
      SfrReg::with_fields("U1OTGIE", 0x050, 0,
                          {{"VBUSVDIE", 0}, {"SESENDIE", 2}, {"SESVDIE", 3}, {"ACTVIE", 4}, {"LSTATEIE", 5},
                           {"T1MSECIE", 6}, {"IDIE", 7}}),
      SfrReg::with_fields("U1OTGSTAT", 0x060, 0,
                          {{"VBUSVD", 0, 1, R}, {"SESEND", 2, 1, R}, {"SESVD", 3, 1, R}, {"LSTATE", 5, 1, R},
                           {"ID", 7, 1, R}}),
      SfrReg::with_fields("U1OTGCON", 0x070, 0,
                          {{"VBUSDIS", 0}, {"VBUSCHG", 1}, {"OTGEN", 2}, {"VBUSON", 3}, {"DMPULDWN", 4},
                           {"DPPULDWN", 5}, {"DMPULUP", 6}, {"DPPULUP", 7}}),
      SfrReg::with_fields("U1PWRC", 0x080, 0,
                          {{"USBPWR", 0}, {"USUSPEND", 1}, {"USBBUSY", 3, 1, R}, {"USLPGRD", 4},
                           {"UACTPND", 7, 1, R}}),
      SfrReg::with_fields("U1IR", 0x200, 0,
                          {{"URSTIF", 0, 1, W1C}, {"UERRIF", 1, 1, R}, {"SOFIF", 2, 1, W1C}, {"TRNIF", 3, 1, W1C},
                           {"IDLEIF", 4, 1, W1C}, {"RESUMEIF", 5, 1, W1C}, {"ATTACHIF", 6, 1, W1C},
                           {"STALLIF", 7, 1, W1C}}),
      SfrReg::with_fields("U1IE", 0x210, 0,
                          {{"URSTIE", 0}, {"UERRIE", 1}, {"SOFIE", 2}, {"TRNIE", 3}, {"IDLEIE", 4},
                           {"RESUMEIE", 5}, {"ATTACHIE", 6}, {"STALLIE", 7}}),
      SfrReg::with_fields("U1EIR", 0x220, 0,
                          {{"PIDEF", 0, 1, W1C}, {"CRC5EF", 1, 1, W1C}, {"CRC16EF", 2, 1, W1C},
                           {"DFN8EF", 3, 1, W1C}, {"BTOEF", 4, 1, W1C}, {"DMAEF", 5, 1, W1C},
                           {"BMXEF", 6, 1, W1C}, {"BTSEF", 7, 1, W1C}}),
      SfrReg::with_fields("U1EIE", 0x230, 0,
                          {{"PIDEE", 0}, {"CRC5EE", 1}, {"CRC16EE", 2}, {"DFN8EE", 3}, {"BTOEE", 4},
                           {"DMAEE", 5}, {"BMXEE", 6}, {"BTSEE", 7}}),
      // A window on the head of the 4-entry FIFO.
      SfrReg::with_fields("U1STAT", 0x240, 0, {{"PPBI", 2, 1, R}, {"DIR", 3, 1, R}, {"ENDPT", 4, 4, R}}),
      SfrReg::with_fields("U1CON", 0x250, 0,
                          {{"USBEN", 0}, {"PPBRST", 1}, {"RESUME", 2}, {"HOSTEN", 3}, {"USBRST", 4},
                           {"PKTDIS", 5}, {"SE0", 6, 1, R}, {"JSTATE", 7, 1, R}}),
      SfrReg::with_fields("U1ADDR", 0x260, 0, {{"DEVADDR", 0, 7}, {"LSPDEN", 7}}),
      SfrReg::with_fields("U1BDTP1", 0x270, 0, {{"BDTPTRL", 1, 7}}),
      SfrReg::with_fields("U1FRML", 0x280, 0, {{"FRML", 0, 8, R}}),
      SfrReg::with_fields("U1FRMH", 0x290, 0, {{"FRMH", 0, 3, R}}),
      SfrReg::with_fields("U1TOK", 0x2A0, 0, {{"EP", 0, 4}, {"PID", 4, 4}}),
      SfrReg::with_fields("U1SOF", 0x2B0, 0, {{"CNT", 0, 8}}),
      SfrReg::with_fields("U1BDTP2", 0x2C0, 0, {{"BDTPTRH", 0, 8}}),
      SfrReg::with_fields("U1BDTP3", 0x2D0, 0, {{"BDTPTRU", 0, 8}}),
      SfrReg::with_fields("U1CNFG1", 0x2E0, 0,
                          {{"UASUSPND", 0}, {"USBSIDL", 4}, {"USBFRZ", 5}, {"UOEMON", 6}, {"UTEYE", 7}}),
  };
  static const char* const kEp[16] = {"U1EP0", "U1EP1", "U1EP2", "U1EP3", "U1EP4", "U1EP5", "U1EP6", "U1EP7",
                                      "U1EP8", "U1EP9", "U1EP10", "U1EP11", "U1EP12", "U1EP13", "U1EP14", "U1EP15"};
  // These entries must stay consecutive and in order, because transaction() selects one as EP0 +
  // endpoint. Endpoint 3, for example, is at 0x300 + 0x30 = 0x330.
  for (u32 n = 0; n < 16; ++n)
    r.push_back(SfrReg::with_fields(kEp[n], 0x300 + 0x10 * n, 0,
                                    {{"EPHSHK", 0}, {"EPSTALL", 1}, {"EPTXEN", 2}, {"EPRXEN", 3}, {"EPCONDIS", 4},
                                     {"RETRYDIS", 6}, {"LSPD", 7}}));
  return r;
}

constexpr Time kIdleTime = 3'000'000'000;  // 3 ms of idle bus: suspend

// Little-endian: bytes 78 56 34 12 give 0x12345678. The top byte is widened to u32 first so that
// the shift cannot run into the sign bit of an int.
u32 rd32(const u8* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (u32(b[3]) << 24); }
void wr32(u8* b, u32 v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<u8>(v >> (8 * i));
}

}  // namespace

UsbModule::UsbModule(PeripheralContext& ctx) : Peripheral(ctx, chip_peripheral("USB"), usb_regs()) {
  // U1PWRC changes only through stores (USBBUSY, the one bit the module
  // would set, stays 0 here) and reads as stored.
  set_stable(PWRC);
}

// Bit 0 of U1BDTP1 is masked off, so the table is aligned to 512 bytes, exactly 16 endpoints of 4
// descriptors of 8 bytes. With BDTP3 = 0, BDTP2 = 0x12 and BDTP1 = 0x35 the result is 0x00123400.
u32 UsbModule::bdt_address() const {
  return (value(BDTP3) << 24) | (value(BDTP2) << 16) | ((value(BDTP1) & 0xFE) << 8);
}

bool UsbModule::running() const {
  return (value(PWRC) & USBPWR) && (value(CON) & USBEN) && !(value(CON) & HOSTEN) && clock_ok_;
}

// The D+ pull-up: under the module's control (OTGEN = 0) while it runs as a
// device; with OTGEN = 1 DPPULUP switches it, still only with the clock.
bool UsbModule::pulled_up() const {
  // USBEN is not consulted when OTGEN = 1, so the pull-up can be on while running() is false;
  // transaction() then returns its default reply.
  const u32 otg = value(OTGCON);
  if (otg & (1u << 2)) return (otg & (1u << 7)) && (value(PWRC) & USBPWR) && clock_ok_ && !(value(CON) & HOSTEN);
  return running();
}

// Sets bits without going through on_write(), and does not touch the interrupt line: the caller
// has to reach update() afterwards.
void UsbModule::flag(size_t reg, u32 bits) { value(reg) |= bits & desc(reg).mask; }

// ---------------------------------------------------------------- registers

u32 UsbModule::on_read(size_t reg, u32 stored) {
  // Reading only peeks at the oldest entry, so repeated reads agree until TRNIF is cleared.
  if (reg == STAT) return stat_.empty() ? stored : stat_.front();
  return stored;
}

void UsbModule::on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) {
  (void)op;
  switch (reg) {
    // Testing old_value as well keeps a write of 1 to an already clear TRNIF from discarding an
    // entry. With two entries queued, the first clear exposes the second and leaves TRNIF set; the
    // second clear leaves it at 0.
    case IR:
      // Clearing TRNIF retires the U1STAT entry; the next one, if any,
      // raises TRNIF again at once.
      if ((written & TRNIF) && (old_value & TRNIF)) {
        if (!stat_.empty()) stat_.pop_front();
        if (!stat_.empty()) flag(IR, TRNIF);
      }
      break;
    case CON:
      if (new_value & PPBRST)
        for (auto& e : ppbi_) e[0] = e[1] = 0;
      if ((new_value & USBEN) && !(old_value & USBEN) && !clock_ok_ && !warned_clock_) {
        warned_clock_ = true;
        warn("USBEN set without the 48 MHz USB clock: " + clock_problem_ + "; the device does not connect");
      }
      // update() empties the queue only when the pull-up goes off, which need not follow from
      // USBEN when OTGEN = 1.
      if ((old_value & USBEN) && !(new_value & USBEN)) stat_.clear();
      break;
    case PWRC:
      if ((old_value & USUSPEND) && !(new_value & USUSPEND) && se0_ && !reset_seen_) {
        // The reset that woke the module is seen now.
        reset_seen_ = true;
        // Zeroes the seven address bits and keeps LSPDEN: 0x85 becomes 0x80, so the device answers
        // at address 0.
        value(ADDR) &= 0x80;
        flag(IR, URSTIF);
      }
      break;
    default:
      break;
  }
  update();
}

// vbus_, se0_ and connected_ survive, since they describe the bus rather than the chip. The clock
// is judged only here, so clock_ok_ holds until the next reset.
void UsbModule::on_reset() {
  stat_.clear();
  for (auto& e : ppbi_) e[0] = e[1] = 0;
  if (idle_event_) ctx_.sched.cancel(idle_event_);
  idle_event_ = 0;
  reset_seen_ = false;
  warned_clock_ = false;
  clock_problem_.clear();
  const bool upll_on = ctx_.clock_setup.upll_on;
  const u64 in = ctx_.clock_setup.upll_input_hz;
  clock_ok_ = upll_on && in == 4'000'000;
  if (!upll_on)
    clock_problem_ = "the USB PLL is off (DEVCFG2.UPLLEN = 1)";
  else if (!clock_ok_)
    clock_problem_ = "the USB PLL input is " + std::to_string(in) + " Hz, not 4 MHz (DEVCFG2.UPLLIDIV)";
  level_ = false;
  ctx_.irq.set_level(irq::kUsb, false);
  if (vbus_) value(OTGSTAT) |= 0x0D;  // VBUSVD, SESVD; SESEND clear
  update();
}

void UsbModule::update() {
  // UERRIF is a summary, not a latch: it drops once the error flags behind it are cleared or
  // disabled. It has to be settled before the interrupt level is computed from U1IR.
  if (value(EIR) & value(EIE)) value(IR) |= UERRIF;
  else value(IR) &= ~UERRIF;
  const u32 j = (connected_ && !se0_) ? JSTATE : 0;
  value(CON) = (value(CON) & ~(SE0 | JSTATE)) | j | (se0_ ? SE0 : 0);
  const bool level = (value(IR) & value(IE)) || (value(OTGIR) & value(OTGIE));
  if (level != level_) {
    level_ = level;
    ctx_.irq.set_level(irq::kUsb, level);
  }
  const bool conn = pulled_up();
  if (conn != connected_) {
    // Stored before the callback runs, so that a callback leading back into update() sees no
    // change and does not report again.
    connected_ = conn;
    if (!conn) stat_.clear();
    if (connect_fn_) connect_fn_(conn);
  }
}

// ---------------------------------------------------------------- bus side

void UsbModule::activity() {
  flag(OTGIR, ACTVIF);
  arm_idle();
}

// Restarts the idle period, keeping at most one event pending. The event does not rearm itself, so
// a quiet bus raises IDLEIF once until new activity. An idle_event_ of 0 means nothing is
// scheduled.
void UsbModule::arm_idle() {
  if (idle_event_) ctx_.sched.cancel(idle_event_);
  idle_event_ = ctx_.sched.after(kIdleTime, [this] {
    idle_event_ = 0;
    if (running() && !se0_) {
      flag(IR, IDLEIF);
      update();
    }
  });
}

void UsbModule::set_vbus(bool on) {
  vbus_ = on;
  if (on) value(OTGSTAT) |= 0x0D;
  else value(OTGSTAT) = (value(OTGSTAT) & ~0x0Du) | 0x04;
  update();
}

void UsbModule::bus_reset(bool active) {
  if (active == se0_) return;
  se0_ = active;
  // The line state is still recorded and shown in U1CON, but a stopped module raises no flags.
  if (!running()) {
    update();
    return;
  }
  if (active) {
    flag(OTGIR, ACTVIF);
    if (idle_event_) ctx_.sched.cancel(idle_event_);
    idle_event_ = 0;
    // A suspended module only notes activity; on_write() delivers the reset if USUSPEND is cleared
    // while SE0 still lasts.
    reset_seen_ = !(value(PWRC) & USUSPEND);
    if (reset_seen_) {
      value(ADDR) &= 0x80;
      flag(IR, URSTIF);
    }
  } else {
    arm_idle();
  }
  update();
}

void UsbModule::sof(u16 frame) {
  if (!running()) return;
  activity();
  // In suspend the frame registers keep their old number and SOFIF stays untouched.
  if (value(PWRC) & USUSPEND) {
    update();
    return;
  }
  // Frame 0x5A3 is split into FRML = 0xA3 and FRMH = 5.
  value(FRML) = frame & 0xFF;
  value(FRMH) = (frame >> 8) & 7;
  flag(IR, SOFIF);
  update();
}

void UsbModule::resume_signal() {
  if (!running()) return;
  activity();
  flag(IR, RESUMEIF);
  update();
}

usb::Reply UsbModule::transaction(usb::Pid pid, u8 address, u8 endpoint, bool data1, const std::vector<u8>& data) {
  usb::Reply r;
  if (!running() || se0_ || endpoint > 15) return r;
  activity();
  // The destructor calls update() on every return below, so flags set on an error path also reach
  // the interrupt line.
  struct Update {
    UsbModule* m;
    ~Update() { m->update(); }
  } at_end{this};
  if (value(PWRC) & USUSPEND) return r;
  if ((value(ADDR) & 0x7F) != address) return r;
  const u32 ep = value(EP0 + endpoint);
  const bool in = pid == usb::Pid::In;
  const bool setup = pid == usb::Pid::Setup;
  if (in ? !(ep & EPTXEN) : !(ep & EPRXEN)) return r;
  if (setup && ((ep & EPCONDIS) || !(ep & EPTXEN))) return r;  // not a control endpoint

  // SETUP passes both stall checks, so a host can still start a new control transfer on a stalled
  // endpoint.
  if (!setup && (ep & EPSTALL)) {
    r.hs = usb::Handshake::Stall;
    flag(IR, STALLIF);
    return r;
  }
  // Refusing here, before any descriptor is touched, means a full status queue never loses a
  // completed transaction; the host has to retry.
  if ((value(CON) & PKTDIS) || stat_.size() >= kStatFifo) {
    r.hs = usb::Handshake::Nak;
    return r;
  }
  const unsigned pp = ppbi_[endpoint][in];
  // Each endpoint has four descriptors: OUT even, OUT odd, IN even, IN odd. Endpoint 1, IN, pp = 1
  // gives (4 + 2 + 1) * 8 = 56 bytes into the table.
  const u32 bd_addr = bdt_address() + (endpoint * 4 + (in ? 2 : 0) + pp) * 8;
  u8 bd[8];
  if (!ctx_.memory.read(bd_addr, bd, 8)) {
    flag(EIR, BMXEF);
    return r;
  }
  u32 ctrl = rd32(bd);
  const u32 buf = rd32(bd + 4);
  if (!(ctrl & BD_UOWN)) {
    r.hs = usb::Handshake::Nak;
    return r;
  }
  if ((ctrl & BD_BSTALL) && !setup) {
    r.hs = usb::Handshake::Stall;
    value(EP0 + endpoint) |= EPSTALL;
    flag(IR, STALLIF);
    return r;
  }
  const u32 count = (ctrl >> 16) & 0x3FF;
  u32 done_count = count;
  if (in) {
    r.data.resize(count);
    if (count && !ctx_.memory.read(buf, r.data.data(), count)) {
      flag(EIR, DMAEF);
      r.data.clear();
      r.hs = usb::Handshake::Timeout;
      return r;
    }
    r.data1 = ctrl & BD_DATA1;
    r.hs = usb::Handshake::Ack;
  } else {
    // Returning early leaves the descriptor, the ping-pong bit and the status queue as they were,
    // so the same buffer takes the next new packet.
    if (!setup && (ctrl & BD_DTS) && bool(ctrl & BD_DATA1) != data1) {
      // A repeated packet: acknowledged, not stored.
      r.hs = usb::Handshake::Ack;
      return r;
    }
    // A 70-byte packet for a 64-byte buffer stores 64 bytes, sets DMAEF and reports a count of 64.
    done_count = static_cast<u32>(std::min<size_t>(data.size(), count));
    if (data.size() > count) flag(EIR, DMAEF);  // more than the buffer holds
    if (done_count && !ctx_.memory.write(buf, data.data(), done_count)) {
      flag(EIR, DMAEF);
      return r;
    }
    r.hs = usb::Handshake::Ack;
  }
  // The descriptor back to the CPU: PID, DATA0/1 of the packet, count.
  const u32 pid_bits = static_cast<u32>(pid) << 2;
  const bool d1 = in ? bool(ctrl & BD_DATA1) : data1;
  // Rebuilt from nothing, so BD_UOWN is clear and this descriptor answers NAK until the CPU arms
  // it again. Only this first word is written back; the buffer address stays.
  ctrl = (done_count << 16) | (d1 ? BD_DATA1 : 0) | pid_bits;
  wr32(bd, ctrl);
  if (!ctx_.memory.write(bd_addr, bd, 4)) flag(EIR, BMXEF);
  ppbi_[endpoint][in] ^= 1;
  // Uses pp from before the flip, so the program finds the descriptor just completed: endpoint 1,
  // IN, pp = 1 queues 0x10 | 8 | 4 = 0x1C.
  stat_.push_back((endpoint << 4) | (in ? 8u : 0u) | (pp << 2));
  flag(IR, TRNIF);
  // Further packets get NAK until the program has handled the SETUP and cleared PKTDIS.
  if (setup) value(CON) |= PKTDIS;
  return r;
}

}  // namespace vb
