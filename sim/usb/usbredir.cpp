#include "sim/usb/usbredir.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <usbredirfilter.h>

#include "sim/core/event_types.h"

namespace vb::usb {

namespace {

const RegisterEvent kRedir{{"usbredir", "the usbredir bridge (run --usbredir)", "a change of the VM link or of the device there",
                            {{"state", FieldKind::String, "the new state",
                              {"peer", "attached", "connected", "reset", "disconnected", "closed", "failed", "rejected",
                               "log"}},
                             {"version", FieldKind::String, "the VM side's usbredir version (peer)"},
                             {"enumeration_ms", FieldKind::Number, "from the attach to device_connect (connected)"},
                             {"reason", FieldKind::String, "why our enumeration failed (failed)"},
                             {"message", FieldKind::String, "a warning of the protocol library (log)"}}}};
const RegisterEvent kRedirControl{{"usbredir-control", "the usbredir bridge (run --usbredir)",
                                   "a control transfer the VM asked for, done",
                                   {{"setup", FieldKind::IntList, "the eight SETUP bytes"},
                                    {"result", FieldKind::String, "how it ended",
                                     {"ok", "stall", "timeout", "error", "cancelled", "inval"}},
                                    {"length", FieldKind::Int, "bytes of the data stage"},
                                    {"forwarded", FieldKind::Bool, "false: answered by the bridge (SET_ADDRESS)"}}}};

constexpr Time kDebounce = ms(100);  // connection stable for 100 ms
constexpr Time kResetTime = ms(10);
constexpr Time kResetRecovery = ms(10);
constexpr Time kSetAddressRecovery = ms(2);
constexpr Time kFrame = ms(1);
constexpr Time kSlot = ControlPipe::kSlot;  // between transactions of a transfer
constexpr u32 kMaxBulk = 1u << 20;          // longest bulk transfer taken from the guest
constexpr const char* kVersion = "vboard usbredir";

RedirBridge* self(void* priv) { return static_cast<RedirBridge*>(priv); }

unsigned ep_index(u8 ep) { return ((ep & 0x80) >> 3) | (ep & 0x0F); }
u8 ep_address(unsigned idx) { return static_cast<u8>(((idx & 0x10) << 3) | (idx & 0x0F)); }

u16 le16(const std::vector<u8>& d, size_t at) { return static_cast<u16>(d[at] | (d[at + 1] << 8)); }

int redir_status(ControlResult::Status s) {
  switch (s) {
    case ControlResult::Status::Ok: return usb_redir_success;
    case ControlResult::Status::Stall: return usb_redir_stall;
    case ControlResult::Status::Timeout: return usb_redir_timeout;
    case ControlResult::Status::Error: return usb_redir_ioerror;
  }
  return usb_redir_ioerror;
}

const char* status_text(int status) {
  switch (status) {
    case usb_redir_success: return "ok";
    case usb_redir_cancelled: return "cancelled";
    case usb_redir_inval: return "inval";
    case usb_redir_stall: return "stall";
    case usb_redir_timeout: return "timeout";
    case usb_redir_babble: return "babble";
    default: return "error";
  }
}

std::vector<int> setup_ints(const Setup& s) {
  std::vector<u8> b = s.bytes();
  return std::vector<int>(b.begin(), b.end());
}

}  // namespace

RedirBridge::RedirBridge(Scheduler& sched, EventBus& events, DevicePort& port)
    : sched_(sched), events_(events), port_(port) {
  pipe_ = std::make_unique<ControlPipe>(sched_, port_, [this](const std::string& check, const std::string& message) {
    events_.emit(Event(sched_.now(), "usb-violation").add("check", check).add("message", message));
  });
  port_.on_connect_change([this](bool c) { connect_changed(c); });
  port_.set_vbus(false);
}

RedirBridge::~RedirBridge() {
  ++generation_;
  pipe_->abort();
  for (Endpoint& e : eps_) {
    if (e.event) sched_.cancel(e.event);
    if (e.poll_event) sched_.cancel(e.poll_event);
  }
  if (wait_event_) sched_.cancel(wait_event_);
  if (frame_event_) sched_.cancel(frame_event_);
  if (parser_) usbredirparser_destroy(parser_);
  if (fd_ >= 0) ::close(fd_);
  port_.on_connect_change(nullptr);
}

// ------------------------------------------------------------ connection

void RedirBridge::open(int fd) {
  if (fd_ >= 0) close();
  fd_ = fd;
  io_failed_ = false;
  hello_ = false;
  wait_ack_ = false;
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  parser_ = usbredirparser_create();
  if (!parser_) throw SimError("usbredir: cannot create the protocol parser");
  parser_->priv = this;
  parser_->log_func = cb_log;
  parser_->read_func = io_read;
  parser_->write_func = io_write;
  parser_->hello_func = cb_hello;
  parser_->reset_func = cb_reset;
  parser_->set_configuration_func = cb_set_configuration;
  parser_->get_configuration_func = cb_get_configuration;
  parser_->set_alt_setting_func = cb_set_alt_setting;
  parser_->get_alt_setting_func = cb_get_alt_setting;
  parser_->start_iso_stream_func = cb_start_iso_stream;
  parser_->stop_iso_stream_func = cb_stop_iso_stream;
  parser_->start_interrupt_receiving_func = cb_start_interrupt_receiving;
  parser_->stop_interrupt_receiving_func = cb_stop_interrupt_receiving;
  parser_->alloc_bulk_streams_func = cb_alloc_bulk_streams;
  parser_->free_bulk_streams_func = cb_free_bulk_streams;
  parser_->start_bulk_receiving_func = cb_start_bulk_receiving;
  parser_->stop_bulk_receiving_func = cb_stop_bulk_receiving;
  parser_->cancel_data_packet_func = cb_cancel_data_packet;
  parser_->filter_reject_func = cb_filter_reject;
  parser_->filter_filter_func = cb_filter_filter;
  parser_->device_disconnect_ack_func = cb_device_disconnect_ack;
  parser_->control_packet_func = cb_control_packet;
  parser_->bulk_packet_func = cb_bulk_packet;
  parser_->iso_packet_func = cb_iso_packet;
  parser_->interrupt_packet_func = cb_interrupt_packet;
  uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
  usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_filter);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_device_disconnect_ack);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
  usbredirparser_init(parser_, kVersion, caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
  flush();
}

void RedirBridge::close() {
  if (fd_ < 0) return;
  hello_ = false;
  update_vbus();  // the device leaves the guest
  usbredirparser_destroy(parser_);
  parser_ = nullptr;
  ::close(fd_);
  fd_ = -1;
  wait_ack_ = false;
  emit_state("closed");
}

bool RedirBridge::on_readable() {
  if (!parser_) return false;
  const int r = usbredirparser_do_read(parser_);
  if (r == usbredirparser_read_io_error || io_failed_) {
    close();
    return false;
  }
  return flush();
}

bool RedirBridge::flush() {
  if (!parser_) return false;
  if (usbredirparser_has_data_to_write(parser_) && usbredirparser_do_write(parser_) == usbredirparser_write_io_error &&
      io_failed_) {
    close();
    return false;
  }
  return true;
}

bool RedirBridge::wants_write() const { return parser_ && usbredirparser_has_data_to_write(parser_) > 0; }

int RedirBridge::io_read(void* priv, u8* data, int count) {
  RedirBridge* b = self(priv);
  for (;;) {
    const ssize_t n = ::read(b->fd_, data, static_cast<size_t>(count));
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    b->io_failed_ = true;  // end of file or an error
    return -1;
  }
}

int RedirBridge::io_write(void* priv, u8* data, int count) {
  RedirBridge* b = self(priv);
  for (;;) {
    const ssize_t n = ::send(b->fd_, data, static_cast<size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    b->io_failed_ = true;
    return -1;
  }
}

void RedirBridge::cb_log(void* priv, int level, const char* msg) {
  if (level > usbredirparser_warning) return;
  RedirBridge* b = self(priv);
  b->events_.emit(Event(b->sched_.now(), "usbredir").add("state", "log").add("message", msg));
}

void RedirBridge::cb_hello(void* priv, struct usb_redir_hello_header* h) {
  RedirBridge* b = self(priv);
  b->hello_ = true;
  b->events_.emit(Event(b->sched_.now(), "usbredir")
                      .add("state", "peer")
                      .add("version", std::string(h->version, strnlen(h->version, sizeof h->version))));
  b->update_vbus();
}

void RedirBridge::emit_state(const char* state) { events_.emit(Event(sched_.now(), "usbredir").add("state", state)); }

void RedirBridge::plug(bool plugged) {
  if (plugged == plugged_) return;
  plugged_ = plugged;
  update_vbus();
}

// VBUS is on while the cable is plugged and a guest is there to use it.
void RedirBridge::update_vbus() {
  const bool vbus = plugged_ && hello_;
  port_.set_vbus(vbus);
  if (!vbus) {
    device_gone();
    return;
  }
  if (phase_ == Phase::Idle && !wait_ack_ && port_.connected()) start_attach();
}

void RedirBridge::connect_changed(bool connected) {
  if (!connected) return device_gone();
  if (plugged_ && hello_ && phase_ == Phase::Idle && !wait_ack_) start_attach();
}

void RedirBridge::start_attach() {
  phase_ = Phase::Debounce;
  const u64 gen = ++generation_;
  wait_event_ = sched_.after(kDebounce, [this, gen] {
    wait_event_ = 0;
    if (gen != generation_ || !port_.connected()) return;
    attach_time_ = sched_.now();
    emit_state("attached");
    phase_ = Phase::Enumerating;
    enumerate();
  });
}

void RedirBridge::device_gone() {
  const bool reported = device_reported();
  ++generation_;
  if (wait_event_) sched_.cancel(wait_event_);
  wait_event_ = 0;
  pipe_->abort();
  cancel_all();
  stop_frames();
  phase_ = Phase::Idle;
  config_ = 0;
  alt_.clear();
  describe(0);
  if (reported && parser_) {
    usbredirparser_send_device_disconnect(parser_);
    wait_ack_ = usbredirparser_peer_has_cap(parser_, usb_redir_cap_device_disconnect_ack);
    emit_state("disconnected");
  }
}

void RedirBridge::fail(const std::string& why) {
  device_gone();
  phase_ = Phase::Failed;
  events_.emit(Event(sched_.now(), "usbredir").add("state", "failed").add("reason", why));
}

void RedirBridge::start_frames() {
  if (frame_event_) return;
  frame_event_ = sched_.after(kFrame, [this] { frame(); });
}

void RedirBridge::stop_frames() {
  if (frame_event_) sched_.cancel(frame_event_);
  frame_event_ = 0;
}

void RedirBridge::frame() {
  frame_event_ = sched_.after(kFrame, [this] { frame(); });
  frame_no_ = static_cast<u16>((frame_no_ + 1) & 0x7FF);
  port_.sof(frame_no_);
}

void RedirBridge::port_reset(std::function<void()> then) {
  const u64 gen = generation_;
  stop_frames();
  port_.bus_reset(true);
  wait_event_ = sched_.after(kResetTime, [this, gen, then] {
    wait_event_ = 0;
    if (gen != generation_) return;
    port_.bus_reset(false);
    start_frames();
    wait_event_ = sched_.after(kResetRecovery, [this, gen, then] {
      wait_event_ = 0;
      if (gen == generation_) then();
    });
  });
}

// One of our own requests during enumeration or a reset: any failure ends it.
void RedirBridge::request(u8 address, const Setup& s, std::function<void(const ControlResult&)> then) {
  const u64 gen = generation_;
  pipe_->submit(address, s, {}, [this, gen, s, then](const ControlResult& r) {
    if (gen != generation_) return;
    if (r.status != ControlResult::Status::Ok) {
      char what[64];
      std::snprintf(what, sizeof what, "request %02x %02x: %s in the %s stage", s.bmRequestType, s.bRequest,
                    r.status_name(), r.stage.c_str());
      return fail(what);
    }
    then(r);
  });
}

void RedirBridge::enumerate() {
  port_reset([this] {
    pipe_->set_max_packet(64);
    request(0, Setup{0x80, 6, 0x0100, 0, 8}, [this](const ControlResult& r) {
      if (r.data.size() < 8 || r.data[1] != 1) return fail("device descriptor");
      mps0_ = r.data[7];
      pipe_->set_max_packet(mps0_);
      request(0, Setup{0x00, 5, kAddress, 0, 0}, [this](const ControlResult&) {
        const u64 gen = generation_;
        wait_event_ = sched_.after(kSetAddressRecovery, [this, gen] {
          wait_event_ = 0;
          if (gen != generation_) return;
          request(kAddress, Setup{0x80, 6, 0x0100, 0, 18}, [this](const ControlResult& r) {
            if (r.data.size() != 18 || r.data[0] != 18 || r.data[1] != 1) return fail("device descriptor");
            device_desc_ = r.data;
            configs_.clear();
            read_configs(0);
          });
        });
      });
    });
  });
}

void RedirBridge::read_configs(unsigned index) {
  if (index == device_desc_[17]) return report();
  const u16 value = static_cast<u16>(0x0200 | index);
  request(kAddress, Setup{0x80, 6, value, 0, 9}, [this, index, value](const ControlResult& r) {
    if (r.data.size() != 9 || r.data[1] != 2) return fail("configuration descriptor");
    const u16 total = le16(r.data, 2);
    request(kAddress, Setup{0x80, 6, value, 0, total}, [this, index, total](const ControlResult& r) {
      if (r.data.size() != total) return fail("configuration descriptor");
      configs_.push_back(r.data);
      read_configs(index + 1);
    });
  });
}

void RedirBridge::report() {
  config_ = 0;
  alt_.clear();
  describe(0);
  send_infos();
  const std::vector<u8>& d = device_desc_;
  struct usb_redir_device_connect_header h = {};
  h.speed = usb_redir_speed_full;
  h.device_class = d[4];
  h.device_subclass = d[5];
  h.device_protocol = d[6];
  h.vendor_id = le16(d, 8);
  h.product_id = le16(d, 10);
  h.device_version_bcd = le16(d, 12);
  usbredirparser_send_device_connect(parser_, &h);
  phase_ = Phase::Reported;
  events_.emit(Event(sched_.now(), "usbredir")
                   .add("state", "connected")
                   .add("enumeration_ms", static_cast<double>(sched_.now() - attach_time_) / 1e9));
}

// The endpoints of configuration `config` (0: none) with each interface's
// current alternate setting; endpoint 0 always.
void RedirBridge::describe(u8 config) {
  for (Endpoint& e : eps_) {
    e.type = usb_redir_type_invalid;
    e.interval = 0;
    e.iface = 0;
    e.mps = 0;
  }
  eps_[0].type = eps_[16].type = usb_redir_type_control;
  eps_[0].mps = eps_[16].mps = mps0_;
  interfaces_ = {};
  const std::vector<u8>* desc = nullptr;
  for (const std::vector<u8>& c : configs_)
    if (config != 0 && c[5] == config) desc = &c;
  if (!desc) return;
  const std::vector<u8>& d = *desc;
  bool current = false;
  u8 ifnum = 0;
  for (size_t at = 9; at + 1 < d.size() && d[at] >= 2; at += d[at]) {
    if (at + d[at] > d.size()) break;
    if (d[at + 1] == 4 && d[at] >= 9) {
      ifnum = d[at + 2];
      current = alt_[ifnum] == d[at + 3];
      if (current && interfaces_.interface_count < 32) {
        const u32 n = interfaces_.interface_count++;
        interfaces_.interface[n] = ifnum;
        interfaces_.interface_class[n] = d[at + 5];
        interfaces_.interface_subclass[n] = d[at + 6];
        interfaces_.interface_protocol[n] = d[at + 7];
      }
    } else if (d[at + 1] == 5 && d[at] >= 7 && current) {
      Endpoint& e = eps_[ep_index(d[at + 2])];
      e.type = d[at + 3] & 3;
      e.interval = d[at + 6];
      e.iface = ifnum;
      e.mps = static_cast<u16>(le16(d, at + 4) & 0x7FF);
    }
  }
}

void RedirBridge::send_infos() {
  struct usb_redir_ep_info_header info = {};
  for (unsigned i = 0; i < 32; ++i) {
    info.type[i] = eps_[i].type;
    info.interval[i] = eps_[i].interval;
    info.interface[i] = eps_[i].iface;
    info.max_packet_size[i] = eps_[i].mps;
  }
  usbredirparser_send_ep_info(parser_, &info);
  usbredirparser_send_interface_info(parser_, &interfaces_);
}

void RedirBridge::reset_toggles(int iface) {
  for (unsigned i = 1; i < 32; ++i)
    if (i != 16 && (iface < 0 || eps_[i].iface == iface)) eps_[i].toggle = false;
}

// ------------------------------------------------------------ guest requests

void RedirBridge::cb_reset(void* priv) { self(priv)->guest_reset(); }

void RedirBridge::guest_reset() {
  if (!device_reported()) return;
  ++generation_;
  pipe_->abort();
  cancel_all();
  phase_ = Phase::Resetting;
  emit_state("reset");
  config_ = 0;
  alt_.clear();
  describe(0);
  reset_toggles(-1);
  port_reset([this] {
    pipe_->set_max_packet(mps0_);
    request(0, Setup{0x00, 5, kAddress, 0, 0}, [this](const ControlResult&) {
      const u64 gen = generation_;
      wait_event_ = sched_.after(kSetAddressRecovery, [this, gen] {
        wait_event_ = 0;
        if (gen == generation_) finish_reset();
      });
    });
  });
}

void RedirBridge::finish_reset() {
  phase_ = Phase::Reported;
  std::deque<std::function<void()>> held;
  held.swap(held_);
  for (auto& f : held) f();
  for (unsigned i = 0; i < 32; ++i) kick(i);
}

// Every transfer in progress or waiting ends as cancelled.
void RedirBridge::cancel_all() {
  std::map<u64, std::function<void(int)>> pending;
  pending.swap(pending_control_);
  held_.clear();
  for (auto& [id, answer] : pending) answer(usb_redir_cancelled);
  for (unsigned i = 0; i < 32; ++i) {
    Endpoint& e = eps_[i];
    if (e.event) sched_.cancel(e.event);
    e.event = 0;
    while (!e.queue.empty()) complete(i, usb_redir_cancelled);
    stop_receiving(i);
  }
}

void RedirBridge::submit(u64 id, const Setup& s, std::vector<u8> out, std::function<void(const ControlResult&)> done,
                         std::function<void(int)> fail) {
  pending_control_[id] = [this, s, fail = std::move(fail)](int status) {
    control_event(s, status, 0, true);
    fail(status);
  };
  auto launch = [this, id, s, out = std::move(out), done = std::move(done)] {
    if (!pending_control_.count(id)) return;
    const u64 gen = generation_;
    pipe_->submit(kAddress, s, out, [this, gen, id, s, done](const ControlResult& r) {
      if (gen != generation_) return;
      auto it = pending_control_.find(id);
      if (it == pending_control_.end()) return;
      pending_control_.erase(it);
      const int status = redir_status(r.status);
      control_event(s, status, (s.bmRequestType & 0x80) ? r.data.size() : (status ? 0 : s.wLength), true);
      done(r);
    });
  };
  if (phase_ == Phase::Resetting) held_.push_back(std::move(launch));
  else launch();
}

void RedirBridge::control_event(const Setup& s, int status, size_t length, bool forwarded) {
  events_.emit(Event(sched_.now(), "usbredir-control")
                   .add("setup", setup_ints(s))
                   .add("result", status_text(status))
                   .add("length", static_cast<u64>(length))
                   .add("forwarded", forwarded));
}

void RedirBridge::cb_control_packet(void* priv, u64 id, struct usb_redir_control_packet_header* h, u8* data,
                                    int len) {
  RedirBridge* b = self(priv);
  std::vector<u8> out;
  if (data && len > 0) out.assign(data, data + len);
  usbredirparser_free_packet_data(b->parser_, data);
  b->control(id, *h, std::move(out));
}

void RedirBridge::control(u64 id, const struct usb_redir_control_packet_header& h, std::vector<u8> data) {
  const Setup s{h.requesttype, h.request, h.value, h.index, h.length};
  const bool in = h.requesttype & 0x80;
  auto answer = [this, id, h, in](int status, std::vector<u8> reply) {
    struct usb_redir_control_packet_header r = h;
    r.status = static_cast<u8>(status);
    r.length = in ? static_cast<u16>(reply.size()) : (status == usb_redir_success ? h.length : 0);
    if (parser_)
      usbredirparser_send_control_packet(parser_, id, &r, in && !reply.empty() ? reply.data() : nullptr,
                                         in ? static_cast<int>(reply.size()) : 0);
  };
  if (!device_reported() || (!in && data.size() != h.length)) {
    control_event(s, usb_redir_inval, 0, false);
    return answer(usb_redir_inval, {});
  }
  // The device keeps the address we gave it; the guest's is the guest's own.
  if (h.requesttype == 0x00 && h.request == 5) {
    control_event(s, usb_redir_success, 0, false);
    return answer(usb_redir_success, {});
  }
  submit(
      id, s, std::move(data),
      [this, s, answer](const ControlResult& r) {
        const int status = redir_status(r.status);
        if (status == usb_redir_success) {
          if (s.bmRequestType == 0x02 && s.bRequest == 1 && s.wValue == 0) eps_[ep_index(s.wIndex & 0x8F)].toggle = false;
          if (s.bmRequestType == 0x00 && s.bRequest == 9) {
            config_ = static_cast<u8>(s.wValue);
            alt_.clear();
            describe(config_);
            reset_toggles(-1);
            send_infos();
          }
          if (s.bmRequestType == 0x01 && s.bRequest == 11) {
            alt_[static_cast<u8>(s.wIndex)] = static_cast<u8>(s.wValue);
            describe(config_);
            reset_toggles(s.wIndex & 0xFF);
            send_infos();
          }
        }
        answer(status, status == usb_redir_success ? r.data : std::vector<u8>{});
      },
      [answer](int status) { answer(status, {}); });
}

void RedirBridge::cb_set_configuration(void* priv, u64 id, struct usb_redir_set_configuration_header* h) {
  self(priv)->set_configuration(id, h->configuration);
}

void RedirBridge::set_configuration(u64 id, u8 config) {
  auto answer = [this, id](int status) {
    struct usb_redir_configuration_status_header r = {static_cast<u8>(status), config_};
    if (parser_) usbredirparser_send_configuration_status(parser_, id, &r);
  };
  if (!device_reported()) return answer(usb_redir_inval);
  const Setup s{0x00, 9, config, 0, 0};
  submit(
      id, s, {},
      [this, config, answer](const ControlResult& r) {
        const int status = redir_status(r.status);
        if (status == usb_redir_success) {
          config_ = config;
          alt_.clear();
          for (unsigned i = 0; i < 32; ++i) stop_receiving(i);
          describe(config_);
          reset_toggles(-1);
          send_infos();
        }
        answer(status);
      },
      answer);
}

void RedirBridge::cb_get_configuration(void* priv, u64 id) { self(priv)->get_configuration(id); }

void RedirBridge::get_configuration(u64 id) {
  auto answer = [this, id](int status, u8 config) {
    struct usb_redir_configuration_status_header r = {static_cast<u8>(status), config};
    if (parser_) usbredirparser_send_configuration_status(parser_, id, &r);
  };
  if (!device_reported()) return answer(usb_redir_inval, 0);
  submit(
      id, Setup{0x80, 8, 0, 0, 1}, {},
      [answer](const ControlResult& r) {
        int status = redir_status(r.status);
        if (status == usb_redir_success && r.data.size() != 1) status = usb_redir_ioerror;
        answer(status, status == usb_redir_success ? r.data[0] : 0);
      },
      [answer](int status) { answer(status, 0); });
}

void RedirBridge::cb_set_alt_setting(void* priv, u64 id, struct usb_redir_set_alt_setting_header* h) {
  self(priv)->set_alt_setting(id, h->interface, h->alt);
}

void RedirBridge::set_alt_setting(u64 id, u8 iface, u8 alt) {
  auto answer = [this, id, iface](int status) {
    struct usb_redir_alt_setting_status_header r = {static_cast<u8>(status), iface, alt_[iface]};
    if (parser_) usbredirparser_send_alt_setting_status(parser_, id, &r);
  };
  if (!device_reported()) return answer(usb_redir_inval);
  submit(
      id, Setup{0x01, 11, alt, iface, 0}, {},
      [this, iface, alt, answer](const ControlResult& r) {
        const int status = redir_status(r.status);
        if (status == usb_redir_success) {
          alt_[iface] = alt;
          for (unsigned i = 1; i < 32; ++i)
            if (eps_[i].iface == iface) stop_receiving(i);
          describe(config_);
          reset_toggles(iface);
          send_infos();
        }
        answer(status);
      },
      answer);
}

void RedirBridge::cb_get_alt_setting(void* priv, u64 id, struct usb_redir_get_alt_setting_header* h) {
  self(priv)->get_alt_setting(id, h->interface);
}

void RedirBridge::get_alt_setting(u64 id, u8 iface) {
  auto answer = [this, id, iface](int status, u8 alt) {
    struct usb_redir_alt_setting_status_header r = {static_cast<u8>(status), iface, alt};
    if (parser_) usbredirparser_send_alt_setting_status(parser_, id, &r);
  };
  if (!device_reported()) return answer(usb_redir_inval, 0);
  submit(
      id, Setup{0x81, 10, 0, iface, 1}, {},
      [answer](const ControlResult& r) {
        int status = redir_status(r.status);
        if (status == usb_redir_success && r.data.size() != 1) status = usb_redir_ioerror;
        answer(status, status == usb_redir_success ? r.data[0] : 0);
      },
      [answer](int status) { answer(status, 0); });
}

// Not offered: iso streams, bulk streams, buffered bulk receiving.
void RedirBridge::cb_start_iso_stream(void* priv, u64 id, struct usb_redir_start_iso_stream_header* h) {
  RedirBridge* b = self(priv);
  struct usb_redir_iso_stream_status_header r = {usb_redir_inval, h->endpoint};
  usbredirparser_send_iso_stream_status(b->parser_, id, &r);
}

void RedirBridge::cb_stop_iso_stream(void* priv, u64 id, struct usb_redir_stop_iso_stream_header* h) {
  RedirBridge* b = self(priv);
  struct usb_redir_iso_stream_status_header r = {usb_redir_inval, h->endpoint};
  usbredirparser_send_iso_stream_status(b->parser_, id, &r);
}

void RedirBridge::cb_alloc_bulk_streams(void* priv, u64 id, struct usb_redir_alloc_bulk_streams_header* h) {
  RedirBridge* b = self(priv);
  struct usb_redir_bulk_streams_status_header r = {h->endpoints, h->no_streams, usb_redir_inval};
  usbredirparser_send_bulk_streams_status(b->parser_, id, &r);
}

void RedirBridge::cb_free_bulk_streams(void* priv, u64 id, struct usb_redir_free_bulk_streams_header* h) {
  RedirBridge* b = self(priv);
  struct usb_redir_bulk_streams_status_header r = {h->endpoints, 0, usb_redir_inval};
  usbredirparser_send_bulk_streams_status(b->parser_, id, &r);
}

void RedirBridge::cb_start_bulk_receiving(void* priv, u64 id, struct usb_redir_start_bulk_receiving_header* h) {
  RedirBridge* b = self(priv);
  struct usb_redir_bulk_receiving_status_header r = {h->stream_id, h->endpoint, usb_redir_inval};
  usbredirparser_send_bulk_receiving_status(b->parser_, id, &r);
}

void RedirBridge::cb_stop_bulk_receiving(void* priv, u64 id, struct usb_redir_stop_bulk_receiving_header* h) {
  RedirBridge* b = self(priv);
  struct usb_redir_bulk_receiving_status_header r = {h->stream_id, h->endpoint, usb_redir_inval};
  usbredirparser_send_bulk_receiving_status(b->parser_, id, &r);
}

void RedirBridge::cb_iso_packet(void* priv, u64, struct usb_redir_iso_packet_header*, u8* data, int) {
  usbredirparser_free_packet_data(self(priv)->parser_, data);
}

void RedirBridge::cb_filter_reject(void* priv) { self(priv)->emit_state("rejected"); }

void RedirBridge::cb_filter_filter(void*, struct usbredirfilter_rule* rules, int) { std::free(rules); }

void RedirBridge::cb_device_disconnect_ack(void* priv) {
  RedirBridge* b = self(priv);
  if (!b->wait_ack_) return;
  b->wait_ack_ = false;
  if (b->plugged_ && b->hello_ && b->phase_ == Phase::Idle && b->port_.connected()) b->start_attach();
}

// ------------------------------------------------------------ bulk and interrupt

void RedirBridge::cb_bulk_packet(void* priv, u64 id, struct usb_redir_bulk_packet_header* h, u8* data, int len) {
  RedirBridge* b = self(priv);
  Transfer t;
  t.id = id;
  t.ep = h->endpoint;
  t.stream_id = h->stream_id;
  const u32 length = h->length | (static_cast<u32>(h->length_high) << 16);
  if (h->endpoint & 0x80) t.want = length;
  else if (data && len > 0) t.data.assign(data, data + len);
  usbredirparser_free_packet_data(b->parser_, data);
  const bool ok = b->device_reported() && b->eps_[ep_index(t.ep)].type == usb_redir_type_bulk && t.want <= kMaxBulk &&
                  ((t.ep & 0x80) || t.data.size() == length);
  if (!ok) return b->reply(t, usb_redir_inval);
  b->data_packet(std::move(t));
}

void RedirBridge::cb_interrupt_packet(void* priv, u64 id, struct usb_redir_interrupt_packet_header* h, u8* data,
                                      int len) {
  RedirBridge* b = self(priv);
  Transfer t;
  t.id = id;
  t.ep = h->endpoint;
  t.interrupt = true;
  if (data && len > 0) t.data.assign(data, data + len);
  usbredirparser_free_packet_data(b->parser_, data);
  // Interrupt IN goes through start_interrupt_receiving.
  const bool ok = b->device_reported() && !(t.ep & 0x80) && b->eps_[ep_index(t.ep)].type == usb_redir_type_interrupt &&
                  t.data.size() == h->length;
  if (!ok) return b->reply(t, usb_redir_inval);
  b->data_packet(std::move(t));
}

// Queued behind the endpoint's earlier transfers.
void RedirBridge::data_packet(Transfer t) {
  const unsigned idx = ep_index(t.ep);
  eps_[idx].queue.push_back(std::move(t));
  kick(idx);
}

void RedirBridge::kick(unsigned idx) {
  Endpoint& e = eps_[idx];
  if (phase_ != Phase::Reported || e.queue.empty() || e.event) return;
  e.event = sched_.after(kSlot, [this, idx] { step(idx); });
}

void RedirBridge::step(unsigned idx) {
  Endpoint& e = eps_[idx];
  e.event = 0;
  if (phase_ != Phase::Reported || e.queue.empty()) return;
  Transfer& t = e.queue.front();
  auto again = [&](Time dt) { e.event = sched_.after(dt, [this, idx] { step(idx); }); };
  const u8 number = idx & 0x0F;
  if (t.ep & 0x80) {
    if (t.want == 0) return complete(idx, usb_redir_success);
    const Reply r = port_.transaction(Pid::In, kAddress, number, false, {});
    switch (r.hs) {
      case Handshake::Timeout:
        if (++t.errors >= 3) return complete(idx, usb_redir_ioerror);
        return again(kSlot);
      case Handshake::Nak: return again(kFrame);
      case Handshake::Stall: return complete(idx, usb_redir_stall);
      case Handshake::Ack: break;
    }
    t.errors = 0;
    if (r.data1 != e.toggle) return again(kSlot);  // a repeat of a packet already taken: dropped
    e.toggle = !e.toggle;
    if (r.data.size() > e.mps || t.data.size() + r.data.size() > t.want) {
      const size_t room = t.want - t.data.size();
      t.data.insert(t.data.end(), r.data.begin(), r.data.begin() + static_cast<long>(std::min(room, r.data.size())));
      return complete(idx, usb_redir_babble);
    }
    t.data.insert(t.data.end(), r.data.begin(), r.data.end());
    if (r.data.size() < e.mps || t.data.size() == t.want) return complete(idx, usb_redir_success);
    return again(kSlot);
  }
  const size_t n = std::min<size_t>(e.mps, t.data.size() - t.pos);
  const std::vector<u8> packet(t.data.begin() + static_cast<long>(t.pos),
                               t.data.begin() + static_cast<long>(t.pos + n));
  const Reply r = port_.transaction(Pid::Out, kAddress, number, e.toggle, packet);
  switch (r.hs) {
    case Handshake::Timeout:
      if (++t.errors >= 3) return complete(idx, usb_redir_ioerror);
      return again(kSlot);
    case Handshake::Nak: return again(kFrame);
    case Handshake::Stall: return complete(idx, usb_redir_stall);
    case Handshake::Ack: break;
  }
  t.errors = 0;
  e.toggle = !e.toggle;
  t.pos += n;
  if (t.pos >= t.data.size()) return complete(idx, usb_redir_success);
  again(kSlot);
}

// The endpoint's first transfer ends with `status`; the next one starts.
void RedirBridge::complete(unsigned idx, int status) {
  Endpoint& e = eps_[idx];
  if (e.queue.empty()) return;
  if (e.event) sched_.cancel(e.event);
  e.event = 0;
  Transfer t = std::move(e.queue.front());
  e.queue.pop_front();
  reply(t, status);
  kick(idx);
}

void RedirBridge::reply(Transfer& t, int status) {
  const bool in = t.ep & 0x80;
  const u32 length = in ? static_cast<u32>(t.data.size()) : static_cast<u32>(t.pos);
  if (parser_) {
    u8* data = in && !t.data.empty() ? t.data.data() : nullptr;
    const int data_len = in ? static_cast<int>(t.data.size()) : 0;
    if (t.interrupt) {
      struct usb_redir_interrupt_packet_header h = {t.ep, static_cast<u8>(status), static_cast<u16>(length)};
      usbredirparser_send_interrupt_packet(parser_, t.id, &h, data, data_len);
    } else {
      struct usb_redir_bulk_packet_header h = {t.ep, static_cast<u8>(status), static_cast<u16>(length), t.stream_id,
                                               static_cast<u16>(length >> 16)};
      usbredirparser_send_bulk_packet(parser_, t.id, &h, data, data_len);
    }
  }
}

void RedirBridge::cb_cancel_data_packet(void* priv, u64 id) {
  RedirBridge* b = self(priv);
  for (unsigned i = 0; i < 32; ++i) {
    auto& q = b->eps_[i].queue;
    for (size_t k = 0; k < q.size(); ++k) {
      if (q[k].id != id) continue;
      if (k == 0) return b->complete(i, usb_redir_cancelled);  // the one on the bus: the next one starts
      Transfer t = std::move(q[k]);
      q.erase(q.begin() + static_cast<long>(k));
      return b->reply(t, usb_redir_cancelled);
    }
  }
  // A control transfer runs to its end and is answered then.
}

void RedirBridge::cb_start_interrupt_receiving(void* priv, u64 id,
                                               struct usb_redir_start_interrupt_receiving_header* h) {
  RedirBridge* b = self(priv);
  const unsigned idx = ep_index(h->endpoint);
  Endpoint& e = b->eps_[idx];
  int status = usb_redir_success;
  if (!b->device_reported() || !(h->endpoint & 0x80) || e.type != usb_redir_type_interrupt) {
    status = usb_redir_inval;
  } else if (!e.receiving) {
    e.receiving = true;
    const Time every = kFrame * std::max<unsigned>(1, e.interval);
    e.poll_event = b->sched_.after(every, [b, idx] { b->poll_interrupt(idx); });
  }
  struct usb_redir_interrupt_receiving_status_header r = {static_cast<u8>(status), h->endpoint};
  usbredirparser_send_interrupt_receiving_status(b->parser_, id, &r);
}

void RedirBridge::cb_stop_interrupt_receiving(void* priv, u64 id,
                                              struct usb_redir_stop_interrupt_receiving_header* h) {
  RedirBridge* b = self(priv);
  b->stop_receiving(ep_index(h->endpoint));
  struct usb_redir_interrupt_receiving_status_header r = {usb_redir_success, h->endpoint};
  usbredirparser_send_interrupt_receiving_status(b->parser_, id, &r);
}

void RedirBridge::stop_receiving(unsigned idx) {
  Endpoint& e = eps_[idx];
  e.receiving = false;
  if (e.poll_event) sched_.cancel(e.poll_event);
  e.poll_event = 0;
}

// Interrupt IN for the guest: one IN every bInterval frames; a packet goes
// to the guest; a STALL ends the receiving (reported as stall).
void RedirBridge::poll_interrupt(unsigned idx) {
  Endpoint& e = eps_[idx];
  e.poll_event = 0;
  if (!e.receiving) return;
  const Time every = kFrame * std::max<unsigned>(1, e.interval);
  if (phase_ == Phase::Reported) {
    const Reply r = port_.transaction(Pid::In, kAddress, idx & 0x0F, false, {});
    if (r.hs == Handshake::Stall) {
      e.receiving = false;
      struct usb_redir_interrupt_receiving_status_header s = {usb_redir_stall, ep_address(idx)};
      if (parser_) usbredirparser_send_interrupt_receiving_status(parser_, 0, &s);
      return;
    }
    if (r.hs == Handshake::Ack && r.data1 == e.toggle) {
      e.toggle = !e.toggle;
      std::vector<u8> data = r.data;
      const u8 status = data.size() > e.mps ? usb_redir_babble : usb_redir_success;
      struct usb_redir_interrupt_packet_header h = {ep_address(idx), status, static_cast<u16>(data.size())};
      if (parser_)
        usbredirparser_send_interrupt_packet(parser_, interrupt_id_++, &h, data.empty() ? nullptr : data.data(),
                                             static_cast<int>(data.size()));
    }
  }
  e.poll_event = sched_.after(every, [this, idx] { poll_interrupt(idx); });
}

}  // namespace vb::usb
