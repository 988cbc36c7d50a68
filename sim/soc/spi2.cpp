#include "sim/soc/spi2.h"

namespace vb {

namespace {

std::vector<SfrReg> spi2_regs() {
  return {
      // bit 4 and 23:18 unimplemented
      SfrReg{"SPI2CON", 0x00, 0, 0xFF03FFEF, 0xFF03FFEF},
      // every status bit is set by hardware; SPIROV may only be cleared
      SfrReg{"SPI2STAT", 0x10, Spi2::SPITBE, 0x1F1F09EB, Spi2::SPIROV},
      SfrReg{"SPI2BUF", 0x20, 0, 0xFFFFFFFF, 0xFFFFFFFF, false},
      SfrReg{"SPI2BRG", 0x30, 0, 0x1FF, 0x1FF},
  };
}

u32 width_mask(unsigned bits) { return bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

}  // namespace

Spi2::Spi2(Wiring w) : SfrBlock("SPI2", kBase, spi2_regs()), w_(std::move(w)) {}

Spi2::~Spi2() {
  if (ev_ && w_.sched) w_.sched->cancel(ev_);
}

void Spi2::bind() {
  if (bound_) return;
  bound_ = true;
  sck_ = &w_.net(w_.sck_pin);
  sdi_ = &w_.net(w_.sdi_pin);
  sdo_ = &w_.net(w_.sdo_pin);
  sck_slot_ = sck_->add_driver("SPI2 SCK2");
  sdo_slot_ = sdo_->add_driver("SPI2 SDO2");
}

unsigned Spi2::width() const {
  u32 con = value(CON);
  if (con & MODE32) return 32;
  if (con & MODE16) return 16;
  return 8;
}

size_t Spi2::depth() const {
  if (!enhanced()) return 1;
  return 128 / width();
}

Time Spi2::half_bit() const { return Time(value(BRG) + 1) * w_.clocks().pbclk_period; }

void Spi2::warn(const std::string& msg) {
  if (w_.events) w_.events->emit(Event(w_.sched->now(), "warning").add("source", "SPI2").add("message", msg));
}

void Spi2::take_pins(bool take) {
  if (take == owned_) return;
  owned_ = take;
  bool sdo = take && !(value(CON) & DISSDO);
  w_.set_pin_owned(w_.sck_pin, take);
  w_.set_pin_owned(w_.sdi_pin, take);
  if (sdo != sdo_owned_) {
    sdo_owned_ = sdo;
    w_.set_pin_owned(w_.sdo_pin, sdo);
  }
  if (take) {
    sck_->drive(sck_slot_, ckp_ ? Drive::High : Drive::Low);
    if (sdo_owned_) sdo_->drive(sdo_slot_, Drive::Low);
  } else {
    sck_->drive(sck_slot_, Drive::None);
    sdo_->drive(sdo_slot_, Drive::None);
  }
}

void Spi2::enable() {
  bind();
  u32 con = value(CON);
  ckp_ = con & CKP;
  tx_.clear();
  rx_.clear();
  busy_ = false;
  tx_cond_ = rx_cond_ = false;
  if (con & FRMEN) warn("framed mode is not modelled");
  if (con & MSSEN) warn("the master's slave select (MSSEN) is not modelled");
  if (!(con & MSTEN)) {
    warn("slave mode is not modelled: the module does not take its pins");
  } else {
    take_pins(true);
  }
  update();
}

void Spi2::disable() {
  if (ev_) w_.sched->cancel(ev_);
  ev_ = 0;
  busy_ = false;
  tx_.clear();
  rx_.clear();
  take_pins(false);
  value(STAT) = SPITBE;
  tx_cond_ = rx_cond_ = false;
}

u32 Spi2::on_read(size_t reg, u32 stored) {
  if (reg != BUF) return stored;
  if (!rx_.empty()) {
    last_rx_ = rx_.front();
    rx_.pop_front();
    update();
  }
  return last_rx_;
}

void Spi2::on_write(size_t reg, u32 old_value, u32 new_value, u32, SfrOp) {
  switch (reg) {
    case CON:
      if ((old_value & ON) && !(new_value & ON)) {
        disable();
      } else if (!(old_value & ON) && (new_value & ON)) {
        enable();
      } else if (on()) {
        if ((old_value ^ new_value) & ~ON)
          warn("SPI2CON changed while the module is on (the reference manual asks for ON = 0 first)");
        update();
      }
      break;
    case STAT:
      // SPIROV: software may clear it, not set it.
      if ((new_value & SPIROV) && !(old_value & SPIROV)) value(STAT) &= ~SPIROV;
      update();
      break;
    case BUF:
      tx_write(new_value);
      break;
    default:
      break;
  }
}

void Spi2::tx_write(u32 v) {
  if (!on()) return;
  if (tx_.size() >= depth()) {
    warn("SPI2BUF written while the transmit buffer is full: the word is lost");
    return;
  }
  tx_.push_back(v & width_mask(width()));
  update();
  start_if_idle();
}

void Spi2::start_if_idle() {
  if (busy_ || tx_.empty() || !on() || !(value(CON) & MSTEN)) return;
  u32 con = value(CON);
  sr_ = tx_.front();
  tx_.pop_front();
  busy_ = true;
  bits_ = width();
  cke_ = con & CKE;
  ckp_ = con & CKP;
  smp_ = con & SMP;
  half_ = half_bit();
  in_ = 0;
  edge_ = 0;
  out_bit_ = 0;
  if (cke_) put_bit();  // the first bit leads the first clock edge
  ev_ = w_.sched->after(half_, [this] { edge(); });
  update();
}

void Spi2::put_bit() {
  bool bit = (sr_ >> (bits_ - 1 - out_bit_)) & 1;
  ++out_bit_;
  if (sdo_owned_) sdo_->drive(sdo_slot_, bit ? Drive::High : Drive::Low);
}

void Spi2::sample() { in_ = (in_ << 1) | (sdi_->level() ? 1u : 0u); }

void Spi2::set_sck(bool active) { sck_->drive(sck_slot_, (active != ckp_) ? Drive::High : Drive::Low); }

void Spi2::edge() {
  ev_ = 0;
  ++edge_;
  bool leading = edge_ % 2 == 1;  // idle -> active
  if (cke_) {
    // Output changes on the trailing edge; sampled on the leading edge
    // (SMP = 0) or at the end of the bit, just before the trailing edge.
    if (leading) {
      if (!smp_) sample();
      set_sck(true);
    } else {
      if (smp_) sample();
      set_sck(false);
      if (out_bit_ < bits_) put_bit();
    }
  } else {
    // Output changes on the leading edge; sampled on the trailing edge or,
    // with SMP = 1, at the end of the bit (the next leading edge).
    if (leading) {
      if (smp_ && edge_ > 1) sample();
      put_bit();
      set_sck(true);
    } else {
      if (!smp_) sample();
      set_sck(false);
    }
  }
  if (edge_ < 2 * bits_) {
    ev_ = w_.sched->after(half_, [this] { edge(); });
    return;
  }
  if (!cke_ && smp_) {
    ev_ = w_.sched->after(half_, [this] {
      ev_ = 0;
      sample();
      finish();
    });
    return;
  }
  finish();
}

void Spi2::finish() {
  busy_ = false;
  u32 word = in_ & width_mask(bits_);
  if (rx_.size() >= depth()) {
    value(STAT) |= SPIROV;
    w_.irq().raise(kIrqFault);
  } else {
    rx_.push_back(word);
  }
  start_if_idle();
  update();
}

void Spi2::update() {
  u32 s = value(STAT) & SPIROV;
  if (on()) {
    size_t d = depth();
    if (tx_.size() >= d) s |= SPITBF;
    if (tx_.empty()) s |= SPITBE;
    if (rx_.size() >= d) s |= SPIRBF;
    if (busy_ || !tx_.empty()) s |= SPIBUSY;
    if (enhanced()) {
      if (rx_.empty()) s |= SPIRBE;
      if (!busy_) s |= SRMT;
      s |= static_cast<u32>(tx_.size()) << 16;
      s |= static_cast<u32>(rx_.size()) << 24;
    }
  } else {
    s = SPITBE;
  }
  value(STAT) = s;
  if (!on()) return;

  bool txc, rxc;
  size_t d = depth();
  if (!enhanced()) {
    txc = tx_.empty();
    rxc = !rx_.empty();
  } else {
    u32 con = value(CON);
    switch ((con & STXISEL) >> 2) {
      case 0: txc = tx_.empty() && !busy_; break;  // the last word has been shifted out
      case 1: txc = tx_.empty(); break;
      case 2: txc = tx_.size() <= d / 2; break;
      default: txc = tx_.size() < d; break;
    }
    switch (con & SRXISEL) {
      case 3: rxc = rx_.size() >= d; break;
      case 2: rxc = rx_.size() >= d / 2; break;
      case 1: rxc = !rx_.empty(); break;
      default: rxc = rx_.empty(); break;  // the last word has been read
    }
  }
  if (txc && !tx_cond_) w_.irq().raise(kIrqTx);
  if (rxc && !rx_cond_) w_.irq().raise(kIrqRx);
  tx_cond_ = txc;
  rx_cond_ = rxc;
}

void Spi2::on_reset() {
  if (ev_ && w_.sched) w_.sched->cancel(ev_);
  ev_ = 0;
  busy_ = false;
  tx_.clear();
  rx_.clear();
  last_rx_ = 0;
  tx_cond_ = rx_cond_ = false;
  if (bound_) take_pins(false);
}

}  // namespace vb
