#include "sim/devices/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim/core/event_types.h"
#include "sim/core/pty.h"

namespace vb {

namespace {
const RegisterEvent kHostLost{{"uart-lost", "the serial terminal", "bytes the pty's reader did not take in time, per poll",
                               {{"bytes", FieldKind::Int, "lost since the last poll"}, {"total", FieldKind::Int, "lost in all"}}}};
}  // namespace

namespace {
const RegisterEvent kUartTx{{"uart-tx", "the serial terminal", "a byte received from the board (U1TX)",
                             {{"byte", FieldKind::Int, "the byte"}}}};
const RegisterEvent kUartError{{"uart-error", "the serial terminal", "a character the terminal could not receive",
                                {{"error", FieldKind::String, "what was wrong", {"framing"}},
                                 {"byte", FieldKind::Int, "the bits as sampled"}}}};
}  // namespace

Terminal::Terminal(std::string rx_pin, std::string tx_pin)
    : Device("terminal"), rx_pin_(std::move(rx_pin)), tx_pin_(std::move(tx_pin)) {}

Terminal::~Terminal() {
  if (pty_slave_ >= 0) ::close(pty_slave_);
  if (pty_master_ >= 0) ::close(pty_master_);
}

std::vector<DeviceParam> Terminal::params() const {
  return {{"baud", std::to_string(baud_), "the terminal's bit rate (8N1)"}};
}

void Terminal::set_param(const std::string& param, const std::string& value) {
  if (param == "baud") {
    long long b = parse_int("terminal.baud", value);
    if (b < 50 || b > 4'000'000) throw UsageError("terminal.baud: out of range (50..4000000): '" + value + "'");
    baud_ = b;
    return;
  }
  Device::set_param(param, value);
}

void Terminal::attach(DeviceContext& ctx) {
  ctx_ = &ctx;
  rx_timer_.emplace(ctx.sched, [this] {
    if (rx_started_)
      rx_finish();
    else
      rx_check_start();
  });
  tx_timer_.emplace(ctx.sched, [this] { tx_bit(); });
  rx_net_ = &ctx.net(rx_pin_);
  tx_net_ = &ctx.net(tx_pin_);
  tx_slot_ = tx_net_->add_driver("terminal TX");
  tx_net_->drive(tx_slot_, Drive::High);  // idle
  rx_net_->watch([this](bool level) { rx_edge(level); });
}

Time Terminal::tick() const {
  return static_cast<Time>((1'000'000'000'000.0 / (static_cast<double>(baud_) * 16.0)) + 0.5);
}

// ---------------------------------------------------------------- receiving

void Terminal::rx_edge(bool level) {
  // A start-bit check still due (a quiet event) goes first.
  ctx_->sched.settle();
  Time now = ctx_->sched.now();
  if (rx_.busy()) {
    rx_.edge(now, level);
    return;
  }
  if (level) return;
  // The terminal's own clock ticks at multiples of `tick` from time 0.
  Time p = tick();
  rx_.start(now, (now + p - 1) / p * p, p, 16);
  rx_started_ = false;
  // The start-bit check changes only the terminal's own receive state (a
  // false start ends the frame; else the last sample is scheduled), which
  // only the line's next edge and the last sample look at: it need not stop
  // the board.
  rx_timer_->at_quiet(rx_.last_sample(0), rx_.last_sample(9));
}

void Terminal::rx_check_start() {
  if (rx_.bit(0)) {  // false start (a glitch)
    rx_.stop();
    return;
  }
  rx_started_ = true;
  rx_timer_->at(rx_.last_sample(9));
}

void Terminal::rx_finish() {
  const u32 frame = rx_.bits(10);
  u8 byte = static_cast<u8>(frame >> 1);
  bool stop = (frame >> 9) & 1;
  rx_.stop();
  Time now = ctx_->sched.now();
  if (stop) {
    received_.push_back(byte);
    if (received_.size() >= 2 * kKeep) received_.erase(received_.begin(), received_.end() - kKeep);
    ctx_->events.emit(Event(now, "uart-tx").add("byte", unsigned(byte)));
    host_write(byte);
  } else {
    ++framing_errors_;
    ctx_->events.emit(Event(now, "uart-error").add("error", "framing").add("byte", unsigned(byte)));
  }
  // A line still low after a bad stop bit (a break) needs a rising and a
  // new falling edge before the next character: rx_edge only starts on a
  // falling edge, so nothing else to do.
}

// ------------------------------------------------------------------ sending

void Terminal::send(std::string_view bytes) {
  for (char c : bytes) tx_queue_.push_back(static_cast<u8>(c));
  if (!tx_busy_ && ctx_) tx_next(ctx_->sched.now());
}

void Terminal::tx_next(Time start) {
  if (tx_queue_.empty()) return;
  u8 b = tx_queue_.front();
  tx_queue_.pop_front();
  tx_frame_ = (1u << 9) | (unsigned(b) << 1);  // start 0, data LSB first, stop 1
  tx_index_ = 0;
  tx_busy_ = true;
  tx_start_ = start;
  tx_bit();
}

Time Terminal::tx_edge_time(unsigned index) const {
  return tx_start_ + static_cast<Time>(index * 1'000'000'000'000.0 / static_cast<double>(baud_) + 0.5);
}

void Terminal::tx_bit() {
  if (tx_index_ < 10) {
    bool level = (tx_frame_ >> tx_index_) & 1;
    tx_net_->drive(tx_slot_, level ? Drive::High : Drive::Low);
    ++tx_index_;
    // A bit at the level of the one before changes nothing on the line: its
    // event only schedules the next, so it need not stop the board (the
    // next change, or the frame's end, is where something happens).
    unsigned next = tx_index_;
    while (next < 10 && ((tx_frame_ >> next) & 1) == level) ++next;
    if (next == tx_index_)
      tx_timer_->at(tx_edge_time(tx_index_));
    else
      tx_timer_->at_quiet(tx_edge_time(tx_index_), tx_edge_time(next));
    return;
  }
  // Back to back: the next start bit begins where this frame ends on the
  // terminal's own bit clock, not when the end was handed over (at the end
  // of the instruction the CPU was executing).
  tx_busy_ = false;
  tx_next(tx_edge_time(10));
}

// ------------------------------------------------------------- host bridge

void Terminal::host_write(u8 byte) {
  if (out_fd_ < 0) return;
  ssize_t n;
  do {
    n = ::write(out_fd_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  // A full pty buffer (nobody reading) drops the byte, as a terminal
  // that is not connected would; poll_host reports the count.
  if (n != 1) {
    ++lost_pending_;
    ++lost_total_;
  }
}

std::string Terminal::open_pty() {
  Pty p = open_raw_pty("the serial terminal");
  if (pty_slave_ >= 0) ::close(pty_slave_);
  if (pty_master_ >= 0) ::close(pty_master_);
  pty_master_ = p.master;
  pty_slave_ = p.slave;
  in_fd_ = out_fd_ = p.master;
  return p.path;
}

void Terminal::use_stdio() { use_fds(0, 1); }

void Terminal::use_fds(int in, int out) {
  in_fd_ = in;
  out_fd_ = out;
}

// Bytes of host input kept queued for the line: 20 ms of line time (at
// least 16), enough to keep it busy between polls.
size_t Terminal::host_backlog() const {
  return std::max<size_t>(16, static_cast<size_t>(baud_ / 10 / 50));
}

void Terminal::poll_host() {
  if (lost_pending_ && ctx_) {
    ctx_->events.emit(Event(ctx_->sched.now(), "uart-lost")
                          .add("bytes", static_cast<u64>(lost_pending_))
                          .add("total", static_cast<u64>(lost_total_)));
    lost_pending_ = 0;
  }
  if (in_fd_ < 0) return;
  for (;;) {
    size_t room = host_backlog() > tx_queue_.size() ? host_backlog() - tx_queue_.size() : 0;
    if (room == 0) return;
    pollfd p{in_fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    if (r <= 0 || !(p.revents & (POLLIN | POLLHUP))) return;
    char buf[256];
    ssize_t n = ::read(in_fd_, buf, std::min(sizeof buf, room));
    if (n > 0) {
      send(std::string_view(buf, static_cast<size_t>(n)));
      continue;
    }
    if (n == 0 && in_fd_ != pty_master_) in_fd_ = -1;  // end of stdin
    return;
  }
}

}  // namespace vb
