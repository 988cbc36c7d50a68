// A USB host on the other end of the board's USB cable, as Linux's hub and
// cdc-acm drivers treat a full-speed device:
//   1. a connection stable for 100 ms; port reset of 10 ms, 10 ms recovery;
//   2. GET_DESCRIPTOR(device) with wLength 64 at address 0; a second reset;
//   3. SET_ADDRESS, 2 ms recovery; GET_DESCRIPTOR(device, 18);
//      GET_DESCRIPTOR(configuration, 9), then with wTotalLength;
//   4. strings 0, product, manufacturer, serial number with wLength 255;
//   5. SET_CONFIGURATION(1); the CDC-ACM probe: SET_LINE_CODING 9600 8N1,
//      SET_CONTROL_LINE_STATE(0); with `open` (the terminal program opens
//      the port) SET_CONTROL_LINE_STATE(DTR|RTS) and the bulk IN endpoint
//      polled once per frame into 2 x wMaxPacketSize reads, each handed on
//      when it ends (a short packet or a full read).
// Frames of 1 ms with a SOF while the port is enabled and not suspended.
//
// Every descriptor and reply is checked (lengths, types, totals, interface
// and endpoint numbers, packet sizes, the CDC functional descriptors,
// toggles, short packets); each violation is an event
//   {"type":"usb-violation","check":"...","message":"..."}
// Progress: {"type":"usb","state":"attached|reset|addressed|configured|
// detached|suspended|resumed|failed",...}; configured carries
// "enumeration_ms" (from the attach being seen). Control transfers:
// {"type":"usb-control","request":"GET_DESCRIPTOR","setup":[8 bytes],
// "result":"ok|stall|timeout|error","length":N}. Bulk IN data:
// {"type":"usb-cdc-rx","bytes":[...],"text":"..."}; each write taken on
// bulk OUT: {"type":"usb-cdc-tx","bytes":[...]}.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/device.h"
#include "sim/usb/control.h"
#include "sim/usb/port.h"

namespace vb::usb {

class Host : public Device {
 public:
  explicit Host(std::string name = "usbhost");
  ~Host() override;

  std::vector<DeviceParam> params() const override;
  void set_param(const std::string& param, const std::string& value) override;
  void attach(DeviceContext& ctx) override;
  // The device end of the cable (before attach).
  void connect(DevicePort& port) { port_ = &port; }

  bool configured() const { return state_ == State::Configured; }
  u8 address() const { return address_; }
  // A control transfer of the caller's own (tests), queued behind the host's.
  void control(const Setup& setup, std::vector<u8> out, ControlPipe::Done done);
  // The CDC data the host has received so far.
  const std::vector<u8>& cdc_received() const { return cdc_rx_; }
  // Queues bytes for the bulk OUT endpoint (what a terminal program or
  // ModemManager writes to the tty), sent in full-size packets, one
  // transaction per frame while the port is open.
  void cdc_write(const std::vector<u8>& bytes);
  // Called with each completed bulk IN read.
  void on_cdc_data(std::function<void(const std::vector<u8>&)> fn) { cdc_sink_ = std::move(fn); }

  // Bridges the CDC data path to a new pseudo-terminal (raw); returns its
  // path. What the board sends is written there; what is typed there goes
  // to the board on bulk OUT.
  std::string open_pty();
  void poll_pty();

  void plug(bool plugged);
  void suspend(bool suspended);

 private:
  enum class State { Detached, Debounce, Enumerating, Configured, Failed };

  void connect_changed(bool connected);
  void start_frames();
  void frame();
  void port_reset(std::function<void()> then);
  void enumerate();
  void read_qualifier(int left, std::function<void()> then);
  void read_config();
  void read_strings(size_t k);
  void configure();
  void set_open(bool open);
  void request(const char* name, const Setup& s, std::vector<u8> out,
               std::function<void(const ControlResult&)> then, bool required = true);
  void fail(const std::string& why);
  void violation(const std::string& check, const std::string& message);
  void emit_state(const char* state);

  bool check_device(const std::vector<u8>& d, bool full);
  bool check_config(const std::vector<u8>& d);
  void check_string(const std::vector<u8>& d, unsigned index);
  void poll_cdc();
  void send_cdc();

  DeviceContext* ctx_ = nullptr;
  DevicePort* port_ = nullptr;
  std::unique_ptr<ControlPipe> pipe_;
  State state_ = State::Detached;
  bool plugged_ = true;
  bool open_ = true;
  bool suspended_ = false;
  bool frames_ = false;
  u16 frame_no_ = 0;
  u8 address_ = 0;
  u8 new_address_ = 3;
  u8 mps0_ = 64;
  Time attach_time_ = 0;
  u64 generation_ = 0;  // invalidates callbacks of an earlier connection
  Scheduler::Id frame_event_ = 0;
  Scheduler::Id wait_event_ = 0;

  std::vector<u8> device_desc_;
  std::vector<u8> config_desc_;
  u8 i_manufacturer_ = 0, i_product_ = 0, i_serial_ = 0;
  u16 lang_ = 0x0409;
  std::vector<u8> strings_;
  u8 cdc_in_ep_ = 0, cdc_notify_ep_ = 0;
  u16 cdc_in_mps_ = 64;
  u8 cdc_out_ep_ = 0;
  u16 cdc_out_mps_ = 64;
  bool cdc_out_toggle_ = false;
  std::vector<u8> out_pending_;
  size_t out_sent_ = 0;
  bool cdc_toggle_ = false;
  bool cdc_polling_ = false;
  std::vector<u8> urb_;
  std::vector<u8> cdc_rx_;
  std::function<void(const std::vector<u8>&)> cdc_sink_;
  int pty_master_ = -1, pty_slave_ = -1;
};

}  // namespace vb::usb
