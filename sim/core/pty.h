// A pseudo-terminal for a host-side bridge (the serial terminal, the USB
// serial port): the master non-blocking, the slave kept open by us and raw.
// Keeping our own slave descriptor means reads of the master never fail with
// EIO while no program has the terminal open, and the line stays raw until a
// program sets its own mode.
#pragma once
#include <string>

namespace vb {

struct Pty {
  int master = -1;
  int slave = -1;  // -1 if it could not be opened
  std::string path;
};

// Throws UsageError naming `what` ("the USB serial port") if no
// pseudo-terminal can be set up.
Pty open_raw_pty(const std::string& what);

}  // namespace vb
