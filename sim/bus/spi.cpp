#include "sim/bus/spi.h"

namespace vb {

SpiTargetPort::SpiTargetPort(SpiTarget& target, Net& sck, Net& mosi, Net& miso, Net& cs, std::string who,
                             Options opt)
    : target_(target), sck_(sck), mosi_(mosi), miso_(miso), cs_(cs), slot_(miso.add_driver(std::move(who))),
      opt_(opt) {
  sck_.watch([this](bool level) { sck_changed(level); });
  cs_.watch([this](bool level) { cs_changed(level); });
  selected_ = !cs_.level();
  if (selected_) begin_byte();
}

void SpiTargetPort::set_enabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  if (!on) {
    release();
    selected_ = false;
  } else {
    selected_ = !cs_.level();
    if (selected_) {
      target_.spi_select(true);
      begin_byte();
    }
  }
}

void SpiTargetPort::replace_out(u8 byte) {
  if (!enabled_ || !selected_ || !started_) return;
  out_ = byte;
  if (shifted_ > 0) {
    bool bit = (out_ >> (8 - shifted_)) & 1;
    miso_.drive(slot_, bit ? Drive::High : Drive::Low);
  }
}

void SpiTargetPort::release() {
  release_pending_ = false;
  miso_.drive(slot_, Drive::None);
}

void SpiTargetPort::begin_byte() {
  bits_ = 0;
  shifted_ = 0;
  in_ = 0;
  started_ = false;
  // With CPHA = 0 the first bit is on the line before the first edge.
  if (!opt_.mode.cpha) {
    out_ = target_.spi_tx();
    started_ = true;
    put_bit();
  }
}

void SpiTargetPort::put_bit() {
  bool bit = (out_ >> (7 - shifted_)) & 1;
  ++shifted_;
  miso_.drive(slot_, bit ? Drive::High : Drive::Low);
}

void SpiTargetPort::cs_changed(bool level) {
  if (!enabled_) return;
  bool sel = !level;
  if (sel == selected_) return;
  selected_ = sel;
  if (sel) {
    release_pending_ = false;
    target_.spi_select(true);
    begin_byte();
  } else {
    target_.spi_select(false);
    if (opt_.release_on_clock)
      release_pending_ = true;
    else
      release();
  }
}

void SpiTargetPort::sck_changed(bool level) {
  if (!enabled_) return;
  if (release_pending_) release();
  bool leading = level != opt_.mode.cpol;
  bool sample = leading != opt_.mode.cpha;  // CPHA 0: sample on leading
  if (!selected_) {
    if (sample) target_.spi_idle_clock(mosi_.level());
    return;
  }
  if (sample) {
    in_ = static_cast<u8>((in_ << 1) | (mosi_.level() ? 1 : 0));
    if (++bits_ == 8) {
      target_.spi_rx(in_);
      if (opt_.mode.cpha) {
        begin_byte();
      } else {
        // The next byte's first bit goes out on the trailing edge to come.
        bits_ = 0;
        in_ = 0;
        shifted_ = 0;
        started_ = false;
      }
    }
  } else {
    // Shifting edge.
    if (opt_.mode.cpha) {
      if (!started_) {
        out_ = target_.spi_tx();
        started_ = true;
      }
      if (shifted_ < 8) put_bit();
    } else {
      if (!started_) {
        out_ = target_.spi_tx();
        started_ = true;
        put_bit();
      } else if (shifted_ < 8) {
        put_bit();
      }
    }
  }
}

}  // namespace vb
