#include "sim/usb/host.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "sim/core/event_types.h"
#include "sim/core/pty.h"

namespace vb::usb {

namespace {
const RegisterEvent kUsb{{"usb", "the USB host", "a change of the link's or the device's state",
                          {{"state", FieldKind::String, "the new state",
                            {"attached", "detached", "suspended", "resumed", "reset", "addressed", "configured", "failed"}},
                           {"reason", FieldKind::String, "why enumeration failed (failed)"},
                           {"enumeration_ms", FieldKind::Number, "from attach to configured (configured)"}}}};
const RegisterEvent kUsbViolation{{"usb-violation", "the USB host", "the device broke a rule of the USB specification",
                                   {{"check", FieldKind::String, "which rule"}, {"message", FieldKind::String, "what was wrong"}}}};
const RegisterEvent kUsbControl{{"usb-control", "the USB host", "a control transfer done",
                                 {{"request", FieldKind::String, "the request's name"},
                                  {"setup", FieldKind::IntList, "the eight SETUP bytes"},
                                  {"result", FieldKind::String, "how it ended"},
                                  {"stage", FieldKind::String, "the stage it ended in (setup, data, status)"},
                                  {"length", FieldKind::Int, "bytes of the IN data stage"}}}};
const RegisterEvent kUsbCdcRx{{"usb-cdc-rx", "the USB host", "data the device sent on the CDC data interface",
                               {{"bytes", FieldKind::IntList, "the bytes"}, {"text", FieldKind::String, "the same as text"}}}};
const RegisterEvent kUsbCdcTx{{"usb-cdc-tx", "the USB host", "a write the host's CDC-ACM driver sent on bulk OUT",
                               {{"bytes", FieldKind::IntList, "the bytes"}}}};
}  // namespace

namespace {

constexpr Time kDebounce = 100'000'000'000ull;  // hub_port_debounce: stable for 100 ms
constexpr Time kResetTime = 10'000'000'000ull;  // port reset
constexpr Time kResetRecovery = 10'000'000'000ull;
constexpr Time kSetAddressRecovery = 2'000'000'000ull;
constexpr Time kFrame = 1'000'000'000ull;

std::vector<int> as_ints(const std::vector<u8>& v) { return std::vector<int>(v.begin(), v.end()); }

u16 le16(const std::vector<u8>& d, size_t at) { return static_cast<u16>(d[at] | (d[at + 1] << 8)); }

}  // namespace

Host::Host(std::string name) : Device(std::move(name)) {}
Host::~Host() {
  if (pty_slave_ >= 0) ::close(pty_slave_);
  if (pty_master_ >= 0) ::close(pty_master_);
}

std::string Host::open_pty() {
  Pty p = open_raw_pty("the USB serial port");
  if (pty_slave_ >= 0) ::close(pty_slave_);
  if (pty_master_ >= 0) ::close(pty_master_);
  pty_master_ = p.master;
  pty_slave_ = p.slave;
  return p.path;
}

void Host::poll_pty() {
  if (pty_master_ < 0) return;
  u8 buf[256];
  ssize_t n;
  while ((n = ::read(pty_master_, buf, sizeof buf)) > 0) cdc_write(std::vector<u8>(buf, buf + n));
}

std::vector<DeviceParam> Host::params() const {
  return {
      {"plugged", plugged_ ? "1" : "0", "the cable is plugged in (0 unplugs, 1 plugs again)"},
      {"open", open_ ? "1" : "0", "a terminal program opens the serial port after the probe"},
      {"address", std::to_string(new_address_), "the address SET_ADDRESS gives (1..127)"},
      {"suspended", suspended_ ? "1" : "0", "the host suspends the bus (1) or resumes it (0)"},
      {"write", "", "text written to the serial port (sent on bulk OUT; C escapes \\r \\n)"},
  };
}

void Host::set_param(const std::string& param, const std::string& value) {
  if (param == "plugged") {
    bool p = parse_bool(name() + ".plugged", value);
    if (ctx_) plug(p);
    else plugged_ = p;
  } else if (param == "open") {
    const bool was = open_;
    open_ = parse_bool(name() + ".open", value);
    if (ctx_ && state_ == State::Configured && open_ != was) set_open(open_);
  } else if (param == "address") {
    long long a = parse_int(name() + ".address", value);
    if (a < 1 || a > 127) throw UsageError(name() + ".address: 1..127, not " + value);
    new_address_ = static_cast<u8>(a);
  } else if (param == "write") {
    std::vector<u8> bytes;
    for (size_t i = 0; i < value.size(); ++i) {
      char c = value[i];
      if (c == '\\' && i + 1 < value.size()) {
        const char n = value[++i];
        c = n == 'r' ? '\r' : n == 'n' ? '\n' : n == 't' ? '\t' : n;
      }
      bytes.push_back(static_cast<u8>(c));
    }
    cdc_write(bytes);
  } else if (param == "suspended") {
    bool s = parse_bool(name() + ".suspended", value);
    if (ctx_) suspend(s);
    else suspended_ = s;
  } else {
    Device::set_param(param, value);
  }
}

void Host::attach(DeviceContext& ctx) {
  ctx_ = &ctx;
  if (!port_) throw SimError("usb host: no USB port wired");
  pipe_ = std::make_unique<ControlPipe>(ctx.sched, *port_,
                                        [this](const std::string& c, const std::string& m) { violation(c, m); });
  port_->on_connect_change([this](bool c) { connect_changed(c); });
  port_->set_vbus(plugged_);
}

void Host::emit_state(const char* state) {
  ctx_->events.emit(Event(ctx_->sched.now(), "usb").add("state", state));
}

void Host::violation(const std::string& check, const std::string& message) {
  ctx_->events.emit(Event(ctx_->sched.now(), "usb-violation").add("check", check).add("message", message));
}

void Host::fail(const std::string& why) {
  state_ = State::Failed;
  ctx_->events.emit(Event(ctx_->sched.now(), "usb").add("state", "failed").add("reason", why));
}

// ------------------------------------------------------------ connection

void Host::plug(bool plugged) {
  if (plugged == plugged_) return;
  plugged_ = plugged;
  port_->set_vbus(plugged);
  if (!plugged) {
    const bool was = state_ != State::Detached;
    ++generation_;
    pipe_->abort();
    frames_ = false;
    if (frame_event_) ctx_->sched.cancel(frame_event_);
    if (wait_event_) ctx_->sched.cancel(wait_event_);
    frame_event_ = wait_event_ = 0;
    state_ = State::Detached;
    address_ = 0;
    cdc_polling_ = false;
    if (was) emit_state("detached");
  } else if (port_->connected()) {
    connect_changed(true);
  }
}

void Host::suspend(bool s) {
  if (s == suspended_) return;
  suspended_ = s;
  if (!frames_) return;
  if (s) {
    emit_state("suspended");
  } else {
    port_->resume_signal();
    emit_state("resumed");
  }
}

void Host::connect_changed(bool connected) {
  if (!plugged_) return;
  if (!connected) {
    if (state_ == State::Detached) return;
    ++generation_;
    pipe_->abort();
    frames_ = false;
    if (wait_event_) ctx_->sched.cancel(wait_event_);
    wait_event_ = 0;
    state_ = State::Detached;
    address_ = 0;
    cdc_polling_ = false;
    emit_state("detached");
    return;
  }
  if (state_ != State::Detached) return;
  state_ = State::Debounce;
  const u64 gen = ++generation_;
  wait_event_ = ctx_->sched.after(kDebounce, [this, gen] {
    wait_event_ = 0;
    if (gen != generation_ || !port_->connected()) return;
    attach_time_ = ctx_->sched.now();
    emit_state("attached");
    state_ = State::Enumerating;
    enumerate();
  });
}

void Host::start_frames() {
  if (frames_) return;
  frames_ = true;
  frame_event_ = ctx_->sched.after(kFrame, [this] { frame(); });
}

void Host::frame() {
  frame_event_ = 0;
  if (!frames_) return;
  frame_event_ = ctx_->sched.after(kFrame, [this] { frame(); });
  poll_pty();
  if (suspended_) return;
  frame_no_ = static_cast<u16>((frame_no_ + 1) & 0x7FF);
  port_->sof(frame_no_);
  if (cdc_polling_ && pipe_->idle()) {
    poll_cdc();
    send_cdc();
  }
}

void Host::port_reset(std::function<void()> then) {
  const u64 gen = generation_;
  frames_ = false;
  if (frame_event_) ctx_->sched.cancel(frame_event_);
  frame_event_ = 0;
  port_->bus_reset(true);
  emit_state("reset");
  wait_event_ = ctx_->sched.after(kResetTime, [this, gen, then] {
    if (gen != generation_) return;
    port_->bus_reset(false);
    address_ = 0;
    pipe_->set_max_packet(64);  // the first GET_DESCRIPTOR allows a 64-byte packet
    start_frames();
    wait_event_ = ctx_->sched.after(kResetRecovery, [this, gen, then] {
      wait_event_ = 0;
      if (gen == generation_) then();
    });
  });
}

void Host::request(const char* name, const Setup& s, std::vector<u8> out,
                   std::function<void(const ControlResult&)> then, bool required) {
  const u64 gen = generation_;
  std::string req = name;
  pipe_->submit(address_, s, std::move(out), [this, gen, req, s, then, required](const ControlResult& r) {
    if (gen != generation_) return;
    ctx_->events.emit(Event(ctx_->sched.now(), "usb-control")
                          .add("request", req)
                          .add("setup", as_ints(s.bytes()))
                          .add("result", r.status_name())
                          .add("stage", r.stage)
                          .add("length", static_cast<u64>(r.data.size())));
    if (required && r.status != ControlResult::Status::Ok) return fail(req + ": " + r.status_name() + " in the " + r.stage + " stage");
    then(r);
  });
}

// The terminal program opens (DTR|RTS, reads start) or closes the port.
void Host::set_open(bool open) {
  if (!open) cdc_polling_ = false;
  request("SET_CONTROL_LINE_STATE", Setup{0x21, 0x22, static_cast<u16>(open ? 3 : 0), 0, 0}, {},
          [this, open](const ControlResult&) {
            if (!open) return;
            urb_.clear();
            cdc_polling_ = cdc_in_ep_ != 0;
          });
}

void Host::control(const Setup& setup, std::vector<u8> out, ControlPipe::Done done) {
  request("request", setup, std::move(out), std::move(done), false);
}

// ------------------------------------------------------------ enumeration

void Host::enumerate() {
  port_reset([this] {
    request("GET_DESCRIPTOR", Setup{0x80, 6, 0x0100, 0, 64}, {}, [this](const ControlResult& r) {
      if (!check_device(r.data, false)) return fail("device descriptor");
      mps0_ = r.data[7];
      port_reset([this] {
        pipe_->set_max_packet(mps0_);
        request("SET_ADDRESS", Setup{0x00, 5, new_address_, 0, 0}, {}, [this](const ControlResult&) {
          const u64 gen = generation_;
          wait_event_ = ctx_->sched.after(kSetAddressRecovery, [this, gen] {
            wait_event_ = 0;
            if (gen != generation_) return;
            address_ = new_address_;
            emit_state("addressed");
            request("GET_DESCRIPTOR", Setup{0x80, 6, 0x0100, 0, 18}, {}, [this](const ControlResult& r) {
              if (!check_device(r.data, true)) return fail("device descriptor");
              // A USB 2.0 device (bcdUSB >= 2.00) is asked for its device
              // qualifier, three times, as Linux's hub driver does; a
              // full-speed-only device must answer with a request error.
              const bool usb2 = r.data.size() >= 4 && le16(r.data, 2) >= 0x0200;
              read_qualifier(usb2 ? 3 : 0, [this] { read_config(); });
            });
          });
        });
      });
    });
  });
}

void Host::read_qualifier(int left, std::function<void()> then) {
  if (left == 0) return then();
  request("GET_DESCRIPTOR", Setup{0x80, 6, 0x0600, 0, 10}, {},
          [this, left, then](const ControlResult& r) {
            if (r.status == ControlResult::Status::Ok)
              violation("qualifier", "a full-speed device answered GET_DESCRIPTOR(device qualifier) with " +
                                         std::to_string(r.data.size()) + " bytes instead of a STALL");
            read_qualifier(left - 1, then);
          },
          false);
}

void Host::read_config() {
  request("GET_DESCRIPTOR", Setup{0x80, 6, 0x0200, 0, 9}, {}, [this](const ControlResult& r) {
    if (r.data.size() < 9) {
      violation("config", "configuration descriptor reply of " + std::to_string(r.data.size()) +
                              " bytes for wLength 9");
      return fail("configuration descriptor");
    }
    const u16 total = le16(r.data, 2);
    request("GET_DESCRIPTOR", Setup{0x80, 6, 0x0200, 0, total}, {}, [this, total](const ControlResult& r) {
      if (r.data.size() != total)
        violation("config", "configuration reply of " + std::to_string(r.data.size()) +
                                " bytes, wTotalLength " + std::to_string(total));
      if (!check_config(r.data)) return fail("configuration descriptor");
      request("GET_DESCRIPTOR", Setup{0x80, 6, 0x0300, 0, 255}, {}, [this](const ControlResult& r) {
        check_string(r.data, 0);
        if (r.data.size() >= 4) lang_ = le16(r.data, 2);
        // Product, manufacturer, serial number, as the hub driver reads them.
        strings_.clear();
        for (u8 i : {i_product_, i_manufacturer_, i_serial_})
          if (i) strings_.push_back(i);
        read_strings(0);
      });
    });
  });
}

void Host::read_strings(size_t k) {
  if (k == strings_.size()) return configure();
  const u8 index = strings_[k];
  request("GET_DESCRIPTOR", Setup{0x80, 6, static_cast<u16>(0x0300 | index), lang_, 255}, {},
          [this, k, index](const ControlResult& r) {
            check_string(r.data, index);
            read_strings(k + 1);
          });
}

void Host::configure() {
  request("SET_CONFIGURATION", Setup{0x00, 9, config_desc_[5], 0, 0}, {}, [this](const ControlResult&) {
    state_ = State::Configured;
    const Time t = ctx_->sched.now() - attach_time_;
    ctx_->events.emit(Event(ctx_->sched.now(), "usb")
                          .add("state", "configured")
                          .add("enumeration_ms", static_cast<double>(t) / 1e9));
    // The cdc_acm probe, then the terminal program's open.
    const std::vector<u8> coding = {0x80, 0x25, 0, 0, 0, 0, 8};
    // Linux 6.1's probe sends SET_LINE_CODING and no SET_CONTROL_LINE_STATE.
    request("SET_LINE_CODING", Setup{0x21, 0x20, 0, 0, 7}, coding, [this](const ControlResult&) {
      cdc_toggle_ = cdc_out_toggle_ = false;  // bulk endpoints start at DATA0 after SET_CONFIGURATION
      if (open_) set_open(true);
    });
  });
}

// ------------------------------------------------------------ checks

bool Host::check_device(const std::vector<u8>& d, bool full) {
  bool ok = true;
  auto bad = [&](const std::string& m) {
    violation("device", m);
    ok = false;
  };
  if (d.size() < 8) {
    bad("device descriptor reply of " + std::to_string(d.size()) + " bytes (at least 8 needed)");
    return false;
  }
  if (d[0] != 18) bad("device descriptor bLength " + std::to_string(d[0]) + ", not 18");
  if (d[1] != 1) bad("device descriptor bDescriptorType " + std::to_string(d[1]));
  const unsigned mps = d[7];
  if (mps != 8 && mps != 16 && mps != 32 && mps != 64) bad("bMaxPacketSize0 " + std::to_string(mps));
  if (!full) {
    if (d.size() != 18 && d.size() != 64) bad("device descriptor reply of " + std::to_string(d.size()) + " bytes");
    return ok;
  }
  if (d.size() != 18) {
    bad("device descriptor reply of " + std::to_string(d.size()) + " bytes for wLength 18");
    return false;
  }
  if (le16(d, 2) < 0x0110) bad("bcdUSB below 1.10");
  if (d[17] < 1) bad("bNumConfigurations 0");
  if (d[4] != 0x02 && d[4] != 0x00 && d[4] != 0xEF) bad("bDeviceClass " + std::to_string(d[4]) + " for a CDC device");
  i_manufacturer_ = d[14];
  i_product_ = d[15];
  i_serial_ = d[16];
  device_desc_ = d;
  return ok;
}

bool Host::check_config(const std::vector<u8>& d) {
  bool ok = true;
  auto bad = [&](const std::string& m) {
    violation("config", m);
    ok = false;
  };
  if (d.size() < 9 || d[0] != 9 || d[1] != 2) {
    bad("not a configuration descriptor");
    return false;
  }
  if (le16(d, 2) != d.size()) bad("wTotalLength " + std::to_string(le16(d, 2)) + ", descriptors total " + std::to_string(d.size()));
  struct Iface {
    unsigned number, cls, sub, endpoints, seen = 0;
    bool header = false, unions = false, acm = false;
    std::vector<u8> eps;
  };
  std::vector<Iface> ifs;
  std::set<u8> addresses;
  size_t at = 9;
  while (at < d.size()) {
    const unsigned len = d[at], type = at + 1 < d.size() ? d[at + 1] : 0;
    if (len < 2 || at + len > d.size()) {
      bad("descriptor at offset " + std::to_string(at) + " with bLength " + std::to_string(len) + " runs past the total");
      return false;
    }
    if (type == 4) {
      if (len != 9) bad("interface descriptor bLength " + std::to_string(len));
      else ifs.push_back(Iface{d[at + 2], d[at + 5], d[at + 6], d[at + 4], 0, false, false, false, {}});
    } else if (type == 5) {
      if (len != 7) {
        bad("endpoint descriptor bLength " + std::to_string(len));
      } else if (ifs.empty()) {
        bad("endpoint descriptor before any interface");
      } else {
        const u8 addr = d[at + 2];
        const unsigned attr = d[at + 3] & 3, mps = le16(d, at + 4) & 0x7FF;
        if ((addr & 0x0F) == 0 || (addr & 0x70)) bad("endpoint address " + std::to_string(addr));
        if (!addresses.insert(addr).second) bad("endpoint address " + std::to_string(addr) + " used twice");
        if (attr == 2 && mps != 8 && mps != 16 && mps != 32 && mps != 64)
          bad("full-speed bulk endpoint with wMaxPacketSize " + std::to_string(mps));
        if (attr == 3 && (mps == 0 || mps > 64)) bad("full-speed interrupt endpoint with wMaxPacketSize " + std::to_string(mps));
        if (attr == 3 && d[at + 6] == 0) bad("interrupt endpoint with bInterval 0");
        ifs.back().seen++;
        ifs.back().eps.push_back(addr);
        if (ifs.back().cls == 0x0A && attr == 2 && (addr & 0x80)) {
          cdc_in_ep_ = addr & 0x0F;
          cdc_in_mps_ = static_cast<u16>(mps);
        }
        if (ifs.back().cls == 0x02 && attr == 3) cdc_notify_ep_ = addr & 0x0F;
        if (ifs.back().cls == 0x0A && attr == 2 && !(addr & 0x80)) {
          cdc_out_ep_ = addr & 0x0F;
          cdc_out_mps_ = static_cast<u16>(mps);
        }
      }
    } else if (type == 0x24 && !ifs.empty()) {
      const unsigned subtype = len >= 3 ? d[at + 2] : 0xFF;
      if (subtype == 0x00) {
        ifs.back().header = true;
        if (len != 5) bad("CDC header functional descriptor bLength " + std::to_string(len));
      } else if (subtype == 0x06) {
        ifs.back().unions = true;
        if (len < 5) bad("CDC union functional descriptor bLength " + std::to_string(len));
      } else if (subtype == 0x02) {
        ifs.back().acm = true;
        if (len != 4) bad("CDC ACM functional descriptor bLength " + std::to_string(len));
      } else if (subtype == 0x01 && len != 5) {
        bad("CDC call management functional descriptor bLength " + std::to_string(len));
      }
    }
    at += len;
  }
  std::set<unsigned> numbers;
  for (const Iface& i : ifs) {
    numbers.insert(i.number);
    if (i.seen != i.endpoints)
      bad("interface " + std::to_string(i.number) + " has bNumEndpoints " + std::to_string(i.endpoints) + " but " +
          std::to_string(i.seen) + " endpoint descriptors");
    if (i.cls == 0x02 && i.sub == 0x02 && (!i.header || !i.unions || !i.acm))
      bad("CDC ACM interface " + std::to_string(i.number) + " without header, ACM and union functional descriptors");
  }
  if (numbers.size() != d[4])
    bad("bNumInterfaces " + std::to_string(d[4]) + ", " + std::to_string(numbers.size()) + " interfaces described");
  bool data_if = false;
  for (const Iface& i : ifs)
    if (i.cls == 0x0A) {
      unsigned ins = 0, outs = 0;
      for (u8 a : i.eps) (a & 0x80 ? ins : outs)++;
      data_if = ins == 1 && outs == 1;
    }
  if (!data_if) bad("no CDC data interface with one bulk IN and one bulk OUT endpoint");
  config_desc_ = d;
  return ok;
}

void Host::check_string(const std::vector<u8>& d, unsigned index) {
  const std::string which = "string " + std::to_string(index);
  if (d.size() < 2) return violation("string", which + ": reply of " + std::to_string(d.size()) + " bytes");
  if (d[1] != 3) violation("string", which + ": bDescriptorType " + std::to_string(d[1]));
  if (d[0] != d.size()) violation("string", which + ": bLength " + std::to_string(d[0]) + ", reply " + std::to_string(d.size()) + " bytes");
  if (d[0] % 2) violation("string", which + ": odd bLength " + std::to_string(d[0]));
  if (index == 0 && d.size() < 4) violation("string", "string 0 lists no language");
}

// ------------------------------------------------------------ CDC data

void Host::cdc_write(const std::vector<u8>& bytes) {
  out_pending_.insert(out_pending_.end(), bytes.begin(), bytes.end());
}

void Host::send_cdc() {
  if (out_pending_.empty() || !cdc_out_ep_) return;
  const size_t n = std::min<size_t>(cdc_out_mps_, out_pending_.size() - out_sent_);
  std::vector<u8> pkt(out_pending_.begin() + out_sent_, out_pending_.begin() + out_sent_ + n);
  Reply r = port_->transaction(Pid::Out, address_, cdc_out_ep_, cdc_out_toggle_, pkt);
  if (r.hs == Handshake::Stall) violation("bulk-out", "the device stalled bulk OUT");
  if (r.hs != Handshake::Ack) return;  // NAK: again next frame
  cdc_out_toggle_ = !cdc_out_toggle_;
  out_sent_ += n;
  // A write ends on a short packet (a ZLP after a full one).
  if (n < cdc_out_mps_) {
    ctx_->events.emit(Event(ctx_->sched.now(), "usb-cdc-tx")
                          .add("bytes", as_ints(std::vector<u8>(out_pending_.begin(), out_pending_.begin() + out_sent_))));
    out_pending_.erase(out_pending_.begin(), out_pending_.begin() + out_sent_);
    out_sent_ = 0;
  }
}

void Host::poll_cdc() {
  Reply r = port_->transaction(Pid::In, address_, cdc_in_ep_, false, {});
  if (r.hs != Handshake::Ack) return;
  if (r.data1 != cdc_toggle_) {
    violation("toggle", std::string("bulk IN packet with DATA") + (r.data1 ? "1" : "0") + ", expected DATA" +
                            (cdc_toggle_ ? "1" : "0"));
    return;  // a repeat: dropped
  }
  cdc_toggle_ = !cdc_toggle_;
  if (r.data.size() > cdc_in_mps_) violation("babble", "bulk IN packet of " + std::to_string(r.data.size()) + " bytes");
  urb_.insert(urb_.end(), r.data.begin(), r.data.end());
  // cdc-acm reads 2 x wMaxPacketSize: it ends on a short packet or when full.
  if (r.data.size() < cdc_in_mps_ || urb_.size() >= 2u * cdc_in_mps_) {
    if (!urb_.empty()) {
      std::string text(urb_.begin(), urb_.end());
      ctx_->events.emit(Event(ctx_->sched.now(), "usb-cdc-rx").add("bytes", as_ints(urb_)).add("text", text));
      cdc_rx_.insert(cdc_rx_.end(), urb_.begin(), urb_.end());
      if (cdc_sink_) cdc_sink_(urb_);
      if (pty_master_ >= 0 && ::write(pty_master_, urb_.data(), urb_.size()) < 0) {
        // a full pty buffer drops the data, as a terminal nobody reads would
      }
    }
    urb_.clear();
  }
}

}  // namespace vb::usb
