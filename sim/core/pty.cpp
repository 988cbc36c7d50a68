#include "sim/core/pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim/core/types.h"

namespace vb {

Pty open_raw_pty(const std::string& what) {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0) throw UsageError("cannot open a pseudo-terminal for " + what + ": " + std::strerror(errno));
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0) {
    int e = errno;
    ::close(m);
    throw UsageError("cannot set up the pseudo-terminal for " + what + ": " + std::strerror(e));
  }
  const char* name = ::ptsname(m);
  if (!name) {
    ::close(m);
    throw UsageError("cannot name the pseudo-terminal for " + what);
  }
  Pty p;
  p.master = m;
  p.path = name;
  p.slave = ::open(p.path.c_str(), O_RDWR | O_NOCTTY);
  if (p.slave >= 0) {
    termios t;
    if (::tcgetattr(p.slave, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(p.slave, TCSANOW, &t);
    }
  }
  ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
  return p;
}

}  // namespace vb
