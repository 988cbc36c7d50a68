// The serial terminal's host side under load: a pty nobody reads loses
// bytes, and says how many; host input is taken only as fast as the line
// sends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "sim/devices/terminal.h"
#include "tests/support/rig.h"

using namespace vb;
using namespace vb::test;

namespace {

// Frames of `bytes` on `pin`, 8N1 at `baud`, back to back from now.
void frames(DeviceRig& rig, const std::string& pin, const std::vector<u8>& bytes, double baud) {
  Net& net = rig.net(pin);
  int slot = net.add_driver("board");
  net.drive(slot, Drive::High);
  const double bit = 1e12 / baud;
  Time t0 = rig.sched.now() + 1000;
  for (size_t k = 0; k < bytes.size(); ++k) {
    unsigned f = (1u << 9) | (unsigned(bytes[k]) << 1);
    for (unsigned i = 0; i < 10; ++i) {
      Time t = t0 + static_cast<Time>(std::llround((k * 10 + i) * bit));
      bool l = (f >> i) & 1;
      rig.sched.at(t, [&net, slot, l] { net.drive(slot, l ? Drive::High : Drive::Low); });
    }
  }
}

size_t pending(int fd) {
  int n = 0;
  EXPECT_EQ(::ioctl(fd, FIONREAD, &n), 0);
  return static_cast<size_t>(n);
}

}  // namespace

TEST(TerminalHost, PtyWithoutAReaderCountsEveryLostByte) {
  DeviceRig rig;
  Terminal term;
  term.set_param("baud", "1000000");
  term.attach(rig.ctx);
  std::string path = term.open_pty();
  std::vector<u8> sent(30000);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<u8>(i * 13 + 5);
  frames(rig, "RF8", sent, 1e6);
  for (int i = 0; i < 40; ++i) {  // 400 ms at 10 us per frame: all of it
    rig.run_for(ms(10));
    term.poll_host();
  }
  ASSERT_EQ(term.received().size(), sent.size());

  // What the pty holds now, read by a late reader.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::vector<u8> got;
  u8 buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
  ::close(fd);

  size_t lost = 0, total = 0;
  for (const Event& e : rig.of("uart-lost")) {
    lost += std::stoull(e.get("bytes"));
    total = std::stoull(e.get("total"));
  }
  EXPECT_GT(lost, 0u);
  EXPECT_LT(got.size(), sent.size());
  EXPECT_EQ(got.size() + lost, sent.size());
  EXPECT_EQ(total, lost);
  EXPECT_EQ(term.lost(), lost);
  // The reader saw the start of the stream; what it missed is the rest.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
  EXPECT_LE(rig.of("uart-lost").size(), 40u);  // one report per poll at most
}

TEST(TerminalHost, HostInputIsTakenOnlyAsTheLineSendsIt) {
  DeviceRig rig;
  Terminal term;  // drives RF2
  term.attach(rig.ctx);
  Terminal listener("RF2", "unused");  // decodes what the line carries
  listener.attach(rig.ctx);

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_GE(::fcntl(p[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
  std::vector<u8> input(512 * 1024);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<u8>('a' + i % 26);
  ASSERT_EQ(::write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  term.use_fds(p[0], -1);

  term.poll_host();
  EXPECT_GE(pending(p[0]), input.size() - 64);  // a small backlog, not the file
  for (int i = 0; i < 10; ++i) {  // 100 ms: 96 characters at 9600 baud
    rig.run_for(ms(10));
    term.poll_host();
  }
  size_t taken = input.size() - pending(p[0]);
  EXPECT_GE(taken, 90u);
  EXPECT_LE(taken, 96u + 64u);
  ASSERT_GE(listener.received().size(), 90u);
  EXPECT_TRUE(std::equal(listener.received().begin(), listener.received().end(), input.begin()));
  ::close(p[0]);
  ::close(p[1]);
}

// A long run keeps only the recent part of what the terminal received.
TEST(TerminalHost, ReceivedBytesStayBounded) {
  DeviceRig rig;
  Terminal term;
  term.set_param("baud", "2000000");
  term.attach(rig.ctx);
  std::vector<u8> sent(2 * Terminal::kKeep + 1000);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<u8>(i * 7 + (i >> 9));
  frames(rig, "RF8", sent, 2e6);
  rig.run_for(ms(1000));
  ASSERT_EQ(rig.of("uart-tx").size(), sent.size());
  const std::vector<u8>& got = term.received();
  EXPECT_GE(got.size(), Terminal::kKeep);
  EXPECT_LT(got.size(), 2 * Terminal::kKeep);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.end() - static_cast<std::ptrdiff_t>(got.size())));
}
