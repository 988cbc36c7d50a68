// The board's USB device exported over the usbredir protocol, so that a
// virtual machine's USB controller (QEMU's usb-redir device, the
// "usb-guest") drives it. libusbredirparser speaks the protocol; this class
// is the "usb-host": the host controller on the device end of the cable
// (DevicePort), turning usbredir's transfers into transactions.
//
// The device is ours to enumerate first, as the operating system of a real
// usbredir host would have done: once the peer has said hello, VBUS is on
// and the device has been connected for 100 ms, a port reset (10 ms, 10 ms
// recovery), GET_DESCRIPTOR(device, 8) at address 0, SET_ADDRESS(3),
// GET_DESCRIPTOR(device, 18) and each configuration; then interface_info,
// ep_info (unconfigured: endpoint 0 only) and device_connect (full speed,
// with the device's class, IDs and bcdDevice). The guest's own enumeration
// follows on that address; its SET_ADDRESS stays inside the guest.
//
// The guest's requests:
//   control_packet        a control transfer on endpoint 0 (ControlPipe:
//                         NAKs retried, 5 s time-out). A successful
//                         CLEAR_FEATURE(ENDPOINT_HALT) sets that endpoint's
//                         toggle back to DATA0.
//   set/get_configuration SET/GET_CONFIGURATION on the device; after a
//                         successful set, every toggle is DATA0 and
//                         interface_info and ep_info describe the new
//                         configuration before configuration_status goes.
//   set/get_alt_setting   SET/GET_INTERFACE, likewise for that interface.
//   bulk_packet           a transfer on a bulk endpoint: OUT in packets of
//                         wMaxPacketSize (a zero-length transfer is one
//                         zero-length packet), IN until a short packet or
//                         the requested length; DATA0/DATA1 kept per
//                         endpoint; a NAK is tried again in the next frame;
//                         STALL ends it as stall, more than a packet's
//                         worth as babble, three transactions without an
//                         answer as ioerror.
//   interrupt_packet      the same, for interrupt OUT endpoints.
//   start/stop_interrupt_receiving
//                         interrupt IN polled every bInterval frames; each
//                         packet goes to the guest as an interrupt_packet.
//   cancel_data_packet    a queued bulk or interrupt transfer ends as
//                         cancelled; a control transfer already on the
//                         bus completes and is reported as it ended.
//   reset                 a port reset (10 ms, 10 ms recovery), then
//                         SET_ADDRESS to our address again; transfers that
//                         arrive meanwhile wait for it. Pending transfers
//                         end as cancelled.
// Iso streams, bulk streams and bulk receiving are not offered.
//
// A SOF goes to the device every 1 ms of board time while the port is
// enabled. The device disconnecting (its pull-up gone, or plug(false))
// ends pending transfers as cancelled and sends device_disconnect; a new
// connection waits for the guest's device_disconnect_ack where both sides
// have that capability.
//
// Events: {"type":"usbredir","state":"peer|attached|connected|reset|
// disconnected|closed|failed|rejected",...} ("connected" carries
// "enumeration_ms" from the attach being seen, "peer" the peer's
// "version", "failed" a "reason"), and one per control transfer the guest
// asked for: {"type":"usbredir-control","setup":[8 bytes],"result":
// "ok|stall|timeout|error|cancelled|inval","length":N,"forwarded":B}
// (forwarded false: answered here, as SET_ADDRESS). The device's protocol
// slips seen on endpoint 0 come as usb-violation events, as from the
// built-in host.
#pragma once
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/events.h"
#include "sim/core/scheduler.h"
#include "sim/usb/control.h"
#include "sim/usb/port.h"

#include <usbredirparser.h>

namespace vb::usb {

class RedirBridge {
 public:
  RedirBridge(Scheduler& sched, EventBus& events, DevicePort& port);
  ~RedirBridge();
  RedirBridge(const RedirBridge&) = delete;
  RedirBridge& operator=(const RedirBridge&) = delete;

  // Takes over a connected stream socket to the usb-guest (made
  // non-blocking; closed by the bridge) and queues the hello.
  void open(int fd);
  // Ends the connection: the cable leaves the guest (VBUS off).
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Reads what the guest sent and acts on it; false (and closed) once the
  // guest has gone or the connection failed.
  bool on_readable();
  // Writes what is queued; false (and closed) on a write error.
  bool flush();
  bool wants_write() const;

  // The board's end of the cable: plugged in (VBUS on while a guest is
  // there) or pulled out.
  void plug(bool plugged);
  bool plugged() const { return plugged_; }
  // The device has been reported to the guest (device_connect sent).
  bool device_reported() const { return phase_ == Phase::Reported || phase_ == Phase::Resetting; }
  static constexpr u8 kAddress = 3;

 private:
  enum class Phase { Idle, Debounce, Enumerating, Reported, Resetting, Failed };
  struct Transfer {
    u64 id = 0;
    u8 ep = 0;
    bool interrupt = false;
    u32 want = 0;          // IN: bytes asked for
    std::vector<u8> data;  // OUT: to send; IN: received so far
    size_t pos = 0;        // OUT: bytes sent
    unsigned errors = 0;
    u32 stream_id = 0;
  };
  struct Endpoint {
    u8 type = 255;  // usb_redir_type_*
    u8 interval = 0;
    u8 iface = 0;
    u16 mps = 0;
    bool toggle = false;
    std::deque<Transfer> queue;
    Scheduler::Id event = 0;
    bool receiving = false;  // interrupt IN polled for the guest
    Scheduler::Id poll_event = 0;
  };
  static int io_read(void* priv, u8* data, int count);
  static int io_write(void* priv, u8* data, int count);
  static void cb_log(void* priv, int level, const char* msg);
  static void cb_hello(void* priv, struct usb_redir_hello_header* h);
  static void cb_reset(void* priv);
  static void cb_set_configuration(void* priv, u64 id, struct usb_redir_set_configuration_header* h);
  static void cb_get_configuration(void* priv, u64 id);
  static void cb_set_alt_setting(void* priv, u64 id, struct usb_redir_set_alt_setting_header* h);
  static void cb_get_alt_setting(void* priv, u64 id, struct usb_redir_get_alt_setting_header* h);
  static void cb_start_iso_stream(void* priv, u64 id, struct usb_redir_start_iso_stream_header* h);
  static void cb_stop_iso_stream(void* priv, u64 id, struct usb_redir_stop_iso_stream_header* h);
  static void cb_start_interrupt_receiving(void* priv, u64 id, struct usb_redir_start_interrupt_receiving_header* h);
  static void cb_stop_interrupt_receiving(void* priv, u64 id, struct usb_redir_stop_interrupt_receiving_header* h);
  static void cb_alloc_bulk_streams(void* priv, u64 id, struct usb_redir_alloc_bulk_streams_header* h);
  static void cb_free_bulk_streams(void* priv, u64 id, struct usb_redir_free_bulk_streams_header* h);
  static void cb_start_bulk_receiving(void* priv, u64 id, struct usb_redir_start_bulk_receiving_header* h);
  static void cb_stop_bulk_receiving(void* priv, u64 id, struct usb_redir_stop_bulk_receiving_header* h);
  static void cb_cancel_data_packet(void* priv, u64 id);
  static void cb_filter_reject(void* priv);
  static void cb_filter_filter(void* priv, struct usbredirfilter_rule* rules, int count);
  static void cb_device_disconnect_ack(void* priv);
  static void cb_control_packet(void* priv, u64 id, struct usb_redir_control_packet_header* h, u8* data, int len);
  static void cb_bulk_packet(void* priv, u64 id, struct usb_redir_bulk_packet_header* h, u8* data, int len);
  static void cb_iso_packet(void* priv, u64 id, struct usb_redir_iso_packet_header* h, u8* data, int len);
  static void cb_interrupt_packet(void* priv, u64 id, struct usb_redir_interrupt_packet_header* h, u8* data, int len);

  // Connection and enumeration.
  void update_vbus();
  void connect_changed(bool connected);
  void start_attach();
  void port_reset(std::function<void()> then);
  void enumerate();
  void read_configs(unsigned index);
  void report();
  void fail(const std::string& why);
  void device_gone();
  void send_infos();
  void emit_state(const char* state);
  void start_frames();
  void stop_frames();
  void frame();

  // Guest requests.
  void guest_reset();
  void finish_reset();
  void control(u64 id, const struct usb_redir_control_packet_header& h, std::vector<u8> data);
  void data_packet(Transfer t);
  void set_configuration(u64 id, u8 config);
  void get_configuration(u64 id);
  void set_alt_setting(u64 id, u8 iface, u8 alt);
  void get_alt_setting(u64 id, u8 iface);
  // A control transfer for the guest's request `id`; `fail` answers it
  // with a status of its own when it is dropped (reset, disconnect).
  void submit(u64 id, const Setup& s, std::vector<u8> out, std::function<void(const ControlResult&)> done,
              std::function<void(int status)> fail);
  void control_event(const Setup& s, int status, size_t length, bool forwarded);
  void request(u8 address, const Setup& s, std::function<void(const ControlResult&)> then);
  void cancel_all();

  // Endpoints.
  void describe(u8 config);
  void reset_toggles(int iface);  // -1: all
  void kick(unsigned idx);
  void step(unsigned idx);
  void complete(unsigned idx, int status);
  void reply(Transfer& t, int status);
  void poll_interrupt(unsigned idx);
  void stop_receiving(unsigned idx);

  Scheduler& sched_;
  EventBus& events_;
  DevicePort& port_;
  std::unique_ptr<ControlPipe> pipe_;
  struct usbredirparser* parser_ = nullptr;
  int fd_ = -1;
  bool io_failed_ = false;
  bool hello_ = false;
  bool plugged_ = true;
  bool wait_ack_ = false;  // device_disconnect sent, the guest's ack not yet seen
  Phase phase_ = Phase::Idle;
  u64 generation_ = 0;  // invalidates callbacks of an earlier connection or reset
  Scheduler::Id wait_event_ = 0;
  Scheduler::Id frame_event_ = 0;
  u16 frame_no_ = 0;
  Time attach_time_ = 0;
  u64 interrupt_id_ = 0;

  std::vector<u8> device_desc_;
  std::vector<std::vector<u8>> configs_;
  u8 config_ = 0;
  std::map<u8, u8> alt_;  // interface -> alternate setting
  std::array<Endpoint, 32> eps_;
  struct usb_redir_interface_info_header interfaces_ = {};
  u8 mps0_ = 8;
  std::map<u64, std::function<void(int)>> pending_control_;  // id -> its answer when dropped
  std::deque<std::function<void()>> held_;                  // control transfers waiting for a reset to end
};

}  // namespace vb::usb
