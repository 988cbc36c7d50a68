// `vboard run IMAGE --gdb [HOST:]PORT`: a TCP listener for one GDB at a
// time and the board's run loop while GDB is attached. While the CPU is
// halted the board does not run at all, so board time stands still; while
// it runs the board goes as fast as the host allows, in slices of board
// time between which the socket is looked at (Ctrl-C, events for GDB's
// console).
#pragma once
#include <optional>
#include <string>

#include "sim/board/brindlemark.h"

namespace vb {

class HostSerial;

struct GdbServerOptions {
  std::string host = "127.0.0.1";
  unsigned port = 0;      // 0: any free port (printed on stderr)
  bool nowait = false;    // run until GDB connects, instead of halting at reset
  std::optional<Time> run_for;  // board time at which the session ends (W00)
  HostSerial* serial = nullptr;  // polled between slices
};

// "[HOST:]PORT" as --gdb takes it (UsageError if malformed).
void parse_gdb_address(const std::string& text, GdbServerOptions& opt);

enum class GdbEnd {
  Detached,  // GDB detached or went away: the board runs on without it
  Killed,    // GDB's kill: vboard ends
  TimeUp,    // run_for reached (GDB was told the program exited)
};

// Listens, accepts one connection and serves it until it ends. Socket errors
// are SimError.
GdbEnd serve_gdb(Board& board, const GdbServerOptions& opt);

}  // namespace vb
