// The host end of the board's serial console: a terminal (a USB serial
// adapter and a terminal program) set to 9600 8N1.
//
// Receiving (board -> host) it judges the board's real bit rate from the
// waveform on the U1TX net, as a 16x-oversampling receiver does: its own
// free-running clock ticks 16 times per bit of *its* rate; a falling edge
// is seen on the next tick; the start bit is checked at its middle (a high
// there is a false start) and each bit is the majority of the samples at
// ticks 7, 8 and 9 of its 16. A stop bit read as 0 is a framing error. With
// this sampling a board whose rate differs by more than about 4% from the
// terminal's (cumulative over the 10 bits of a frame) no longer gives clean
// bytes: the stop-bit samples fall outside the stop bit. Clean bytes are
// reported as {"type":"uart-tx","byte":N} and copied to the host side (pty
// or stdout); bad frames as {"type":"uart-error","error":"framing",
// "byte":N} and not copied (a terminal program shows nothing or garbage).
//
// Sending (host -> board) it drives the U1RX net push-pull at its own rate,
// 8N1, one character after another, idle high.
//
// The host side has no more buffer than a serial adapter: input (pty or
// stdin) is read only as the line takes it, about 20 ms of line time ahead;
// a byte for a pty whose reader is not keeping up is dropped, as the line
// would, and counted: {"type":"uart-lost","bytes":N,"total":M} once per poll
// in which bytes were lost.
#pragma once
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/bus/uart_sampler.h"
#include "sim/core/device.h"
#include "sim/core/serial.h"

namespace vb {

class Terminal : public Device, public HostSerial {
 public:
  // rx_pin: the net the terminal listens on (the board's U1TX);
  // tx_pin: the net it drives (the board's U1RX).
  explicit Terminal(std::string rx_pin = "RF8", std::string tx_pin = "RF2");
  ~Terminal() override;

  std::vector<DeviceParam> params() const override;
  void set_param(const std::string& param, const std::string& value) override;
  void attach(DeviceContext& ctx) override;

  void send(std::string_view bytes) override;
  std::string open_pty() override;
  void use_stdio() override;
  void poll_host() override;
  size_t lost() const override { return lost_total_; }
  // Bridges to these descriptors (use_stdio is 0 and 1).
  void use_fds(int in, int out);

  // What the terminal has received cleanly (the last kKeep bytes at least,
  // at most twice that: a long run's memory stays bounded), and how many
  // frames it rejected.
  static constexpr size_t kKeep = 64 * 1024;
  const std::vector<u8>& received() const { return received_; }
  size_t framing_errors() const { return framing_errors_; }
  bool sending() const { return tx_busy_ || !tx_queue_.empty(); }

 private:
  Time tick() const;  // 1/16 of the terminal's bit time
  void rx_edge(bool level);
  void rx_check_start();
  void rx_finish();
  void tx_next(Time start);
  void tx_bit();
  Time tx_edge_time(unsigned index) const;  // where bit `index` of the frame begins (10: its end)
  void host_write(u8 byte);

  std::string rx_pin_, tx_pin_;
  long long baud_ = 9600;
  DeviceContext* ctx_ = nullptr;
  Net* rx_net_ = nullptr;
  Net* tx_net_ = nullptr;
  int tx_slot_ = -1;

  UartSampler rx_;
  std::optional<Scheduler::Timer> rx_timer_;  // the start-bit check, then the last sample
  bool rx_started_ = false;                   // rx_timer_ is at the last sample
  std::vector<u8> received_;
  size_t framing_errors_ = 0;

  std::deque<u8> tx_queue_;
  bool tx_busy_ = false;
  unsigned tx_frame_ = 0;  // 10 bits, LSB first: start, data, stop
  unsigned tx_index_ = 0;
  Time tx_start_ = 0;
  std::optional<Scheduler::Timer> tx_timer_;  // the next bit

  size_t host_backlog() const;

  int in_fd_ = -1, out_fd_ = -1;  // host side
  size_t lost_pending_ = 0, lost_total_ = 0;
  int pty_master_ = -1, pty_slave_ = -1;
};

}  // namespace vb
