#include "sim/soc/uart.h"

#include "sim/soc/chipmap.h"

#include <algorithm>

#include "sim/core/event_types.h"

namespace vb {

namespace {
const RegisterEvent kUartLost{{"uart-lost", "UART1", "a byte the UART dropped: written to a full transmit FIFO, or received into a full one",
                               {{"dir", FieldKind::String, "which side", {"tx", "rx"}},
                                {"byte", FieldKind::Int, "the byte lost"}}}};
}  // namespace

namespace {

std::vector<SfrReg> uart1_regs() {
  return {
      SfrReg::with_fields("U1MODE", 0x00, 0x0000,
                          {{"STSEL", 0},
                           {"PDSEL", 1, 2},
                           {"BRGH", 3},
                           {"RXINV", 4},
                           {"ABAUD", 5},
                           {"LPBACK", 6},
                           {"WAKE", 7},
                           {"UEN", 8, 2},
                           {"RTSMD", 11},
                           {"IREN", 12},
                           {"SIDL", 13},
                           {"FRZ", 14},
                           {"ON", 15}}),
      // OERR may only be cleared (on_write restores a 0 -> 1 change).
      SfrReg::with_fields("U1STA", 0x10, 0x00000110,
                          {{"URXDA", 0, 1, Acc::R},
                           {"OERR", 1},
                           {"FERR", 2, 1, Acc::R},
                           {"PERR", 3, 1, Acc::R},
                           {"RIDLE", 4, 1, Acc::R},
                           {"ADDEN", 5},
                           {"URXISEL", 6, 2, Acc::RW, 1u << 3},  // 11 is reserved
                           {"TRMT", 8, 1, Acc::R},
                           {"UTXBF", 9, 1, Acc::R},
                           {"UTXEN", 10},
                           {"UTXBRK", 11},
                           {"URXEN", 12},
                           {"UTXINV", 13},
                           {"UTXISEL", 14, 2, Acc::RW, 1u << 3},  // 11 is reserved
                           {"ADDR", 16, 8},
                           {"ADM_EN", 24}},
                          true),
      SfrReg::with_fields("U1TXREG", 0x20, 0, {{"TX", 0, 9}}, false),
      SfrReg::with_fields("U1RXREG", 0x30, 0, {{"RX", 0, 9, Acc::R}}, false),
      SfrReg::with_fields("U1BRG", 0x40, 0, {{"BRG", 0, 16}}),
  };
}

bool parity_odd(u16 v) {
  bool p = false;
  for (; v; v &= v - 1) p = !p;
  return p;
}

}  // namespace

Uart1::Uart1(PeripheralContext& ctx)
    : Peripheral(ctx, chip_peripheral("UART1"), uart1_regs()),
      tx_timer_(ctx.sched, [this] { tx_bit(); }),
      rx_timer_(ctx.sched, [this] {
        if (rx_started_)
          rx_complete();
        else
          rx_validate_start();
      }) {
  // Only a read of U1RXREG does something (a FIFO pop): update() keeps the
  // stored U1STA (and U1RXREG) current, so the others read as stored.
  for (size_t r : {MODE, STA, TXREG, BRG}) set_plain(r, true, false);
  // U1STA changes only in update(), which runs in the model's events and on
  // CPU accesses to other registers.
  set_stable(STA);
}

void Uart1::bind() {
  if (bound_) return;
  bound_ = true;
  tx_net_ = &ctx_.pins.net(pin("U1TX"));
  rx_net_ = &ctx_.pins.net(pin("U1RX"));
  tx_slot_ = tx_net_->add_driver("UART1 U1TX");
  rx_net_->watch([this](bool level) { rx_pin_changed(level); });
}

Time Uart1::tick() const { return Time(value(BRG) + 1) * ctx_.clocks.pbclk_period; }

Time Uart1::next_tick(Time t) const {
  Time p = tick();
  if (t <= epoch_) return epoch_;
  Time n = (t - epoch_ + p - 1) / p;
  return epoch_ + n * p;
}

void Uart1::warn_unmodelled(u32 mode, u32 sta) {
  if (!(mode & ON)) return;
  struct Feature {
    u32 bit;
    bool set;
    const char* what;
  };
  const Feature features[] = {
      {1u << 0, (mode & IREN) != 0, "IrDA (IREN) is not modelled"},
      {1u << 1, (mode & ABAUD) != 0, "auto-baud (ABAUD) is not modelled"},
      {1u << 2, (mode & WAKE) != 0, "wake-up on start bit (WAKE) is not modelled"},
      {1u << 3, (mode & UEN) != 0, "RTS/CTS/BCLK pins (UEN != 00) are not modelled"},
      {1u << 4, (sta & (ADDEN | ADM_EN)) != 0, "address detection (ADDEN, ADM_EN) is not modelled"},
      {1u << 5, (sta & URXISEL) == URXISEL, "URXISEL = 11 is reserved"},
      {1u << 6, (sta & UTXISEL) == UTXISEL, "UTXISEL = 11 is reserved"},
  };
  for (const Feature& f : features)
    if (f.set && !(warned_ & f.bit)) {
      warned_ |= f.bit;
      warn(f.what);
    }
}

// ---------------------------------------------------------------- registers

u32 Uart1::on_read(size_t reg, u32 stored) {
  bind();
  if (reg != RXREG) return stored;
  if (rx_fifo_.empty()) return rx_last_read_;  // reading an empty FIFO: last character again
  rx_last_read_ = rx_fifo_.front().data;
  rx_fifo_.pop_front();
  update();
  return rx_last_read_;
}

void Uart1::on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) {
  bind();
  (void)op;
  switch (reg) {
    case MODE: mode_changed(old_value, new_value); break;
    case STA: sta_changed(old_value, new_value); break;
    case TXREG: tx_write(static_cast<u16>(written & 0x1FF)); break;
    case BRG:
      // A write resets the baud-rate counter.
      epoch_ = ctx_.sched.now();
      break;
    default: break;
  }
  warn_unmodelled(value(MODE), value(STA));
  update();
}

void Uart1::on_reset() {
  bind();
  tx_abort();
  tx_take_pin(false);
  rx_abort();
  rx_take_pin(false);
  rx_fifo_.clear();
  oerr_ = false;
  rx_last_read_ = 0;
  epoch_ = ctx_.sched.now();
  warned_ = 0;
  rx_last_input_ = rx_net_->level();
  // The interrupt controller is reset with the chip: forget what we told it.
  level_rx_ = level_tx_ = false;
  ctx_.irq.set_level(irq::kUart1Rx, false);
  ctx_.irq.set_level(irq::kUart1Tx, false);
  update();
}

void Uart1::mode_changed(u32 old_value, u32 new_value) {
  bool was_on = old_value & ON, now_on = new_value & ON;
  if (was_on && !now_on) {
    disable();
    return;
  }
  if (!was_on && now_on) {
    epoch_ = ctx_.sched.now();
    tx_take_pin(tx_enabled());
    tx_drive();
    rx_take_pin(rx_enabled());
    rx_last_input_ = (new_value & LPBACK) ? tx_level_ : (rx_net_->level() != bool(new_value & RXINV));
    tx_try_start(false);
    return;
  }
  if (now_on && ((old_value ^ new_value) & (LPBACK | RXINV))) {
    bool in = (new_value & LPBACK) ? tx_level_ : (rx_net_->level() != bool(new_value & RXINV));
    rx_input(in);
  }
}

void Uart1::disable() {
  tx_abort();
  tx_take_pin(false);
  rx_abort();
  rx_take_pin(false);
  rx_fifo_.clear();
  oerr_ = false;
  value(STA) &= ~(UTXEN | URXEN | UTXBRK);
}

void Uart1::sta_changed(u32 old_value, u32 new_value) {
  // OERR: software may clear it, never set it.
  if ((old_value & OERR) && !(new_value & OERR)) {
    // Clearing OERR resets the receive FIFO and the shift register.
    oerr_ = false;
    rx_fifo_.clear();
    rx_abort();
  }
  if (!on()) return;
  u32 changed = old_value ^ new_value;
  if (changed & UTXEN) {
    if (new_value & UTXEN) {
      tx_take_pin(true);
      tx_drive();
      tx_try_start(false);
    } else {
      // Clearing UTXEN aborts the transmission and resets the buffer.
      tx_abort();
      tx_take_pin(false);
    }
  }
  if (changed & UTXINV) tx_drive();
  if (changed & URXEN) {
    if (new_value & URXEN) {
      rx_take_pin(true);
      rx_last_input_ = (value(MODE) & LPBACK) ? tx_level_ : (rx_net_->level() != bool(value(MODE) & RXINV));
    } else {
      rx_abort();
      rx_take_pin(false);
    }
  }
}

// -------------------------------------------------------------- transmitter

void Uart1::tx_write(u16 data) {
  if (!on()) return;  // the buffers are held empty while the module is off
  if (tx_fifo_.size() >= kFifoDepth) {
    ctx_.events.emit(Event(ctx_.sched.now(), "uart-lost").add("dir", "tx").add("byte", unsigned(data)));
    return;
  }
  tx_fifo_.push_back(data);
  tx_try_start(false);
}

void Uart1::tx_try_start(bool back_to_back) {
  if (tsr_busy_ || tx_fifo_.empty() || !tx_enabled()) return;
  // Back to back, the next start bit follows the previous stop bit on the
  // bit grid: at the end of that frame as scheduled, not at the moment its
  // event was handed over (which may be a little later, at the end of an
  // instruction).
  const Time frame_end = tsr_start_ + tsr_index_ * tsr_bit_;
  u16 data = tx_fifo_.front();
  tx_fifo_.pop_front();
  tsr_frame_.clear();
  tsr_break_ = value(STA) & UTXBRK;
  if (tsr_break_) {
    // Break: start bit, twelve 0 bits, stop bit; the data is ignored.
    tsr_frame_.assign(13, false);
    tsr_frame_.push_back(true);
  } else {
    u32 mode = value(MODE);
    unsigned pdsel = (mode & PDSEL) >> 1;
    unsigned n = pdsel == 3 ? 9 : 8;
    tsr_frame_.push_back(false);
    for (unsigned i = 0; i < n; ++i) tsr_frame_.push_back((data >> i) & 1);
    u16 d8 = data & 0xFF;
    if (pdsel == 1) tsr_frame_.push_back(parity_odd(d8));   // even parity
    if (pdsel == 2) tsr_frame_.push_back(!parity_odd(d8));  // odd parity
    tsr_frame_.push_back(true);
    if (mode & STSEL) tsr_frame_.push_back(true);
  }
  tsr_busy_ = true;
  tsr_index_ = 0;
  tsr_bit_ = bit_time();
  tsr_start_ = back_to_back ? frame_end : next_tick(ctx_.sched.now());
  tx_timer_.at(tsr_start_);
}

void Uart1::tx_bit() {
  if (tsr_index_ < tsr_frame_.size()) {
    const bool level = tsr_frame_[tsr_index_];
    tx_set_level(level);
    ++tsr_index_;
    // A bit at the level of the one before changes nothing (the pin, the
    // loopback input and the status stay as they are): its event only
    // schedules the next, so it need not stop the CPU before the next
    // change or the frame's end.
    size_t next = tsr_index_;
    while (next < tsr_frame_.size() && tsr_frame_[next] == level) ++next;
    if (next == tsr_index_)
      tx_timer_.at(tsr_start_ + tsr_index_ * tsr_bit_);
    else
      tx_timer_.at_quiet(tsr_start_ + tsr_index_ * tsr_bit_, tsr_start_ + next * tsr_bit_);
    return;
  }
  // End of the last stop bit.
  tsr_busy_ = false;
  if (tsr_break_) value(STA) &= ~UTXBRK;  // cleared by hardware after the break
  tsr_break_ = false;
  tx_try_start(true);
  // UTXISEL = 01: "when all characters have been transmitted", an event at
  // the end of the last stop bit (TRMT 0 -> 1), not a condition held while
  // TRMT is 1; see docs/chip-model.md.
  if (!tsr_busy_ && tx_enabled() && ((value(STA) & UTXISEL) >> 14) == 1) ctx_.irq.raise(irq::kUart1Tx);
  update();
}

void Uart1::tx_abort() {
  tx_timer_.cancel();
  tsr_busy_ = false;
  tsr_break_ = false;
  tx_fifo_.clear();
  tx_set_level(true);
}

void Uart1::tx_set_level(bool level) {
  bool changed = level != tx_level_;
  tx_level_ = level;
  tx_drive();
  if (changed && on() && (value(MODE) & LPBACK)) rx_input(level != bool(value(MODE) & RXINV));
}

void Uart1::tx_drive() {
  if (!tx_owned_) return;
  bool pin = tx_level_ != bool(value(STA) & UTXINV);
  tx_net_->drive(tx_slot_, pin ? Drive::High : Drive::Low);
}

void Uart1::tx_take_pin(bool take) {
  if (take == tx_owned_) return;
  tx_owned_ = take;
  if (take) {
    ctx_.pins.set_owned(pin("U1TX"), true);
    tx_drive();
  } else {
    tx_net_->drive(tx_slot_, Drive::None);
    ctx_.pins.set_owned(pin("U1TX"), false);
  }
}

// ----------------------------------------------------------------- receiver

void Uart1::rx_take_pin(bool take) {
  if (take == rx_owned_) return;
  rx_owned_ = take;
  ctx_.pins.set_owned(pin("U1RX"), take);
}

void Uart1::rx_pin_changed(bool pin_level) {
  if (!on() || (value(MODE) & LPBACK)) return;
  rx_input(pin_level != bool(value(MODE) & RXINV));
}

void Uart1::rx_input(bool level) {
  bool prev = rx_last_input_;
  rx_last_input_ = level;
  if (level == prev || !rx_enabled() || oerr_) return;
  // A start-bit check still due (a quiet event) goes first.
  ctx_.sched.settle();
  Time now = ctx_.sched.now();
  if (rx_.busy()) {
    rx_.edge(now, level);
    // An edge before the start-bit check may make it a false start, which
    // RIDLE shows: then the check has to stop the CPU after all.
    if (!rx_started_) rx_timer_.unquiet();
    return;
  }
  if (level) return;  // only a falling edge starts a character
  rx_.start(now, next_tick(now), tick(), brgh() ? 4 : 16);
  u32 mode = value(MODE);
  unsigned pdsel = (mode & PDSEL) >> 1;
  rx_bits_ = 1 + (pdsel == 3 ? 9 : 8) + ((pdsel == 1 || pdsel == 2) ? 1 : 0) + ((mode & STSEL) ? 2 : 1);
  rx_started_ = false;
  // With the line low throughout, the start-bit check finds a start and only
  // schedules the last sample: nothing else sees it, so it need not stop the
  // CPU (an edge before it makes it an ordinary event again).
  rx_timer_.at_quiet(rx_.last_sample(0), rx_.last_sample(rx_bits_ - 1));
  update();
}

void Uart1::rx_validate_start() {
  if (rx_.bit(0)) {
    // False start: back to idle, wait for the next falling edge.
    rx_.stop();
    update();
    return;
  }
  rx_started_ = true;
  rx_timer_.at(rx_.last_sample(rx_bits_ - 1));
}

void Uart1::rx_complete() {
  u32 mode = value(MODE);
  unsigned pdsel = (mode & PDSEL) >> 1;
  unsigned n = pdsel == 3 ? 9 : 8;
  const u32 frame = rx_.bits(rx_bits_);
  u16 data = static_cast<u16>((frame >> 1) & ((1u << n) - 1));
  unsigned idx = 1 + n;
  bool perr = false;
  if (pdsel == 1 || pdsel == 2) {
    bool p = (frame >> idx++) & 1;
    bool odd_ones = parity_odd(data) != p;  // ones in data + parity bit
    perr = pdsel == 1 ? odd_ones : !odd_ones;
  }
  bool ferr = false;
  for (; idx < rx_bits_; ++idx)
    if (!((frame >> idx) & 1)) ferr = true;
  rx_.stop();
  if (rx_fifo_.size() >= kFifoDepth) {
    // Overrun: the character is lost, the FIFO keeps its data and the
    // receiver stops until OERR is cleared.
    oerr_ = true;
    value(STA) |= OERR;
    ctx_.events.emit(Event(ctx_.sched.now(), "uart-lost").add("dir", "rx").add("byte", unsigned(data)));
    ctx_.irq.raise(irq::kUart1Error);
  } else {
    rx_fifo_.push_back(RxChar{data, ferr, perr});
    if (ferr || perr) ctx_.irq.raise(irq::kUart1Error);
  }
  update();
}

void Uart1::rx_abort() {
  rx_timer_.cancel();
  rx_.stop();
}

// ---------------------------------------------------------------- interrupts

void Uart1::update() {
  u32 sta = value(STA);
  sta &= ~(URXDA | OERR | FERR | PERR | RIDLE | TRMT | UTXBF);
  if (!rx_fifo_.empty()) {
    sta |= URXDA;
    if (rx_fifo_.front().ferr) sta |= FERR;
    if (rx_fifo_.front().perr) sta |= PERR;
  }
  if (oerr_) sta |= OERR;
  if (!rx_.busy()) sta |= RIDLE;
  if (!tsr_busy_ && tx_fifo_.empty()) sta |= TRMT;
  if (tx_fifo_.size() >= kFifoDepth) sta |= UTXBF;
  value(STA) = sta;
  value(RXREG) = rx_fifo_.empty() ? rx_last_read_ : rx_fifo_.front().data;

  bool rx = false, tx = false;
  if (on()) {
    size_t need = 1;
    switch ((sta & URXISEL) >> 6) {
      case 1: need = 4; break;
      case 2: need = 6; break;
      default: break;
    }
    rx = rx_fifo_.size() >= need;
    if (sta & UTXEN) {
      switch ((sta & UTXISEL) >> 14) {
        case 0: tx = tx_fifo_.size() < kFifoDepth; break;
        case 1: break;  // an event, raised in tx_bit()
        case 2: tx = tx_fifo_.empty(); break;
        default: break;
      }
    }
  }
  if (rx != level_rx_) {
    level_rx_ = rx;
    ctx_.irq.set_level(irq::kUart1Rx, rx);
  }
  if (tx != level_tx_) {
    level_tx_ = tx;
    ctx_.irq.set_level(irq::kUart1Tx, tx);
  }
}

}  // namespace vb
