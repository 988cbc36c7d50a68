#include "sim/soc/i2c2.h"

#include "sim/core/event_types.h"
#include "sim/soc/chipmap.h"

namespace vb {

namespace {
const RegisterEvent kCollision{{"i2c-bus-collision", "I2C2", "the module lost the bus",
                                {{"module", FieldKind::String, "the module (I2C2)"}}}};
}  // namespace

namespace {

std::vector<SfrReg> i2c2_regs() {
  // I2C2CON resets with SCLREL set. In I2C2STAT the module owns every bit
  // but BCL, IWCOL and I2COV, which software may clear (on_write keeps it
  // from setting them). I2C2RCV is read-only without CLR/SET/INV aliases.
  return {
      SfrReg::with_fields("I2C2CON", 0x00, 0x1000,
                          {{"SEN", 0}, {"RSEN", 1}, {"PEN", 2}, {"RCEN", 3}, {"ACKEN", 4}, {"ACKDT", 5},
                           {"STREN", 6}, {"GCEN", 7}, {"SMEN", 8}, {"DISSLW", 9}, {"A10M", 10},
                           {"STRICT", 11}, {"SCLREL", 12}, {"SIDL", 13}, {"FRZ", 14}, {"ON", 15}}),
      SfrReg::with_fields("I2C2STAT", 0x10, 0,
                          {{"TBF", 0, 1, Acc::R}, {"RBF", 1, 1, Acc::R}, {"R_W", 2, 1, Acc::R},
                           {"S", 3, 1, Acc::R}, {"P", 4, 1, Acc::R}, {"D_A", 5, 1, Acc::R}, {"I2COV", 6},
                           {"IWCOL", 7}, {"ADD10", 8, 1, Acc::R}, {"GCSTAT", 9, 1, Acc::R}, {"BCL", 10},
                           {"TRSTAT", 14, 1, Acc::R}, {"ACKSTAT", 15, 1, Acc::R}}),
      SfrReg::with_fields("I2C2ADD", 0x20, 0, {{"ADD", 0, 10}}),
      SfrReg::with_fields("I2C2MSK", 0x30, 0, {{"MSK", 0, 10}}),
      SfrReg::with_fields("I2C2BRG", 0x40, 0, {{"BRG", 0, 12}}),
      SfrReg::with_fields("I2C2TRN", 0x50, 0xFF, {{"TRN", 0, 8}}),
      SfrReg::with_fields("I2C2RCV", 0x60, 0, {{"RCV", 0, 8, Acc::R}}, false),
  };
}

}  // namespace

I2c2::I2c2(PeripheralContext& ctx) : Peripheral(ctx, chip_peripheral("I2C2"), i2c2_regs()) {
  // Changed by the bus sequence's events and by stores only (bind() aside,
  // done by the first access).
  set_stable(CON);
  set_stable(STAT);
}

void I2c2::bind() {
  if (bound_) return;
  bound_ = true;
  scl_net_ = &ctx_.pins.net(pin("SCL2"));
  sda_net_ = &ctx_.pins.net(pin("SDA2"));
  scl_slot_ = scl_net_->add_driver("I2C2 SCL2");
  sda_slot_ = sda_net_->add_driver("I2C2 SDA2");
  scl_net_->watch([this](bool level) { scl_changed(level); });
  sda_net_->watch([this](bool level) { sda_changed(level); });
}

Time I2c2::tbrg() const { return Time(value(BRG) + 2) * ctx_.clocks.pbclk_period; }

// ------------------------------------------------------------ registers

u32 I2c2::on_read(size_t reg, u32 stored) {
  bind();
  if (reg == RCV) value(STAT) &= ~RBF;
  return stored;
}

void I2c2::on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) {
  bind();
  (void)written;
  (void)op;
  switch (reg) {
    case CON: con_written(old_value, new_value); break;
    case STAT:
      // BCL, IWCOL and I2COV: a 0 clears, a 1 leaves them.
      value(STAT) = old_value & (new_value | ~kClearOnly);
      break;
    case TRN:
      if (!on()) break;
      if (busy()) {
        value(TRN) = old_value;
        value(STAT) |= IWCOL;
        break;
      }
      trn_written(new_value);
      break;
    default: break;
  }
}

void I2c2::on_reset() {
  bind();
  abort();
  scl(true);
  sda(true);
  if (owned_) {
    owned_ = false;
    ctx_.pins.set_owned(pin("SCL2"), false);
    ctx_.pins.set_owned(pin("SDA2"), false);
  }
  warned_brg_ = false;
}

void I2c2::con_written(u32 old_value, u32 new_value) {
  if ((old_value ^ new_value) & ON) enable(new_value & ON);
  if (!(new_value & ON)) {
    value(CON) &= ~kSequences;  // nothing runs while the module is off
    return;
  }
  if (busy()) {
    // No queueing: the enable bits cannot change while an action runs.
    value(CON) = (new_value & ~kSequences) | (old_value & kSequences);
    return;
  }
  const u32 rising = new_value & ~old_value & kSequences;
  if (!rising) return;
  t_ = ctx_.sched.now();
  const u32 first = rising & (~rising + 1);  // SEN before RSEN before PEN ...
  value(CON) = (new_value & ~kSequences) | first;
  if (value(BRG) < 2 && !warned_brg_) {
    warned_brg_ = true;
    warn("I2C2BRG below 2 is not supported by the module");
  }
  running_ = first;
  switch (first) {
    case SEN:
      if (!scl_level() || !sda_level()) {
        collision();
        return;
      }
      after_brg(&I2c2::start_1);
      break;
    case RSEN:
      sda(true);
      after_brg(&I2c2::restart_1);
      break;
    case PEN:
      sda(false);
      after_brg(&I2c2::stop_1);
      break;
    case RCEN:
      sda(true);
      bit_ = 0;
      shift_ = 0;
      after_brg(&I2c2::rx_rise);
      break;
    case ACKEN:
      sda(value(CON) & ACKDT);
      after_brg(&I2c2::ack_rise);
      break;
    default: break;
  }
}

void I2c2::trn_written(u32 byte) {
  t_ = ctx_.sched.now();
  value(STAT) |= TBF | TRSTAT;
  running_ = TRSTAT;
  shift_ = static_cast<u8>(byte);
  bit_ = 0;
  if (scl_high_)
    pull_scl(&I2c2::tx_bit);  // no start before it: the module takes the clock low first
  else
    tx_bit();
}

void I2c2::enable(bool turn_on) {
  if (turn_on) {
    owned_ = true;
    scl(true);
    sda(true);
    ctx_.pins.set_owned(pin("SCL2"), true);
    ctx_.pins.set_owned(pin("SDA2"), true);
    return;
  }
  abort();
  scl(true);
  sda(true);
  owned_ = false;
  ctx_.pins.set_owned(pin("SCL2"), false);
  ctx_.pins.set_owned(pin("SDA2"), false);
  value(STAT) = 0;
}

void I2c2::abort() {
  if (event_) ctx_.sched.cancel(event_);
  event_ = 0;
  step_ = nullptr;
  waiting_scl_ = false;
  after_scl_ = nullptr;
  running_ = 0;
}

// ------------------------------------------------------------ the lines

void I2c2::scl(bool high) {
  scl_high_ = high;
  if (scl_slot_ >= 0) scl_net_->drive(scl_slot_, owned_ && !high ? Drive::Low : Drive::None);
}

void I2c2::sda(bool high) {
  sda_high_ = high;
  if (sda_slot_ >= 0) sda_net_->drive(sda_slot_, owned_ && !high ? Drive::Low : Drive::None);
}

// Steps follow each other at their nominal times: an event may run a little
// after its time (at the end of the instruction in progress), and the next
// step is counted from when this one was due, so the clock does not drift.
void I2c2::after(Time dt, Step next) {
  step_ = next;
  const Time at = t_ + dt;
  event_ = ctx_.sched.at(at, [this, at] {
    event_ = 0;
    t_ = at;
    run_step();
  });
}

void I2c2::run_step() {
  Step s = step_;
  step_ = nullptr;
  if (s) (this->*s)();
}

void I2c2::release_scl(Step next) {
  scl(true);
  if (scl_level()) {
    after(kTpgd, next);
    return;
  }
  waiting_scl_ = true;  // a slave stretches the clock
  after_scl_ = next;
}

void I2c2::pull_scl(Step next) {
  scl(false);
  after(kTpgd, next);
}

void I2c2::scl_changed(bool level) {
  if (level && waiting_scl_) {
    waiting_scl_ = false;
    t_ = ctx_.sched.now();
    Step next = after_scl_;
    after_scl_ = nullptr;
    after(kTpgd, next);
  }
}

void I2c2::sda_changed(bool level) {
  if (!on() || !scl_level()) return;
  if (level)
    value(STAT) = (value(STAT) & ~S) | P;
  else
    value(STAT) = (value(STAT) & ~P) | S;
}

void I2c2::finish(u32 enable_bit) {
  value(CON) &= ~enable_bit;
  running_ = 0;
  ctx_.irq.raise(irq::kI2c2Master);
}

void I2c2::collision() {
  abort();
  scl(true);
  sda(true);
  value(CON) &= ~kSequences;
  value(STAT) = (value(STAT) & ~(TRSTAT | TBF)) | BCL;
  ctx_.irq.raise(irq::kI2c2Bus);
  ctx_.events.emit(Event(ctx_.sched.now(), "i2c-bus-collision").add("module", "I2C2"));
}

// ------------------------------------------------------------ start, repeated start, stop

void I2c2::start_1() {
  if (!scl_level() || !sda_level()) {  // another master, or a line held low
    collision();
    return;
  }
  sda(false);
  after_brg(&I2c2::start_2);
}

void I2c2::start_2() {
  scl(false);
  finish(SEN);
}

void I2c2::restart_1() {
  if (!sda_level()) {
    collision();
    return;
  }
  release_scl(&I2c2::restart_2);
}

void I2c2::restart_2() {
  if (!sda_level()) {
    collision();
    return;
  }
  after_brg(&I2c2::restart_3);
}

void I2c2::restart_3() {
  sda(false);
  after_brg(&I2c2::restart_4);
}

void I2c2::restart_4() {
  scl(false);
  finish(RSEN);
}

void I2c2::stop_1() { release_scl(&I2c2::stop_2); }

void I2c2::stop_2() { after_brg(&I2c2::stop_3); }

void I2c2::stop_3() {
  sda(true);
  after_brg(&I2c2::stop_4);
}

void I2c2::stop_4() {
  if (!sda_level()) {
    collision();
    return;
  }
  finish(PEN);
}

// ------------------------------------------------------------ byte out

void I2c2::tx_bit() {
  bit_value_ = (shift_ >> (7 - bit_)) & 1;
  sda(bit_value_);
  after_brg(&I2c2::tx_rise);
}

void I2c2::tx_rise() { release_scl(&I2c2::tx_high); }

void I2c2::tx_high() {
  if (bit_value_ && !sda_level()) {  // a 1 sent, and someone holds SDA low
    collision();
    return;
  }
  after_brg(&I2c2::tx_fall);
}

void I2c2::tx_fall() {
  if (bit_ < 7) {
    ++bit_;
    pull_scl(&I2c2::tx_bit);
  } else {
    pull_scl(&I2c2::tx_ack);
  }
}

void I2c2::tx_ack() {
  value(STAT) &= ~TBF;
  sda(true);  // the slave's acknowledge
  after_brg(&I2c2::tx_ack_rise);
}

void I2c2::tx_ack_rise() { release_scl(&I2c2::tx_ack_high); }

void I2c2::tx_ack_high() {
  bit_value_ = sda_level();  // 0 = ACK
  after_brg(&I2c2::tx_end);
}

void I2c2::tx_end() {
  scl(false);
  value(STAT) = (value(STAT) & ~(TRSTAT | ACKSTAT)) | (bit_value_ ? ACKSTAT : 0);
  running_ = 0;
  ctx_.irq.raise(irq::kI2c2Master);
}

// ------------------------------------------------------------ byte in

void I2c2::rx_rise() { release_scl(&I2c2::rx_high); }

void I2c2::rx_high() {
  shift_ = static_cast<u8>((shift_ << 1) | (sda_level() ? 1 : 0));
  after_brg(&I2c2::rx_fall);
}

void I2c2::rx_fall() {
  if (bit_ < 7) {
    ++bit_;
    pull_scl(&I2c2::rx_low);
    return;
  }
  scl(false);
  if (value(STAT) & RBF) {
    value(STAT) |= I2COV;  // the byte before it was never read: this one is lost
  } else {
    value(RCV) = shift_;
    value(STAT) |= RBF;
  }
  finish(RCEN);
}

void I2c2::rx_low() { after_brg(&I2c2::rx_rise); }

// ------------------------------------------------------------ acknowledge

void I2c2::ack_rise() { release_scl(&I2c2::ack_high); }

void I2c2::ack_high() {
  if ((value(CON) & ACKDT) && !sda_level()) {  // a NACK sent, and SDA is held low
    collision();
    return;
  }
  after_brg(&I2c2::ack_end);
}

void I2c2::ack_end() {
  scl(false);
  finish(ACKEN);
}

}  // namespace vb
