// The host end of the board's serial console (a terminal set to 9600 8N1
// on the board's UART1 line). What it receives from the board is reported
// as events: {"type":"uart-tx","byte":N} for each clean character, and
// {"type":"uart-error",...} for what a real terminal would reject.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vb {

class HostSerial {
 public:
  virtual ~HostSerial() = default;
  // Queues bytes for the terminal to send to the board, one character
  // after another at the terminal's bit rate.
  virtual void send(std::string_view bytes) = 0;
  // Bridges the line to a new pseudo-terminal; returns its path (for
  // picocom or tio). Bytes the board sends are written to it, bytes typed
  // there are sent to the board.
  virtual std::string open_pty() = 0;
  // Bridges the line to this process's stdin/stdout instead.
  virtual void use_stdio() = 0;
  // Moves pending host input (pty or stdin) onto the line. Called by the
  // run loop whenever it paces against real time or polls.
  virtual void poll_host() = 0;
  // Bytes from the board the host side could not take (a pty whose reader
  // does not keep up), over the whole run.
  virtual size_t lost() const { return 0; }
};

}  // namespace vb
