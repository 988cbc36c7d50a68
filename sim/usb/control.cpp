#include "sim/usb/control.h"

#include <algorithm>

namespace vb::usb {

std::vector<u8> Setup::bytes() const {
  return {bmRequestType, bRequest, static_cast<u8>(wValue), static_cast<u8>(wValue >> 8),
          static_cast<u8>(wIndex), static_cast<u8>(wIndex >> 8), static_cast<u8>(wLength),
          static_cast<u8>(wLength >> 8)};
}

const char* ControlResult::status_name() const {
  switch (status) {
    case Status::Ok: return "ok";
    case Status::Stall: return "stall";
    case Status::Timeout: return "timeout";
    case Status::Error: return "error";
  }
  return "error";
}

ControlPipe::ControlPipe(Scheduler& sched, DevicePort& port, Violation violation)
    : sched_(sched), port_(port), violation_(std::move(violation)) {}

ControlPipe::~ControlPipe() { abort(); }

void ControlPipe::submit(u8 address, const Setup& setup, std::vector<u8> out, Done done) {
  queue_.push_back(Job{address, setup, std::move(out), std::move(done)});
  if (!active_) start();
}

void ControlPipe::abort() {
  if (event_) sched_.cancel(event_);
  event_ = 0;
  queue_.clear();
  active_ = false;
}

void ControlPipe::start() {
  if (queue_.empty()) return;
  job_ = std::move(queue_.front());
  queue_.pop_front();
  active_ = true;
  stage_ = Stage::Setup;
  in_.clear();
  out_pos_ = 0;
  errors_ = naks_ = 0;
  deadline_ = sched_.now() + timeout;
  schedule(kSlot);
}

void ControlPipe::schedule(Time dt) {
  event_ = sched_.after(dt, [this] {
    event_ = 0;
    step();
  });
}

void ControlPipe::finish(ControlResult::Status s) {
  ControlResult r;
  r.status = s;
  r.data = std::move(in_);
  switch (stage_) {
    case Stage::Setup: r.stage = "setup"; break;
    case Stage::DataIn:
    case Stage::DataOut: r.stage = "data"; break;
    default: r.stage = "status"; break;
  }
  Done done = std::move(job_.done);
  active_ = false;
  if (done) done(r);
  if (!active_) start();
}

void ControlPipe::retry_nak() {
  ++naks_;
  if (sched_.now() >= deadline_) {
    if (stage_ == Stage::DataIn && !in_.empty() && in_.size() % mps_ == 0)
      violation_("zlp", "control reply of " + std::to_string(in_.size()) + " bytes for wLength " +
                            std::to_string(job_.setup.wLength) + " ended on a full packet without a zero-length packet");
    return finish(ControlResult::Status::Timeout);
  }
  // Quick retries first, then about once per frame.
  schedule(naks_ < 50 ? kSlot : 1'000'000'000);
}

bool ControlPipe::no_answer() {
  if (++errors_ >= 3) {
    finish(ControlResult::Status::Error);
    return true;
  }
  schedule(kSlot);
  return false;
}

void ControlPipe::step() {
  const bool dir_in = job_.setup.bmRequestType & 0x80;
  const u16 wlength = job_.setup.wLength;
  switch (stage_) {
    case Stage::Setup: {
      Reply r = port_.transaction(Pid::Setup, job_.address, 0, false, job_.setup.bytes());
      if (r.hs == Handshake::Timeout) {
        no_answer();
        return;
      }
      if (r.hs == Handshake::Nak) {
        violation_("setup-nak", "the device NAKed a SETUP (a device must accept every SETUP)");
        return retry_nak();
      }
      if (r.hs == Handshake::Stall) {
        violation_("setup-nak", "the device answered a SETUP with STALL");
        return finish(ControlResult::Status::Stall);
      }
      errors_ = 0;
      toggle_ = true;
      mark_ = sched_.now();
      if (wlength == 0) stage_ = Stage::StatusIn;
      else stage_ = dir_in ? Stage::DataIn : Stage::DataOut;
      schedule(kSlot);
      return;
    }
    case Stage::DataIn: {
      Reply r = port_.transaction(Pid::In, job_.address, 0, false, {});
      if (r.hs == Handshake::Timeout) {
        no_answer();
        return;
      }
      if (r.hs == Handshake::Nak) return retry_nak();
      if (r.hs == Handshake::Stall) return finish(ControlResult::Status::Stall);
      errors_ = 0;
      if (r.data1 != toggle_) {
        violation_("toggle", std::string("control IN data packet with DATA") + (r.data1 ? "1" : "0") +
                                 ", expected DATA" + (toggle_ ? "1" : "0"));
        schedule(kSlot);  // taken as a repeat: ignored
        return;
      }
      toggle_ = !toggle_;
      check_time(kDataLimit, "data packet");
      if (r.data.size() > mps_)
        violation_("babble", "control IN packet of " + std::to_string(r.data.size()) + " bytes, bMaxPacketSize0 is " +
                                 std::to_string(mps_));
      in_.insert(in_.end(), r.data.begin(), r.data.end());
      if (in_.size() > wlength) {
        violation_("babble", "control IN data stage of " + std::to_string(in_.size()) + " bytes for wLength " +
                                 std::to_string(wlength));
        in_.resize(wlength);
      }
      if (r.data.size() < mps_ || in_.size() >= wlength) {
        stage_ = Stage::StatusOut;
        toggle_ = true;
      }
      schedule(kSlot);
      return;
    }
    case Stage::DataOut: {
      const size_t n = std::min<size_t>(mps_, job_.out.size() - out_pos_);
      std::vector<u8> pkt(job_.out.begin() + out_pos_, job_.out.begin() + out_pos_ + n);
      Reply r = port_.transaction(Pid::Out, job_.address, 0, toggle_, pkt);
      if (r.hs == Handshake::Timeout) {
        no_answer();
        return;
      }
      if (r.hs == Handshake::Nak) return retry_nak();
      if (r.hs == Handshake::Stall) return finish(ControlResult::Status::Stall);
      errors_ = 0;
      toggle_ = !toggle_;
      check_time(kDataLimit, "data packet");
      out_pos_ += n;
      if (out_pos_ >= job_.out.size() || out_pos_ >= wlength) {
        stage_ = Stage::StatusIn;
        toggle_ = true;
      }
      schedule(kSlot);
      return;
    }
    case Stage::StatusIn: {
      Reply r = port_.transaction(Pid::In, job_.address, 0, false, {});
      if (r.hs == Handshake::Timeout) {
        no_answer();
        return;
      }
      if (r.hs == Handshake::Nak) return retry_nak();
      if (r.hs == Handshake::Stall) return finish(ControlResult::Status::Stall);
      if (!r.data.empty())
        violation_("status-data", "status stage IN packet of " + std::to_string(r.data.size()) + " bytes");
      if (!r.data1) violation_("status-toggle", "status stage IN packet with DATA0");
      check_time(kStatusLimit, "status stage");
      return finish(ControlResult::Status::Ok);
    }
    case Stage::StatusOut: {
      Reply r = port_.transaction(Pid::Out, job_.address, 0, true, {});
      if (r.hs == Handshake::Timeout) {
        no_answer();
        return;
      }
      if (r.hs == Handshake::Nak) return retry_nak();
      if (r.hs == Handshake::Stall) return finish(ControlResult::Status::Stall);
      check_time(kStatusLimit, "status stage");
      return finish(ControlResult::Status::Ok);
    }
  }
}

// USB 2.0 9.2.6.4: a standard request's data packets each within 500 ms of
// the request or the previous packet, its status stage within 50 ms of the
// request (no data stage) or of the last data packet.
void ControlPipe::check_time(Time limit, const char* what) {
  const Time took = sched_.now() - mark_;
  if ((job_.setup.bmRequestType & 0x60) == 0 && took > limit)
    violation_("timing", std::string(what) + " " + std::to_string(took / 1'000'000'000) + " ms after the " +
                             (stage_ == Stage::DataIn || stage_ == Stage::DataOut ? "previous packet" : "request or last data") +
                             ", the limit is " + std::to_string(limit / 1'000'000'000) + " ms");
  mark_ = sched_.now();
}

}  // namespace vb::usb
