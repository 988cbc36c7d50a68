// The GDB remote protocol's commands against a board: registers in the
// order of GDB's MIPS target, memory through the chip's bus, breakpoints,
// watchpoints, stepping and the `monitor` commands. Framing is rsp.h's,
// the socket and the run loop are gdbserver.h's.
//
// Memory: RAM reads and writes; flash reads only (writes are an error);
// the SFR window through the SFR bus, with every side effect a CPU access
// of the same size has (a read of U1RXREG takes a byte from the FIFO).
// Unmapped addresses, and in strict mode unimplemented registers, are an
// error reply, never a stop of the board.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "sim/board/brindlemark.h"

namespace vb {

class GdbStub {
 public:
  // What the board does after a command.
  enum class Next { Stay, Run, Step, Detach, Kill };

  // Attaches to the board's CPU (guest exceptions halt from now on); the
  // destructor detaches and removes every breakpoint.
  explicit GdbStub(Board& board);
  ~GdbStub();
  GdbStub(const GdbStub&) = delete;
  GdbStub& operator=(const GdbStub&) = delete;

  // One packet's payload (unescaped); returns the reply's payload. An empty
  // reply is the protocol's "not supported". Malformed packets get "E01"
  // (bad syntax or arguments), inaccessible memory "E02", an unknown
  // register "E03". `next` says what to do once the reply is sent.
  std::string handle(std::string_view packet, Next& next);

  // The stop reply for the CPU's current halt ("T05...", "T0a...").
  std::string stop_reply() const;
  // For a halt on a guest exception: a line for GDB's console naming it.
  std::string halt_message() const;
  // The first halt (before GDB's first continue) is reported as SIGTRAP,
  // later requested halts (Ctrl-C) as SIGINT.
  void set_initial_halt(bool initial) { initial_ = initial; }

  // Console text waiting to go to GDB as "O" packets (`monitor events on`).
  std::deque<std::string>& console() { return sink_->lines; }

 private:
  std::string query(std::string_view q);
  std::string monitor(const std::string& cmd);
  std::string read_regs();
  bool read_reg(unsigned n, u32& v);
  bool write_reg(unsigned n, u32 v);
  std::string read_mem(std::string_view args);
  std::string write_mem(std::string_view args, bool binary);
  bool load_byte(u32 addr, u32 len, u32& value, unsigned& size);
  bool store(u32 addr, const std::string& bytes);
  std::string point(std::string_view args, bool insert);
  std::string resume(std::string_view args, Next& next, bool step);
  std::string vcont(std::string_view args, Next& next);

  Board& board_;
  Cpu& cpu_;
  bool initial_ = true;
  // Shared with the board's event listener, which outlives the stub.
  struct Sink {
    bool on = false;
    std::deque<std::string> lines;
  };
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

}  // namespace vb
