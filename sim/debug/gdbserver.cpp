#include "sim/debug/gdbserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "sim/core/device.h"
#include "sim/core/serial.h"
#include "sim/debug/gdbstub.h"
#include "sim/debug/rsp.h"

namespace vb {

namespace {

// Board time per slice while running: the socket is polled between slices.
constexpr Time kSlice = ms(10);

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void sys_fail(const std::string& what) {
  throw SimError("gdb: " + what + ": " + std::strerror(errno));
}

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do n = ::poll(&p, 1, timeout_ms);
  while (n < 0 && errno == EINTR);
  if (n < 0) sys_fail("poll");
  return n > 0;
}

// One GDB connection: bytes in, packets out.
class Link {
 public:
  explicit Link(int fd) : fd_(fd) {}
  // Reads what is there (waiting up to timeout_ms); false when the peer closed.
  bool receive(int timeout_ms, std::vector<rsp::Item>& items) {
    if (!readable(fd_.get(), timeout_ms)) return true;
    char buf[4096];
    ssize_t n;
    do n = ::recv(fd_.get(), buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    reader_.feed(std::string_view(buf, static_cast<size_t>(n)), items);
    return true;
  }
  void send_raw(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd_.get(), s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the peer went away: noticed at the next receive
      off += static_cast<size_t>(n);
    }
  }
  void send_packet(const std::string& payload) {
    last_ = rsp::frame(payload);
    send_raw(last_);
  }
  void resend() { send_raw(last_); }
  // After the last packet of a session: give GDB up to `ms` to take it in
  // and hang up, so that it reads the packet rather than a reset connection.
  void linger(int ms) {
    std::vector<rsp::Item> items;
    for (int waited = 0; waited < ms; waited += 100) {
      items.clear();
      if (!receive(100, items)) return;
    }
  }

 private:
  Fd fd_;
  rsp::Reader reader_;
  std::string last_;
};

int listen_on(const GdbServerOptions& opt, unsigned& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) sys_fail("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(opt.port));
  if (::inet_pton(AF_INET, opt.host.c_str(), &a.sin_addr) != 1) {
    ::close(fd);
    throw UsageError("--gdb: not an IPv4 address: '" + opt.host + "'");
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 1) < 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    sys_fail("cannot listen on " + opt.host + ":" + std::to_string(opt.port));
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int accept_on(int lfd) {
  int fd;
  do fd = ::accept(lfd, nullptr, nullptr);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) sys_fail("accept");
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

void parse_gdb_address(const std::string& text, GdbServerOptions& opt) {
  std::string port = text;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    opt.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (opt.host.empty()) throw UsageError("--gdb: no host before ':' in '" + text + "'");
  }
  long long p = parse_int("--gdb", port);
  if (p < 0 || p > 65535) throw UsageError("--gdb: no such TCP port: '" + port + "'");
  opt.port = static_cast<unsigned>(p);
}

GdbEnd serve_gdb(Board& board, const GdbServerOptions& opt) {
  Cpu& cpu = board.chip().cpu();
  unsigned port = 0;
  Fd lfd(listen_on(opt, port));
  std::fprintf(stderr, "vboard: waiting for GDB on %s:%u\n", opt.host.c_str(), port);
  std::fflush(stderr);

  auto time_up = [&] { return opt.run_for && board.sched().now() >= *opt.run_for; };
  auto run_slice = [&] {
    Time until = board.sched().now() + kSlice;
    if (opt.run_for) until = std::min(until, *opt.run_for);
    board.run_until(until);
    if (opt.serial) opt.serial->poll_host();
  };

  // Until GDB connects: halted at the reset vector, or running.
  if (opt.nowait) {
    while (!readable(lfd.get(), 0)) {
      if (time_up()) return GdbEnd::TimeUp;
      run_slice();
    }
  }
  Link link(accept_on(lfd.get()));
  cpu.halt();
  GdbStub stub(board);
  stub.set_initial_halt(true);

  bool running = false;
  std::vector<rsp::Item> items;
  for (;;) {
    if (running) {
      if (cpu.halted()) {
        running = false;
        std::string msg = stub.halt_message();
        if (!msg.empty()) stub.console().push_back(msg);
      } else if (time_up()) {
        link.send_packet("W00");
        link.linger(2000);
        return GdbEnd::TimeUp;
      }
      for (auto& c = stub.console(); !c.empty(); c.pop_front()) link.send_packet("O" + rsp::hex(c.front()));
      if (!running) {
        link.send_packet(stub.stop_reply());
        continue;
      }
    }
    items.clear();
    if (!link.receive(running ? 0 : -1, items)) return GdbEnd::Detached;
    for (const rsp::Item& it : items) {
      switch (it.kind) {
        case rsp::Item::Ack: break;
        case rsp::Item::Nak: link.resend(); break;
        case rsp::Item::BadChecksum:
        case rsp::Item::TooLong: link.send_raw("-"); break;
        case rsp::Item::Interrupt:
          if (running) cpu.halt();  // reported at the top of the loop
          break;
        case rsp::Item::Packet: {
          link.send_raw("+");
          if (running) break;  // all-stop: nothing but Ctrl-C while running
          GdbStub::Next next;
          std::string reply = stub.handle(it.data, next);
          switch (next) {
            case GdbStub::Next::Stay: link.send_packet(reply); break;
            case GdbStub::Next::Run:
            case GdbStub::Next::Step:
              if (next == GdbStub::Next::Run) cpu.resume();
              else cpu.step();
              running = true;
              break;
            case GdbStub::Next::Detach:
              link.send_packet(reply);
              cpu.resume();
              return GdbEnd::Detached;
            case GdbStub::Next::Kill:
              if (!reply.empty()) link.send_packet(reply);
              return GdbEnd::Killed;
          }
          break;
        }
      }
    }
    if (running && !cpu.halted()) {
      try {
        run_slice();
      } catch (const SimError& e) {
        // The board cannot go on (a strict-mode violation): GDB hears why
        // and that the program is gone, then vboard ends as without GDB.
        link.send_packet("O" + rsp::hex(std::string("vboard: ") + e.what() + "\n"));
        link.send_packet("X06");  // SIGABRT
        link.linger(2000);
        throw;
      }
    }
  }
}

}  // namespace vb
