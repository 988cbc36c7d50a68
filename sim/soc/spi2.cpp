#include "sim/soc/spi2.h"

#include "sim/soc/chipmap.h"

#include <algorithm>

namespace vb {

namespace {

std::vector<SfrReg> spi2_regs() {
  return {
      SfrReg::with_fields("SPI2CON", 0x00, 0,
                          {{"SRXISEL", 0, 2},
                           {"STXISEL", 2, 2},
                           {"MSTEN", 5},
                           {"CKP", 6},
                           {"SSEN", 7},
                           {"CKE", 8},
                           {"SMP", 9},
                           {"MODE16", 10},
                           {"MODE32", 11},
                           {"DISSDO", 12},
                           {"SIDL", 13},
                           {"FRZ", 14},
                           {"ON", 15},
                           {"ENHBUF", 16},
                           {"SPIFE", 17},
                           {"FRMCNT", 24, 3},
                           {"FRMSYPW", 27},
                           {"MSSEN", 28},
                           {"FRMPOL", 29},
                           {"FRMSYNC", 30},
                           {"FRMEN", 31}}),
      // Everything is set by hardware; SPIROV may only be cleared by software
      // (on_write undoes a 0 -> 1 change).
      SfrReg::with_fields("SPI2STAT", 0x10, Spi2::SPITBE,
                          {{"SPIRBF", 0, 1, Acc::R},
                           {"SPITBF", 1, 1, Acc::R},
                           {"SPITBE", 3, 1, Acc::R},
                           {"SPIRBE", 5, 1, Acc::R},
                           {"SPIROV", 6},
                           {"SRMT", 7, 1, Acc::R},
                           {"SPITUR", 8, 1, Acc::R},
                           {"SPIBUSY", 11, 1, Acc::R},
                           {"TXBUFELM", 16, 5, Acc::R},
                           {"RXBUFELM", 24, 5, Acc::R}}),
      // The transmit buffer on write, the receive buffer on read.
      SfrReg::with_fields("SPI2BUF", 0x20, 0, {{"DATA", 0, 32}}, false),
      SfrReg::with_fields("SPI2BRG", 0x30, 0, {{"BRG", 0, 9}}),
  };
}

u32 width_mask(unsigned bits) { return bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

}  // namespace

Spi2::Spi2(PeripheralContext& ctx) : Peripheral(ctx, chip_peripheral("SPI2"), spi2_regs()) {
  set_stable(STAT);  // changed by the transfer's events and by stores only
}

Spi2::~Spi2() {
  if (ev_) ctx_.sched.cancel(ev_);
}

void Spi2::bind() {
  if (bound_) return;
  bound_ = true;
  sck_ = &ctx_.pins.net(pin("SCK2"));
  sdi_ = &ctx_.pins.net(pin("SDI2"));
  sdo_ = &ctx_.pins.net(pin("SDO2"));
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

Time Spi2::half_bit() const { return Time(value(BRG) + 1) * ctx_.clocks.pbclk_period; }

void Spi2::take_pins(bool take) {
  if (take == owned_) return;
  owned_ = take;
  bool sdo = take && !(value(CON) & DISSDO);
  ctx_.pins.set_owned(pin("SCK2"), take);
  ctx_.pins.set_owned(pin("SDI2"), take);
  if (sdo != sdo_owned_) {
    sdo_owned_ = sdo;
    ctx_.pins.set_owned(pin("SDO2"), sdo);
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
  if (ev_) ctx_.sched.cancel(ev_);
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
  t0_ = ctx_.sched.now();
  ev_ = ctx_.sched.at(t0_ + half_, [this] { edge(); });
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
    ev_ = ctx_.sched.at(next_edge_time(), [this] { edge(); });
    return;
  }
  if (!cke_ && smp_) {
    ev_ = ctx_.sched.at(next_edge_time(), [this] {
      ev_ = 0;
      sample();
      finish();
    });
    return;
  }
  finish();
}

// Edges go at their times from the start of the word. With the CPU running,
// time moves by whole instructions and an edge event may run late; the next
// edge then keeps at least half a bit from it, so that no clock pulse on the
// net is narrower than the module makes it (the word stretches instead).
Time Spi2::next_edge_time() const {
  Time ideal = t0_ + (edge_ + 1) * half_;
  return std::max(ideal, ctx_.sched.now() + half_);
}

void Spi2::finish() {
  busy_ = false;
  u32 word = in_ & width_mask(bits_);
  if (rx_.size() >= depth()) {
    value(STAT) |= SPIROV;
    ctx_.irq.raise(irq::kSpi2Error);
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
  if (txc && !tx_cond_) ctx_.irq.raise(irq::kSpi2Tx);
  if (rxc && !rx_cond_) ctx_.irq.raise(irq::kSpi2Rx);
  tx_cond_ = txc;
  rx_cond_ = rxc;
}

void Spi2::on_reset() {
  if (ev_) ctx_.sched.cancel(ev_);
  ev_ = 0;
  busy_ = false;
  tx_.clear();
  rx_.clear();
  last_rx_ = 0;
  tx_cond_ = rx_cond_ = false;
  if (bound_) take_pins(false);
}

}  // namespace vb
