#include "sim/cli/usbredir.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "sim/cli/stopsignal.h"
#include "sim/usb/host.h"
#include "sim/usb/usbredir.h"

namespace vb {

namespace {

using Clock = std::chrono::steady_clock;
constexpr Time kSlice = ms(1);

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

struct AddrList {
  addrinfo* list = nullptr;
  ~AddrList() {
    if (list) ::freeaddrinfo(list);
  }
};

// A socket connected to (or listening on) HOST:PORT, -1 with `error` set.
int open_socket(const RedirTarget& t, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (t.listen) hints.ai_flags = AI_PASSIVE;
  AddrList addrs;
  const int rc = ::getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &addrs.list);
  if (rc != 0) {
    error = std::string("cannot resolve ") + t.host + ": " + ::gai_strerror(rc);
    return -1;
  }
  for (addrinfo* a = addrs.list; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (t.listen) {
      const int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1) == 0) return fd;
    } else if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    error = std::strerror(errno);
    ::close(fd);
  }
  if (error.empty()) error = "no address";
  return -1;
}

// Commands on standard input, one a line.
class Commands {
 public:
  Commands(Board& board, usb::RedirBridge& bridge) : board_(board), bridge_(bridge) {}
  bool active() const { return open_; }
  void on_readable() {
    char buf[512];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) open_ = false;
      return;
    }
    line_.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = line_.find('\n')) != std::string::npos;) {
      run(trim(line_.substr(0, nl)));
      line_.erase(0, nl + 1);
    }
  }

 private:
  void run(const std::string& cmd) {
    if (cmd.empty() || cmd[0] == '#') return;
    try {
      if (cmd.rfind("usbredir.plugged=", 0) == 0) {
        const std::string v = cmd.substr(17);
        if (v != "0" && v != "1") throw UsageError("usbredir.plugged: 0 or 1, not '" + v + "'");
        bridge_.plug(v == "1");
      } else {
        board_.set(cmd);
      }
    } catch (const UsageError& e) {
      std::fprintf(stderr, "vboard: %s\n", e.what());
    }
  }

  Board& board_;
  usb::RedirBridge& bridge_;
  std::string line_;
  bool open_ = true;
};

}  // namespace

RedirTarget parse_usbredir(const std::string& spec) {
  RedirTarget t;
  std::string rest = spec;
  if (rest.rfind("listen:", 0) == 0) {
    t.listen = true;
    rest = rest.substr(7);
  }
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) {
    if (!t.listen) throw UsageError("--usbredir: HOST:PORT or listen:[HOST:]PORT, not '" + spec + "'");
    t.host = "127.0.0.1";
    t.port = rest;
  } else {
    t.host = rest.substr(0, colon);
    t.port = rest.substr(colon + 1);
    if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']') t.host = t.host.substr(1, t.host.size() - 2);
  }
  bool digits = !t.port.empty() && t.port.size() <= 5;
  for (char c : t.port) digits = digits && c >= '0' && c <= '9';
  if (!digits || std::stoul(t.port) == 0 || std::stoul(t.port) > 65535)
    throw UsageError("--usbredir: a port number 1..65535, not '" + t.port + "'");
  if (t.host.empty()) throw UsageError("--usbredir: no host in '" + spec + "'");
  return t;
}

void unplug_builtin_host(Board& board) {
  if (auto* host = board.find<usb::Host>()) board.set(host->name(), "plugged", "0");
}

int run_usbredir(Board& board, const RedirTarget& target, std::optional<Time> run_for,
                 const std::function<void()>& each_slice) {
  StopSignals signals;
  usb::RedirBridge bridge(board.sched(), board.events(), board.chip().usb_port());
  Commands commands(board, bridge);
  const std::string where = target.host + ":" + target.port;
  board.events().listen([](const Event& e) {
    if (e.type() != "usbredir") return;
    const std::string state = e.get("state");
    if (state == "peer") std::fprintf(stderr, "vboard: usbredir: %s\n", e.get("version").c_str());
    else if (state == "connected")
      std::fprintf(stderr, "vboard: usbredir: device attached to the VM (%s ms of enumeration here)\n",
                   e.get("enumeration_ms").c_str());
    else if (state == "disconnected" || state == "closed" || state == "rejected")
      std::fprintf(stderr, "vboard: usbredir: %s\n", state.c_str());
    else if (state == "failed") std::fprintf(stderr, "vboard: usbredir: failed: %s\n", e.get("reason").c_str());
    else if (state == "log") std::fprintf(stderr, "vboard: usbredir: %s\n", e.get("message").c_str());
  });

  int listener = -1;
  std::string error;
  if (target.listen) {
    listener = open_socket(target, error);
    if (listener < 0) throw UsageError("--usbredir: cannot listen on " + where + ": " + error);
    std::fprintf(stderr, "vboard: usbredir: waiting for a connection on %s\n", where.c_str());
  }
  const auto wall0 = Clock::now();
  const Time sim0 = board.sched().now();
  auto next_try = wall0;
  bool said_waiting = false;
  while (!StopSignals::caught() && !(run_for && board.sched().now() >= *run_for)) {
    if (!target.listen && !bridge.is_open() && Clock::now() >= next_try) {
      error.clear();
      const int fd = open_socket(target, error);
      if (fd >= 0) {
        std::fprintf(stderr, "vboard: usbredir: connected to %s\n", where.c_str());
        said_waiting = false;
        bridge.open(fd);
      } else {
        if (!said_waiting) std::fprintf(stderr, "vboard: usbredir: waiting for %s (%s)\n", where.c_str(), error.c_str());
        said_waiting = true;
        next_try = Clock::now() + std::chrono::seconds(1);
      }
    }
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall0).count();
    Time due = sim0 + static_cast<Time>(wall) * 1000;
    if (run_for && due > *run_for) due = *run_for;
    if (board.sched().now() < due) board.run_until(std::min(due, board.sched().now() + kSlice));
    bridge.flush();
    each_slice();

    pollfd fds[3];
    nfds_t n = 0;
    int sock = -1, listen_at = -1, stdin_at = -1;
    if (bridge.is_open()) {
      sock = static_cast<int>(n);
      fds[n++] = {bridge.fd(), static_cast<short>(POLLIN | (bridge.wants_write() ? POLLOUT : 0)), 0};
    } else if (listener >= 0) {
      listen_at = static_cast<int>(n);
      fds[n++] = {listener, POLLIN, 0};
    }
    if (commands.active()) {
      stdin_at = static_cast<int>(n);
      fds[n++] = {STDIN_FILENO, POLLIN, 0};
    }
    // Ahead of the wall clock: wait for the next millisecond or the VM.
    const int timeout = board.sched().now() >= due ? 1 : 0;
    if (::poll(fds, n, timeout) <= 0) continue;
    if (sock >= 0 && fds[sock].revents) {
      if (fds[sock].revents & (POLLIN | POLLHUP | POLLERR)) bridge.on_readable();
      if (bridge.is_open() && (fds[sock].revents & POLLOUT)) bridge.flush();
      if (!bridge.is_open()) next_try = Clock::now() + std::chrono::seconds(1);
    }
    if (listen_at >= 0 && (fds[listen_at].revents & POLLIN)) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::fprintf(stderr, "vboard: usbredir: connection on %s\n", where.c_str());
        bridge.open(fd);
      }
    }
    if (stdin_at >= 0 && (fds[stdin_at].revents & (POLLIN | POLLHUP))) commands.on_readable();
  }
  bridge.close();
  if (listener >= 0) ::close(listener);
  return 0;
}

}  // namespace vb
