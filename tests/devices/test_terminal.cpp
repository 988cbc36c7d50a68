// The host terminal: it judges the board's bit rate by its own 9600-baud
// sampling, sends at 9600 8N1, and bridges to a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "sim/devices/terminal.h"
#include "tests/support/onewire_master.h"
#include "tests/support/rig.h"

using namespace vb;
using namespace vb::test;

namespace {

constexpr double kBit9600 = 1e12 / 9600;  // ps

// A board transmitter at an arbitrary bit time, driving the terminal's
// receive net (RF8).
struct Line {
  DeviceRig& rig;
  int slot;
  explicit Line(DeviceRig& r) : rig(r), slot(r.net("RF8").add_driver("board")) { r.net("RF8").drive(slot, Drive::High); }
  // Schedules 8N1 frames of `bytes`, back to back, at `bit` ps per bit,
  // starting `gap` ps from now.
  void frames(const std::vector<u8>& bytes, double bit, Time gap = 0) {
    Time t0 = rig.sched.now() + gap;
    for (size_t k = 0; k < bytes.size(); ++k) {
      unsigned f = (1u << 9) | (unsigned(bytes[k]) << 1);
      for (unsigned i = 0; i < 10; ++i) {
        Time t = t0 + static_cast<Time>(std::llround((k * 10 + i) * bit));
        bool l = (f >> i) & 1;
        rig.sched.at(t, [this, l] { rig.net("RF8").drive(slot, l ? Drive::High : Drive::Low); });
      }
    }
  }
};

const std::vector<u8> kPattern = {0x55, 0x00, 0xFF, 0x0F, 0xF0, 0x80, 0x01, 'T', 'p', '\r'};

// True when every frame of the pattern arrives clean with the board's bit
// time off by `dev` (0.03 = board 3% fast), whatever the phase between the
// board and the terminal's clock.
bool clean_at(double dev) {
  for (int phase = 0; phase < 8; ++phase) {
    DeviceRig rig{7};
    Terminal term;
    term.attach(rig.ctx);
    Line line(rig);
    line.frames(kPattern, kBit9600 / (1 + dev), static_cast<Time>(phase * kBit9600 / 16 / 8));
    rig.run_for(ms(20));
    if (term.received() != kPattern || term.framing_errors() != 0) return false;
  }
  return true;
}

}  // namespace

TEST(Terminal, AcceptsOnlyBitRatesWithinARealTerminalsTolerance) {
  // Exact and the board's own 9615 baud are clean.
  EXPECT_TRUE(clean_at(0));
  EXPECT_TRUE(clean_at(9615.0 / 9600 - 1));
  // Find the edges of the clean band in steps of 0.1%.
  double fast = 0, slow = 0;
  while (clean_at(fast + 0.001) && fast < 0.2) fast += 0.001;
  while (clean_at(-(slow + 0.001)) && slow < 0.2) slow += 0.001;
  std::printf("terminal accepts board rates from -%.1f%% to +%.1f%%\n", slow * 100, fast * 100);
  RecordProperty("clean_fast_pct", std::to_string(fast * 100));
  RecordProperty("clean_slow_pct", std::to_string(slow * 100));
  // 16x sampling with a 3-sample majority: about 4% either way.
  EXPECT_GE(fast, 0.03);
  EXPECT_LE(fast, 0.05);
  EXPECT_GE(slow, 0.03);
  EXPECT_LE(slow, 0.055);
  // Far off (a PLL or divider mistake) gives framing errors, not bytes.
  DeviceRig rig{7};
  Terminal term;
  term.attach(rig.ctx);
  Line line(rig);
  line.frames(kPattern, kBit9600 * 1.25);
  rig.run_for(ms(20));
  EXPECT_GT(term.framing_errors(), 0u);
  EXPECT_EQ(rig.of("uart-error").size(), term.framing_errors());
  EXPECT_EQ(rig.of("uart-error").at(0).get("error"), "framing");
}

TEST(Terminal, IgnoresAGlitchShorterThanHalfABit) {
  DeviceRig rig{7};
  Terminal term;
  term.attach(rig.ctx);
  Line line(rig);
  rig.sched.at(us(100), [&] { rig.net("RF8").drive(line.slot, Drive::Low); });
  rig.sched.at(us(120), [&] { rig.net("RF8").drive(line.slot, Drive::High); });
  rig.run_for(ms(3));
  EXPECT_TRUE(term.received().empty());
  EXPECT_EQ(term.framing_errors(), 0u);
  line.frames({'k'}, kBit9600);
  rig.run_for(ms(2));
  EXPECT_EQ(term.received(), (std::vector<u8>{'k'}));
}

TEST(Terminal, MajorityVoteOutvotesAGlitchInsideABit) {
  // The frame starts on one of the terminal's clock ticks, so the three
  // samples of data bit 0 fall at ticks 23, 24 and 25 from its start; a
  // high glitch across tick 24 alone does not turn that 0 into a 1.
  DeviceRig rig{7};
  Terminal term;
  term.attach(rig.ctx);
  Line line(rig);
  const double tick = kBit9600 / 16;
  Time t0 = static_cast<Time>(std::llround(100 * tick));
  rig.run_for(t0);
  line.frames({0x00}, kBit9600);
  rig.sched.at(t0 + static_cast<Time>(23.5 * tick), [&] { rig.net("RF8").drive(line.slot, Drive::High); });
  rig.sched.at(t0 + static_cast<Time>(24.5 * tick), [&] { rig.net("RF8").drive(line.slot, Drive::Low); });
  rig.run_for(ms(2));
  EXPECT_EQ(term.received(), (std::vector<u8>{0x00}));
}

TEST(Terminal, SendsAt9600EightNOneBackToBack) {
  DeviceRig rig{7};
  Terminal term;
  std::vector<std::pair<Time, bool>> edges;
  rig.net("RF2").watch([&](bool l) { edges.emplace_back(rig.sched.now(), l); });
  term.attach(rig.ctx);
  EXPECT_TRUE(rig.net("RF2").level()) << "idle high";
  rig.run_for(us(10));
  Time t0 = rig.sched.now();
  term.send(std::string("\x55\x55", 2));
  rig.run_for(ms(3));
  EXPECT_FALSE(term.sending());
  // 0x55 framed: 0 1010101 0 1 -> every bit boundary is an edge; the two
  // frames join with stop 1 / start 0: 20 edges, one per bit.
  ASSERT_EQ(edges.size(), 20u);
  for (size_t i = 0; i < edges.size(); ++i) {
    double want = t0 + i * kBit9600;
    EXPECT_NEAR(static_cast<double>(edges[i].first), want, 1.0) << i;
    EXPECT_EQ(edges[i].second, i % 2 == 1) << i;
  }
}

// With a CPU the board's time moves in instruction steps and an event is
// handed over at the end of the step it falls in; the terminal's characters
// must still follow one another on its own bit clock, without drift.
TEST(Terminal, BackToBackCharactersKeepTheBitClockWhenEventsComeLate) {
  DeviceRig rig{7};
  Terminal term;
  std::vector<Time> edges;
  rig.net("RF2").watch([&](bool) { edges.push_back(rig.sched.now()); });
  term.attach(rig.ctx);
  term.send(std::string(20, '\x55'));
  const Time step = ns(170);
  Time t0 = rig.sched.now();
  while (rig.sched.now() < t0 + ms(22)) {
    rig.sched.advance(step);
    if (rig.sched.next_time() <= rig.sched.now()) rig.sched.run_due();
  }
  ASSERT_EQ(edges.size(), 200u);  // 0x55 8N1: an edge at every bit boundary
  for (size_t i = 0; i < edges.size(); i += 10) {
    double off = static_cast<double>(edges[i] - edges[0]) - (i / 10) * 10 * kBit9600;
    EXPECT_LE(std::fabs(off), static_cast<double>(step) + 1.0) << "character " << i / 10;
  }
}

TEST(Terminal, BridgesAPseudoTerminalBothWays) {
  DeviceRig rig{7};
  Terminal term;
  std::vector<std::pair<Time, bool>> edges;
  rig.net("RF2").watch([&](bool l) { edges.emplace_back(rig.sched.now(), l); });
  term.attach(rig.ctx);
  std::string path = term.open_pty();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t;
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  // Host -> board: typed bytes appear on the board's RX line.
  ASSERT_EQ(::write(fd, "ok", 2), 2);
  ::usleep(20000);
  term.poll_host();
  EXPECT_TRUE(term.sending());
  // Board -> host: a clean byte from the board comes out of the pty.
  Line line(rig);
  line.frames({'Y'}, kBit9600);
  rig.run_for(ms(3));
  ASSERT_FALSE(edges.empty());
  std::string sent;
  for (int k = 0; k < 2; ++k) {
    u8 b = 0;
    for (int i = 0; i < 8; ++i) {
      double t = edges[0].first + (k * 10 + 1 + i + 0.5) * kBit9600;
      bool level = true;
      for (auto& [when, l] : edges)
        if (when <= t) level = l;
      if (level) b |= static_cast<u8>(1u << i);
    }
    sent += static_cast<char>(b);
  }
  EXPECT_EQ(sent, "ok");
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  char c = 0;
  ASSERT_EQ(::read(fd, &c, 1), 1);
  EXPECT_EQ(c, 'Y');
  ::close(fd);
}
