// UART1 and the terminal with their quiet bit events (a bit at the level of
// the one before does not stop the CPU) against the same runs with ordinary
// events: everything a program, a VCD or a pin watcher could see must be the
// same, at the same times.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/devices/terminal.h"
#include "sim/soc/uart.h"
#include "tests/support/rig.h"

using namespace vb;

namespace {

constexpr u32 MODE = 0x00, STA = 0x10, TXREG = 0x20, RXREG = 0x30, BRG = 0x40;
constexpr u32 SET = 8, CLR = 4;

struct Case {
  const char* name;
  long long term_baud;   // the terminal's rate
  u32 brg;               // U1BRG at 10 MHz PBCLK (64: 9615 baud)
  u32 mode;              // U1MODE format bits (BRGH, PDSEL, STSEL, LPBACK)
  bool echo;             // the "program" echoes what it receives
  bool brk;              // and sends a break in between
  Time stall_from, stall_to;  // no reads then: the FIFO overruns
  unsigned glitch = 0;        // every so many steps a short low pulse on U1TX or U1RX (false starts)
};

// A program's view, polling between events the way the CPU runs: it acts at
// points of its own and stops only where next_time() says. Logs what it reads
// (U1STA, U1RXREG, both pins' levels), every pin change a watcher sees (one
// on from the start, one attached mid-run) and every event.
struct SerialRun {
  std::string log;
  unsigned stops = 0;

  SerialRun(const Case& c, bool quiet) {
    test::PeripheralRig r(10'000'000);
    r.sched.set_quiet_events(quiet);
    auto& uart = r.add<Uart1>();
    (void)uart;
    const u32 base = chip_peripheral("UART1").base;
    auto rd = [&](u32 off) { return r.bus.load(base + off, 4); };
    auto wr = [&](u32 off, u32 v) { r.bus.store(base + off, 4, v); };
    Terminal term;
    term.set_param("baud", std::to_string(c.term_baud));
    term.attach(r.ctx);
    auto watch = [&](const char* pin, const char* tag) {
      r.net(pin).watch([&, tag](bool l) { log += std::string(tag) + (l ? "1@" : "0@") + std::to_string(r.sched.now()) + " "; });
    };
    watch("RF8", "tx");
    const int probe_tx = r.net("RF8").add_driver("probe"), probe_rx = r.net("RF2").add_driver("probe");
    wr(BRG, c.brg);
    wr(MODE, c.mode);
    wr(STA, Uart1::UTXEN | Uart1::URXEN);
    wr(MODE + SET, Uart1::ON);
    term.send("vboard 0123456789 UUU\xff\x80\x01 abc\r\n");
    const char* own = "TpValue: 25.0\r\n";
    size_t own_at = 0;
    const Time end = ms(45);
    unsigned step = 0;
    for (Time cpu = us(3); cpu < end; cpu += 1'733'000 + (step % 7) * 411'000, ++step) {
      while (r.sched.next_time() <= cpu) {
        r.sched.advance_to(r.sched.next_time());
        ++stops;
        r.sched.run_due();
      }
      r.sched.advance_to(cpu);
      if (step == 777) watch("RF2", "rx");  // a watcher turned on mid-character
      if (c.glitch) {
        const bool low = step % c.glitch == 0;
        r.net("RF8").drive(probe_tx, low && step % 2 ? Drive::Low : Drive::None);
        r.net("RF2").drive(probe_rx, low && !(step % 2) ? Drive::Low : Drive::None);
      }
      const u32 sta = rd(STA);
      log += "s" + std::to_string(sta & 0x31F) + (r.net("RF2").level() ? "h" : "l") + (r.net("RF8").level() ? "h " : "l ");
      if (c.stall_from <= cpu && cpu < c.stall_to) continue;
      if (sta & Uart1::OERR) wr(STA + CLR, Uart1::OERR);
      if ((sta & Uart1::URXDA)) {
        u32 v = rd(RXREG);
        log += "r" + std::to_string(v) + " ";
        if (c.echo && !(sta & Uart1::UTXBF)) wr(TXREG, v);
      } else if (!(sta & Uart1::UTXBF) && step % 5 == 0 && own[own_at]) {
        wr(TXREG, static_cast<u8>(own[own_at++]));
      }
      if (c.brk && step == 3000) {
        wr(STA + SET, Uart1::UTXBRK);
        if (!(sta & Uart1::UTXBF)) wr(TXREG, 0);
      }
    }
    r.sched.run_until(end + ms(5));
    for (const Event& e : r.log) log += e.json() + "\n";
    log += "term " + std::string(term.received().begin(), term.received().end()) + " errors " +
           std::to_string(term.framing_errors());
  }
};

}  // namespace

TEST(UartQuietBits, SameAsOrdinaryEvents) {
  const Case cases[] = {
      {"9600 echo", 9600, 64, 0, true, false, 0, 0},
      {"19200 brgh", 19200, 129, Uart1::BRGH, true, false, 0, 0},
      {"115200 brgh", 115200, 20, Uart1::BRGH, true, false, 0, 0},
      {"framing errors", 8000, 64, 0, true, false, 0, 0},
      {"9 bits, two stop bits", 9600, 64, (3u << 1) | Uart1::STSEL, true, false, 0, 0},
      {"odd parity", 9600, 64, 2u << 1, false, false, 0, 0},
      {"break", 9600, 64, 0, true, true, 0, 0},
      {"overrun", 9600, 64, 0, true, false, ms(5), ms(20)},
      {"loopback", 9600, 64, Uart1::LPBACK, false, false, 0, 0},
      {"false starts at the terminal", 9600, 64, 0, true, false, 0, 0, 37},
      {"false starts, 9 bits", 9600, 64, 3u << 1, false, false, 0, 0, 11},
  };
  for (const Case& c : cases) {
    SerialRun plain(c, false), quiet(c, true);
    EXPECT_EQ(quiet.log, plain.log) << c.name;
    EXPECT_LT(quiet.stops, plain.stops) << c.name << ": quiet bits should leave the CPU running";
    EXPECT_NE(plain.log.find("r"), std::string::npos) << c.name;
  }
}
