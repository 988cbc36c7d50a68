#include "sim/bus/i2c.h"

#include "sim/core/event_types.h"

namespace vb {

namespace {
const RegisterEvent kI2cTiming{{"i2c-timing", "an I2C target", "a bus time outside the data sheet's window",
                                {{"device", FieldKind::String, "the device"}, {"phase", FieldKind::String, "which time"},
                                 {"measured_ns", FieldKind::Int, "as measured"},
                                 {"min_ns", FieldKind::Int, "the data sheet's minimum"}}}};
}  // namespace

I2cTiming I2cTiming::standard_mode() {
  return I2cTiming{.t_buf = ns(4700), .t_hd_sta = ns(4000), .t_su_sta = ns(4700), .t_low = ns(4700),
                   .t_high = ns(4000), .t_su_dat = ns(250), .t_hd_dat = 0, .t_su_sto = ns(4000),
                   .t_sp = 0};
}

I2cTiming I2cTiming::fast_mode() {
  return I2cTiming{.t_buf = ns(1300), .t_hd_sta = ns(600), .t_su_sta = ns(600), .t_low = ns(1300),
                   .t_high = ns(600), .t_su_dat = ns(100), .t_hd_dat = 0, .t_su_sto = ns(600),
                   .t_sp = ns(50)};
}

I2cEngine::I2cEngine(I2cTarget& target, Config cfg) : target_(target), cfg_(std::move(cfg)) {}

void I2cEngine::attach(Scheduler& sched, EventBus& events, Net& scl, Net& sda) {
  sched_ = &sched;
  events_ = &events;
  scl_ = &scl;
  sda_ = &sda;
  scl_slot_ = scl.add_driver(cfg_.device + " SCL");
  sda_slot_ = sda.add_driver(cfg_.device + " SDA");
  filt_[0].level = scl.level();
  filt_[1].level = sda.level();
  scl.watch([this](bool level) { raw_change(Line::Scl, level); });
  sda.watch([this](bool level) { raw_change(Line::Sda, level); });
}

void I2cEngine::hold_scl(bool low) { scl_->drive(scl_slot_, low ? Drive::Low : Drive::None); }

void I2cEngine::check(const char* phase, Time measured, Time min) {
  if (measured >= min) return;
  events_->emit(Event(sched_->now(), "i2c-timing")
                    .add("device", cfg_.device)
                    .add("phase", phase)
                    .add("measured_ns", static_cast<u64>(measured / ns(1)))
                    .add("min_ns", static_cast<u64>(min / ns(1))));
}

// ------------------------------------------------------------ the inputs

void I2cEngine::raw_change(Line line, bool level) {
  Filter& f = filt_[static_cast<int>(line)];
  const bool own = own_edge_;
  const Time t = sched_->now();
  if (f.pending) {
    // Back to the level the engine works with before the filter let the
    // change through: a spike, never seen.
    sched_->cancel(f.pending);
    f.pending = 0;
    return;
  }
  if (cfg_.timing.t_sp == 0) {
    apply(line, level, t, own);
    return;
  }
  f.pending = sched_->at(t + cfg_.timing.t_sp, [this, line, level, t, own] { apply(line, level, t, own); });
}

void I2cEngine::apply(Line line, bool level, Time t, bool own) {
  Filter& f = filt_[static_cast<int>(line)];
  f.pending = 0;
  f.level = level;
  if (line == Line::Scl) {
    if (level)
      scl_rise(t);
    else
      scl_fall(t);
  } else {
    sda_change(level, t, own);
  }
}

void I2cEngine::scl_rise(Time t) {
  if (state_ != State::Idle && clocking_) check("tLOW", t - scl_fall_, cfg_.timing.t_low);
  scl_rise_ = t;
  have_scl_rise_ = true;
  start_in_high_ = false;
  if (state_ == State::Idle || state_ == State::Ignore) return;
  if (ack_slot_) {
    ack_rise_ = true;
    if (state_ == State::Read) master_ack_ = !filt_[1].level;
    return;
  }
  if (bits_ < 8) ++bits_;
  if (state_ == State::Read) return;
  bool bit = filt_[1].level;
  if (have_sda_change_ && sda_change_ >= scl_fall_ && t - sda_change_ < cfg_.timing.t_su_dat) {
    check("tSU:DAT", t - sda_change_, cfg_.timing.t_su_dat);
    bit = sda_before_;  // the input has not settled on the new level
  }
  shift_ = static_cast<u8>((shift_ << 1) | (bit ? 1 : 0));
}

void I2cEngine::scl_fall(Time t) {
  if (state_ != State::Idle) {
    if (first_fall_) {
      check("tHD:STA", t - start_, cfg_.timing.t_hd_sta);
      first_fall_ = false;
    } else if (!start_in_high_ && have_scl_rise_) {
      check("tHIGH", t - scl_rise_, cfg_.timing.t_high);
    }
    clocking_ = true;
  }
  scl_fall_ = t;
  if (state_ == State::Idle || state_ == State::Ignore) return;
  if (ack_slot_) {
    if (ack_rise_) end_of_ack();
    return;
  }
  if (bits_ == 8)
    end_of_byte();
  else if (state_ == State::Read && bits_ > 0)
    send_bit();
}

void I2cEngine::sda_change(bool level, Time t, bool own) {
  if (filt_[0].level) {
    // SDA moving while SCL is high: a start or a stop (the engine itself
    // only ever changes SDA while SCL is low).
    if (own) return;
    if (!level)
      start_condition(t);
    else
      stop_condition(t);
    return;
  }
  if (own) return;
  if (state_ != State::Idle && cfg_.timing.t_hd_dat > 0) check("tHD:DAT", t - scl_fall_, cfg_.timing.t_hd_dat);
  sda_before_ = !level;
  sda_change_ = t;
  have_sda_change_ = true;
}

void I2cEngine::start_condition(Time t) {
  const bool repeated = state_ != State::Idle;
  if (repeated) {
    if (have_scl_rise_) check("tSU:STA", t - scl_rise_, cfg_.timing.t_su_sta);
  } else if (have_stop_) {
    check("tBUF", t - stop_, cfg_.timing.t_buf);
  }
  drive_sda(false);
  target_.on_start(repeated);
  state_ = State::Address;
  bits_ = 0;
  ack_slot_ = false;
  shift_ = 0;
  start_ = t;
  first_fall_ = true;
  start_in_high_ = true;
  clocking_ = false;
}

void I2cEngine::stop_condition(Time t) {
  if (state_ != State::Idle) {
    if (have_scl_rise_ && scl_rise_ >= start_) check("tSU:STO", t - scl_rise_, cfg_.timing.t_su_sto);
    drive_sda(false);
    target_.on_stop();
  }
  state_ = State::Idle;
  bits_ = 0;
  ack_slot_ = false;
  stop_ = t;
  have_stop_ = true;
}

// ------------------------------------------------------------ bytes

void I2cEngine::end_of_byte() {
  ack_slot_ = true;
  ack_rise_ = false;
  switch (state_) {
    case State::Address:
      read_ = shift_ & 1;
      acked_ = target_.on_address(static_cast<u8>(shift_ >> 1), read_);
      drive_sda(acked_);
      break;
    case State::Write:
      acked_ = target_.on_write(shift_);
      drive_sda(acked_);
      break;
    case State::Read:
      drive_sda(false);  // the master's acknowledge
      master_ack_ = false;
      break;
    default: break;
  }
}

void I2cEngine::end_of_ack() {
  ack_slot_ = false;
  bits_ = 0;
  shift_ = 0;
  switch (state_) {
    case State::Address:
      drive_sda(false);
      if (!acked_) {
        state_ = State::Ignore;
      } else if (read_) {
        state_ = State::Read;
        out_ = target_.on_read();
        send_bit();
      } else {
        state_ = State::Write;
      }
      break;
    case State::Write:
      drive_sda(false);
      if (!acked_) state_ = State::Ignore;
      break;
    case State::Read:
      target_.on_master_ack(master_ack_);
      if (master_ack_) {
        out_ = target_.on_read();
        send_bit();
      } else {
        state_ = State::Ignore;
      }
      break;
    default: break;
  }
}

void I2cEngine::send_bit() {
  const unsigned index = 7 - bits_;
  drive_sda(((out_ >> index) & 1) == 0);
}

void I2cEngine::drive_sda(bool low) {
  if (sda_low_ == low) return;
  sda_low_ = low;
  own_edge_ = true;
  sda_->drive(sda_slot_, low ? Drive::Low : Drive::None);
  own_edge_ = false;
}

}  // namespace vb
