#include "sim/soc/usb.h"

#include "sim/soc/chipmap.h"

#include <algorithm>

namespace vb {

namespace {

std::vector<SfrReg> usb_regs() {
  std::vector<SfrReg> r = {
      // flags: write-1-to-clear, so not writable through the stored value
      SfrReg{"U1OTGIR", 0x040, 0, 0xFD, 0x00},
      SfrReg{"U1OTGIE", 0x050, 0, 0xFD, 0xFD},
      SfrReg{"U1OTGSTAT", 0x060, 0, 0xAD, 0x00},
      SfrReg{"U1OTGCON", 0x070, 0, 0xFF, 0xFF},
      // USBBUSY and UACTPND are read-only
      SfrReg{"U1PWRC", 0x080, 0, 0x9B, 0x13},
      SfrReg{"U1IR", 0x200, 0, 0xFF, 0x00},
      SfrReg{"U1IE", 0x210, 0, 0xFF, 0xFF},
      SfrReg{"U1EIR", 0x220, 0, 0xFF, 0x00},
      SfrReg{"U1EIE", 0x230, 0, 0xFF, 0xFF},
      SfrReg{"U1STAT", 0x240, 0, 0xFC, 0x00},
      // SE0 and JSTATE show the line
      SfrReg{"U1CON", 0x250, 0, 0xFF, 0x3F},
      SfrReg{"U1ADDR", 0x260, 0, 0xFF, 0xFF},
      SfrReg{"U1BDTP1", 0x270, 0, 0xFE, 0xFE},
      SfrReg{"U1FRML", 0x280, 0, 0xFF, 0x00},
      SfrReg{"U1FRMH", 0x290, 0, 0x07, 0x00},
      SfrReg{"U1TOK", 0x2A0, 0, 0xFF, 0xFF},
      SfrReg{"U1SOF", 0x2B0, 0, 0xFF, 0xFF},
      SfrReg{"U1BDTP2", 0x2C0, 0, 0xFF, 0xFF},
      SfrReg{"U1BDTP3", 0x2D0, 0, 0xFF, 0xFF},
      SfrReg{"U1CNFG1", 0x2E0, 0, 0xF1, 0xF1},
  };
  static const char* const kEp[16] = {"U1EP0", "U1EP1", "U1EP2", "U1EP3", "U1EP4", "U1EP5", "U1EP6", "U1EP7",
                                      "U1EP8", "U1EP9", "U1EP10", "U1EP11", "U1EP12", "U1EP13", "U1EP14", "U1EP15"};
  for (u32 n = 0; n < 16; ++n) r.push_back(SfrReg{kEp[n], 0x300 + 0x10 * n, 0, 0xDF, 0xDF});
  return r;
}

constexpr Time kIdleTime = 3'000'000'000;  // 3 ms of idle bus: suspend

u32 rd32(const u8* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (u32(b[3]) << 24); }
void wr32(u8* b, u32 v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<u8>(v >> (8 * i));
}

}  // namespace

UsbModule::UsbModule(PeripheralContext& ctx) : Peripheral(ctx, chip_peripheral("USB"), usb_regs()) {}

u32 UsbModule::bdt_address() const {
  return (value(BDTP3) << 24) | (value(BDTP2) << 16) | ((value(BDTP1) & 0xFE) << 8);
}

bool UsbModule::running() const {
  return (value(PWRC) & USBPWR) && (value(CON) & USBEN) && !(value(CON) & HOSTEN) && clock_ok_;
}

void UsbModule::flag(size_t reg, u32 bits) { value(reg) |= bits & desc(reg).mask; }

// ---------------------------------------------------------------- registers

u32 UsbModule::on_read(size_t reg, u32 stored) {
  if (reg == STAT) return stat_.empty() ? stored : stat_.front();
  return stored;
}

void UsbModule::on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) {
  (void)op;
  switch (reg) {
    case OTGIR:
    case EIR:
      value(reg) &= ~written;
      break;
    case IR:
      if (written & TRNIF && (value(IR) & TRNIF)) {
        // The next U1STAT entry, if any, raises TRNIF again.
        if (!stat_.empty()) stat_.pop_front();
        value(IR) &= ~TRNIF;
        if (!stat_.empty()) flag(IR, TRNIF);
      }
      value(IR) &= ~(written & ~(TRNIF | UERRIF));
      break;
    case CON:
      if (new_value & PPBRST)
        for (auto& e : ppbi_) e[0] = e[1] = 0;
      if ((new_value & USBEN) && !(old_value & USBEN) && !clock_ok_ && !warned_clock_) {
        warned_clock_ = true;
        warn("USBEN set without the 48 MHz USB clock: " + clock_problem_ + "; the device does not connect");
      }
      if ((old_value & USBEN) && !(new_value & USBEN)) stat_.clear();
      break;
    case PWRC:
      if ((old_value & USUSPEND) && !(new_value & USUSPEND) && se0_ && !reset_seen_) {
        // The reset that woke the module is seen now.
        reset_seen_ = true;
        value(ADDR) &= 0x80;
        flag(IR, URSTIF);
      }
      break;
    default:
      break;
  }
  update();
}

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
  if (value(EIR) & value(EIE)) value(IR) |= UERRIF;
  else value(IR) &= ~UERRIF;
  const u32 j = (connected_ && !se0_) ? JSTATE : 0;
  value(CON) = (value(CON) & ~(SE0 | JSTATE)) | j | (se0_ ? SE0 : 0);
  const bool level = (value(IR) & value(IE)) || (value(OTGIR) & value(OTGIE));
  if (level != level_) {
    level_ = level;
    ctx_.irq.set_level(irq::kUsb, level);
  }
  const bool conn = running();
  if (conn != connected_) {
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
  if (!running()) {
    update();
    return;
  }
  if (active) {
    flag(OTGIR, ACTVIF);
    if (idle_event_) ctx_.sched.cancel(idle_event_);
    idle_event_ = 0;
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
  if (value(PWRC) & USUSPEND) {
    update();
    return;
  }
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

  if (!setup && (ep & EPSTALL)) {
    r.hs = usb::Handshake::Stall;
    flag(IR, STALLIF);
    return r;
  }
  if ((value(CON) & PKTDIS) || stat_.size() >= kStatFifo) {
    r.hs = usb::Handshake::Nak;
    return r;
  }
  const unsigned pp = ppbi_[endpoint][in];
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
    if (!setup && (ctrl & BD_DTS) && bool(ctrl & BD_DATA1) != data1) {
      // A repeated packet: acknowledged, not stored.
      r.hs = usb::Handshake::Ack;
      return r;
    }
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
  ctrl = (done_count << 16) | (d1 ? BD_DATA1 : 0) | pid_bits;
  wr32(bd, ctrl);
  if (!ctx_.memory.write(bd_addr, bd, 4)) flag(EIR, BMXEF);
  ppbi_[endpoint][in] ^= 1;
  stat_.push_back((endpoint << 4) | (in ? 8u : 0u) | (pp << 2));
  flag(IR, TRNIF);
  if (setup) value(CON) |= PKTDIS;
  return r;
}

}  // namespace vb
