// UART1 through its registers, against the reference manual's behaviour.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "sim/core/device.h"
#include "sim/core/sfr.h"
#include "sim/core/vcd.h"
#include "sim/devices/terminal.h"
#include "sim/soc/chip.h"
#include "sim/soc/uart.h"
#include "tests/support/rig.h"

using namespace vb;

namespace {

constexpr u32 MODE = 0x00, STA = 0x10, TXREG = 0x20, RXREG = 0x30, BRG = 0x40;
constexpr u32 SET = 8, CLR = 4;

struct Rig : test::PeripheralRig {
  Uart1* uart = nullptr;
  std::vector<std::pair<Time, bool>> tx_edges;
  int host = -1;  // a scripted driver on the RX line
  u32 base = chip_peripheral("UART1").base;

  explicit Rig(u64 pbclk_hz = 10'000'000) : PeripheralRig(pbclk_hz) {
    uart = &add<Uart1>();
    net("RF8").watch([this](bool l) { tx_edges.emplace_back(sched.now(), l); });
    host = net("RF2").add_driver("host");
    net("RF2").drive(host, Drive::High);
  }
  bool owned(const char* pin) const { return pins.owned.count(pin) != 0; }
  u32 rd(u32 off) { return bus.load(base + off, 4); }
  void wr(u32 off, u32 v) { bus.store(base + off, 4, v); }
  void run_for(Time dt) {
    sched.run_until(sched.now() + dt);
  }
  // 8N1 at 9615 baud with this PBCLK, transmitter and receiver on.
  void start(u32 brg, u32 mode = 0, u32 sta = Uart1::UTXEN | Uart1::URXEN) {
    wr(BRG, brg);
    wr(MODE, mode);
    wr(STA, sta);
    wr(MODE + SET, Uart1::ON);
  }
  // Drives a frame onto the RX line: `bits` as '0'/'1', one per bit time.
  void line(const std::string& bits, Time bit, Time at = 0) {
    Time t0 = sched.now() + at;
    for (size_t i = 0; i < bits.size(); ++i)
      sched.at(t0 + i * bit, [this, l = bits[i] == '1'] { net("RF2").drive(host, l ? Drive::High : Drive::Low); });
    sched.at(t0 + bits.size() * bit, [this] { net("RF2").drive(host, Drive::High); });
  }
  size_t count(const std::string& type) const {
    size_t n = 0;
    for (const Event& e : log) n += e.type() == type;
    return n;
  }
};

std::string frame8n1(u8 b) {
  std::string s = "0";
  for (int i = 0; i < 8; ++i) s += ((b >> i) & 1) ? '1' : '0';
  return s + "1";
}

// The levels of the waveform recorded from `edges`, sampled at the middle
// of each of `n` bits from the first falling edge.
std::string decode(const std::vector<std::pair<Time, bool>>& edges, Time bit, size_t n, size_t first = 0) {
  Time t0 = edges.at(first).first;
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    Time t = t0 + i * bit + bit / 2;
    bool level = true;
    for (const auto& [when, l] : edges)
      if (when <= t) level = l;
    out += level ? '1' : '0';
  }
  return out;
}

}  // namespace

TEST(Uart1Registers, ResetValuesImplementedBitsAndAliases) {
  Rig r;
  EXPECT_EQ(r.rd(STA), 0x110u);  // TRMT and RIDLE
  EXPECT_EQ(r.rd(MODE), 0u);
  r.wr(MODE, 0xFFFF7FFF);  // everything but ON
  EXPECT_EQ(r.rd(MODE), 0x7BFFu) << "bit 10 and 31:16 are unimplemented";
  // 11 in URXISEL and UTXISEL is reserved: strict mode reports the write.
  EXPECT_THROW(r.wr(STA, 0xFFFFFFFF), SimError);
  r.bus.set_strict(false);
  r.wr(STA, 0xFFFFFFFF);
  // Read-only status stays as the hardware has it; OERR cannot be set.
  EXPECT_EQ(r.rd(STA), 0x01FFFCE0u | Uart1::TRMT | Uart1::RIDLE);
  r.wr(STA + CLR, 0x01FFFCE0);
  EXPECT_EQ(r.rd(STA), 0x110u);
  r.wr(BRG, 0xFFFFFFFF);
  EXPECT_EQ(r.rd(BRG), 0xFFFFu);
  // U1TXREG and U1RXREG have no CLR/SET/INV: strict mode rejects them.
  r.bus.set_strict(true);
  EXPECT_THROW(r.bus.store(r.base + TXREG + SET, 4, 1), SimError);
  EXPECT_THROW(r.bus.load(r.base + RXREG + CLR, 4), SimError);
}

TEST(Uart1Tx, BitRateOnTheNet) {
  struct Case {
    u64 pbclk;
    u32 brg;
    bool brgh;
    Time bit_ps;
  };
  const Case cases[] = {
      {10'000'000, 64, false, 104'000'000},   // 9615 baud
      {40'000'000, 259, false, 104'000'000},  // 9615 baud
      {10'000'000, 259, true, 104'000'000},   // 4 x 260 clocks
      {40'000'000, 86, true, 8'700'000},      // ~115 kbaud
  };
  for (const Case& c : cases) {
    Rig r(c.pbclk);
    r.start(c.brg, c.brgh ? Uart1::BRGH : 0);
    EXPECT_EQ(r.owned("RF8"), true);
    EXPECT_TRUE(r.net("RF8").level()) << "idle high";
    r.tx_edges.clear();
    r.wr(TXREG, 0x55);  // 0 1010101 0 1: an edge at every bit boundary
    r.run_for(20 * c.bit_ps);
    ASSERT_EQ(r.tx_edges.size(), 10u) << c.brg;
    for (size_t i = 1; i < r.tx_edges.size(); ++i)
      EXPECT_EQ(r.tx_edges[i].first - r.tx_edges[i - 1].first, c.bit_ps) << c.brg << " edge " << i;
    EXPECT_EQ(decode(r.tx_edges, c.bit_ps, 10), frame8n1(0x55));
    // The start bit begins within one baud-clock tick of the write.
    Time tick = c.bit_ps / (c.brgh ? 4 : 16);
    EXPECT_LE(r.tx_edges[0].first, tick);
  }
}

TEST(Uart1Tx, FrameFormats) {
  struct Case {
    u32 mode;
    u16 data;
    const char* levels;  // start, data LSB first, parity, stop(s)
  };
  const Case cases[] = {
      {0 << 1, 0x01, "0100000001"},           // 8N1
      {1 << 1, 0x01, "01000000011"},          // 8E1: one 1, parity 1
      {1 << 1, 0x03, "01100000001"},          // 8E1: two 1s, parity 0
      {2 << 1, 0x01, "01000000001"},          // 8O1
      {3 << 1, 0x1A5, "01010010111"},         // 9N1: bit 8 sent
      {Uart1::STSEL, 0x80, "000000001" "11"}, // 8N2
  };
  for (const Case& c : cases) {
    Rig r;
    r.start(64, c.mode);
    r.tx_edges.clear();
    r.wr(TXREG, c.data);
    r.run_for(us(104) * 14);
    std::string want = c.levels;
    EXPECT_EQ(decode(r.tx_edges, us(104), want.size()), want) << "mode " << c.mode;
    EXPECT_TRUE(r.rd(STA) & Uart1::TRMT) << "mode " << c.mode;
  }
}

TEST(Uart1Tx, FifoHoldsEightBehindTheShiftRegister) {
  Rig r;
  r.start(64);
  r.tx_edges.clear();
  for (int i = 0; i < 8; ++i) {
    r.wr(TXREG, 'a' + i);
    EXPECT_FALSE(r.rd(STA) & Uart1::UTXBF) << i;  // the first went to the shift register
  }
  r.wr(TXREG, 'i');
  EXPECT_TRUE(r.rd(STA) & Uart1::UTXBF) << "8 in the FIFO, 1 in the shift register";
  r.wr(TXREG, 'X');  // lost
  EXPECT_EQ(r.count("uart-lost"), 1u);
  EXPECT_FALSE(r.rd(STA) & Uart1::TRMT);
  // The FIFO frees a slot when the shift register takes the next character,
  // at the end of the first stop bit.
  r.run_for(0);  // the start bit begins on this baud-clock tick
  Time start = r.tx_edges.at(0).first;
  r.run_for(start + us(104) * 10 - 1 - r.sched.now());
  EXPECT_TRUE(r.rd(STA) & Uart1::UTXBF);
  r.run_for(1);
  EXPECT_FALSE(r.rd(STA) & Uart1::UTXBF);
  r.run_for(ms(12));
  std::string got;
  for (size_t i = 0; i < 9; ++i) {
    // characters follow back to back: each start bit begins 10 bits after the last
    std::string bits = decode(r.tx_edges, us(104), 100);
    std::string f = bits.substr(i * 10, 10);
    ASSERT_EQ(f.front(), '0');
    ASSERT_EQ(f.back(), '1');
    u8 b = 0;
    for (int k = 0; k < 8; ++k) b |= (f[1 + k] == '1') << k;
    got += static_cast<char>(b);
  }
  EXPECT_EQ(got, "abcdefghi");
}

TEST(Uart1Tx, TrmtFromWriteToEndOfLastStopBit) {
  Rig r;
  r.start(64);
  r.run_for(us(333));  // somewhere between baud ticks
  r.tx_edges.clear();
  r.wr(TXREG, 0xFF);
  EXPECT_FALSE(r.rd(STA) & Uart1::TRMT);
  r.run_for(us(110));
  ASSERT_EQ(r.tx_edges.size(), 2u);  // the start bit fell and rose again
  Time start = r.tx_edges[0].first;
  Time end = start + 10 * us(104);
  r.run_for(end - 1 - r.sched.now());
  EXPECT_FALSE(r.rd(STA) & Uart1::TRMT);
  r.run_for(1);
  EXPECT_TRUE(r.rd(STA) & Uart1::TRMT);
}

TEST(Uart1Tx, InterruptLevelsPerUtxisel) {
  struct Case {
    u32 utxisel;
    // flag after clearing it: idle, 1 char queued (shift register busy),
    // 9 chars queued (FIFO full), shift register busy with empty FIFO
    bool idle, one, full, draining;
  };
  const Case cases[] = {
      {0, true, true, false, true},  // while a FIFO slot is free
      {2, true, true, false, true},  // while the FIFO is empty
  };
  for (const Case& c : cases) {
    Rig r;
    r.start(64, 0, Uart1::UTXEN | (c.utxisel << 14));
    auto flag_after_clear = [&] {
      r.irq.clear(irq::kUart1Tx);
      return r.irq.flag[irq::kUart1Tx];
    };
    EXPECT_EQ(flag_after_clear(), c.idle) << c.utxisel;
    r.wr(TXREG, 1);
    EXPECT_EQ(flag_after_clear(), c.one) << c.utxisel;
    r.wr(TXREG, 2);
    EXPECT_EQ(flag_after_clear(), c.utxisel == 0) << c.utxisel << " one in the FIFO";
    for (int i = 0; i < 7; ++i) r.wr(TXREG, 3 + i);
    EXPECT_EQ(flag_after_clear(), c.full) << c.utxisel;
    r.run_for(us(104) * 10 * 8 + us(200));  // 8 characters sent, the 9th on the wire
    EXPECT_EQ(flag_after_clear(), c.draining) << c.utxisel;
    r.run_for(ms(2));
    EXPECT_TRUE(flag_after_clear()) << c.utxisel << " all sent";
    // Turning the transmitter off drops the condition.
    r.wr(STA + CLR, Uart1::UTXEN);
    EXPECT_FALSE(flag_after_clear()) << c.utxisel;
  }
}

// On the chip, time moves in instruction steps and an event is handed over
// at the end of the instruction it falls in. Back-to-back characters must
// still keep to the bit grid: each start bit follows the previous stop bit
// by exactly one frame, however late the end of that frame was seen.
TEST(Uart1Tx, BackToBackCharactersKeepTheBitGridWhenEventsComeLate) {
  Rig r;
  r.start(64);
  r.tx_edges.clear();
  for (int i = 0; i < 8; ++i) r.wr(TXREG, 0x55);
  int sent = 8;
  const Time step = ns(170);  // no divisor of the bit time
  const Time until = r.sched.now() + 20 * 10 * us(104) + ms(1);
  while (r.sched.now() < until) {
    r.sched.advance(step);
    if (r.sched.next_time() <= r.sched.now()) r.sched.run_due();
    if (sent < 20 && !(r.rd(STA) & Uart1::UTXBF)) {
      r.wr(TXREG, 0x55);
      ++sent;
    }
  }
  std::vector<Time> starts;  // falling edges of the start bits
  for (size_t i = 0; i < r.tx_edges.size(); i += 10) starts.push_back(r.tx_edges[i].first);
  ASSERT_EQ(r.tx_edges.size(), 200u);  // 0x55 8N1: every bit is an edge
  // Each edge is seen up to one step late, and no lateness carries over.
  for (size_t k = 0; k < starts.size(); ++k) {
    long long off = static_cast<long long>(starts[k] - starts[0]) - static_cast<long long>(k * 10 * us(104));
    EXPECT_LE(std::llabs(off), static_cast<long long>(step)) << k;
  }
}

// UTXISEL = 01, "interrupt is generated and asserted when all characters
// have been transmitted": one event at the end of the last stop bit (TRMT
// going to 1), not a condition held while TRMT is 1.
TEST(Uart1Tx, AllSentInterruptIsAnEventAtTheEndOfTheLastStopBit) {
  Rig r;
  r.start(64, 0, Uart1::UTXEN | (1u << 14));
  EXPECT_FALSE(r.irq.flag[irq::kUart1Tx]) << "enabling an idle transmitter sends nothing";
  // Three characters back to back: a single event, when the third has gone.
  r.run_for(us(333));
  r.tx_edges.clear();
  for (u32 c : {0x55u, 0x0Fu, 0xFFu}) r.wr(TXREG, c);
  r.run_for(us(110));
  ASSERT_FALSE(r.tx_edges.empty());
  Time end = r.tx_edges[0].first + 30 * us(104);
  r.run_for(end - 1 - r.sched.now());
  EXPECT_TRUE(r.irq.raised.empty()) << "not at the end of the first or second character";
  EXPECT_FALSE(r.rd(STA) & Uart1::TRMT);
  r.run_for(1);
  EXPECT_TRUE(r.rd(STA) & Uart1::TRMT);
  EXPECT_EQ(r.irq.raised, (std::vector<unsigned>{irq::kUart1Tx}));
  // Cleared while the transmitter stays idle, the flag stays clear.
  r.irq.clear(irq::kUart1Tx);
  r.run_for(ms(5));
  EXPECT_FALSE(r.irq.flag[irq::kUart1Tx]);
  EXPECT_FALSE(r.irq.level[irq::kUart1Tx]);
  // A character written from the handler (as in an interrupt-driven burst)
  // gives the next event only when it has gone.
  r.wr(TXREG, 'x');
  r.run_for(us(104) * 10 - us(10));
  EXPECT_FALSE(r.irq.flag[irq::kUart1Tx]);
  r.run_for(ms(1));
  EXPECT_TRUE(r.irq.flag[irq::kUart1Tx]);
  EXPECT_EQ(r.irq.raised.size(), 2u);
  // An abort is no completed transmission.
  r.irq.clear(irq::kUart1Tx);
  r.wr(TXREG, 'y');
  r.run_for(us(300));
  r.wr(STA + CLR, Uart1::UTXEN);
  r.run_for(ms(2));
  EXPECT_FALSE(r.irq.flag[irq::kUart1Tx]);
  EXPECT_TRUE(r.rd(STA) & Uart1::TRMT);
}

TEST(Uart1Tx, BreakIsThirteenLowBitsThenUtxbrkClears) {
  Rig r;
  r.start(64);
  r.tx_edges.clear();
  r.wr(STA + SET, Uart1::UTXBRK);
  r.wr(TXREG, 0x55);  // value ignored
  r.wr(TXREG, 0xFF);  // follows the break
  r.run_for(ms(3));
  ASSERT_GE(r.tx_edges.size(), 3u);
  EXPECT_EQ(r.tx_edges[1].first - r.tx_edges[0].first, 13 * us(104));
  EXPECT_EQ(decode(r.tx_edges, us(104), 24), "0000000000000" "1" "0111111111");
  EXPECT_FALSE(r.rd(STA) & Uart1::UTXBRK);
}

TEST(Uart1, TerminalLoopbackBothWays) {
  Rig r;
  Terminal term;
  term.attach(r.ctx);
  r.start(64);
  term.send("Hi");
  r.run_for(ms(3));
  EXPECT_EQ(r.rd(STA) & Uart1::URXDA, Uart1::URXDA);
  EXPECT_EQ(r.rd(RXREG), u32('H'));
  EXPECT_EQ(r.rd(RXREG), u32('i'));
  EXPECT_FALSE(r.rd(STA) & Uart1::URXDA);
  r.wr(TXREG, 'Z');
  r.wr(TXREG, 0x00);
  r.run_for(ms(3));
  EXPECT_EQ(term.received(), (std::vector<u8>{'Z', 0x00}));
  ASSERT_EQ(r.count("uart-tx"), 2u);
  EXPECT_EQ(term.framing_errors(), 0u);
}

TEST(Uart1, WrongPeripheralClockGivesTerminalErrors) {
  // The BRG value for 10 MHz on a board whose PBCLK is really 8 MHz:
  // 7692 baud, 20% slow.
  Rig r(8'000'000);
  Terminal term;
  term.attach(r.ctx);
  r.start(64);
  for (char c : std::string("TpValue: 25.0\r\n")) r.wr(TXREG, u8(c));
  r.run_for(ms(40));
  EXPECT_GT(term.framing_errors(), 0u);
  std::string got(term.received().begin(), term.received().end());
  EXPECT_NE(got, "TpValue: 25.0\r\n");
}

TEST(Uart1Rx, InterruptLevelsPerUrxisel) {
  struct Case {
    u32 urxisel;
    size_t need;  // characters for the flag to stay set
  };
  const Case cases[] = {{0, 1}, {1, 4}, {2, 6}};
  for (const Case& c : cases) {
    Rig r;
    Terminal term;
    term.attach(r.ctx);
    r.start(64, 0, Uart1::URXEN | (c.urxisel << 6));
    for (size_t n = 1; n <= 7; ++n) {
      term.send("x");
      r.run_for(us(1100));
      r.irq.clear(irq::kUart1Rx);
      EXPECT_EQ(r.irq.flag[irq::kUart1Rx], n >= c.need) << "urxisel " << c.urxisel << " with " << n;
    }
    // Reading below the threshold lets the flag be cleared.
    while (r.uart->rx_fifo_count() >= c.need) r.rd(RXREG);
    r.irq.clear(irq::kUart1Rx);
    EXPECT_FALSE(r.irq.flag[irq::kUart1Rx]) << c.urxisel;
  }
}

TEST(Uart1Rx, OverrunKeepsFifoStopsReceiverAndClearingOerrFlushes) {
  Rig r;
  Terminal term;
  term.attach(r.ctx);
  r.start(64);
  term.send("123456789A");  // 8 fit; the 9th overruns; the 10th is ignored
  r.run_for(ms(12));
  u32 sta = r.rd(STA);
  EXPECT_TRUE(sta & Uart1::OERR);
  EXPECT_EQ(r.uart->rx_fifo_count(), 8u);
  EXPECT_EQ(std::count(r.irq.raised.begin(), r.irq.raised.end(), irq::kUart1Error), 1);
  EXPECT_EQ(r.rd(RXREG), u32('1')) << "the FIFO keeps the characters before the overrun";
  term.send("B");
  r.run_for(ms(2));
  EXPECT_EQ(r.uart->rx_fifo_count(), 7u) << "receiver stopped while OERR is set";
  r.wr(STA + CLR, Uart1::OERR);
  EXPECT_FALSE(r.rd(STA) & (Uart1::OERR | Uart1::URXDA)) << "clearing OERR empties the FIFO";
  term.send("C");
  r.run_for(ms(2));
  EXPECT_EQ(r.uart->rx_fifo_count(), 1u);
  EXPECT_EQ(r.rd(RXREG), u32('C'));
}

TEST(Uart1Rx, FramingAndParityErrorsTravelWithTheirCharacter) {
  Rig r;
  r.start(64, 1 << 1);  // 8E1
  // 0x41 has two 1s: even parity bit 0. Frame 1: bad stop bit; frame 2:
  // wrong parity; frame 3: good.
  r.line("0" "10000010" "0" "0", us(104));
  r.run_for(us(104) * 12);
  r.line("0" "10000010" "1" "1", us(104));
  r.run_for(us(104) * 12);
  r.line("0" "10000010" "0" "1", us(104));
  r.run_for(us(104) * 12);
  ASSERT_EQ(r.uart->rx_fifo_count(), 3u);
  EXPECT_EQ(r.rd(STA) & (Uart1::FERR | Uart1::PERR), Uart1::FERR);
  EXPECT_EQ(r.rd(RXREG), 0x41u);
  EXPECT_EQ(r.rd(STA) & (Uart1::FERR | Uart1::PERR), Uart1::PERR);
  EXPECT_EQ(r.rd(RXREG), 0x41u);
  EXPECT_EQ(r.rd(STA) & (Uart1::FERR | Uart1::PERR), 0u);
  EXPECT_EQ(r.rd(RXREG), 0x41u);
  EXPECT_EQ(std::count(r.irq.raised.begin(), r.irq.raised.end(), irq::kUart1Error), 2);
}

TEST(Uart1Rx, MajorityOfThreeSamplesInSixteenXMode) {
  // A 6 us glitch high in the middle of data bit 0 (a 0). The line starts
  // on a baud-clock tick (the module was just enabled), so the 16x samples
  // of that bit fall at 149.5, 156 and 162.5 us and only the middle one
  // sees the glitch; 4x mode takes one sample, at 156 us, and is fooled.
  // A low shorter than half a bit is a false start and produces nothing.
  struct Case {
    u32 mode;
    u32 brg;
    u32 expect;
  };
  const Case cases[] = {{0, 64, 0x00}, {Uart1::BRGH, 259, 0x01}};
  for (const Case& c : cases) {
    Rig r;
    r.start(c.brg, c.mode);
    r.line("0000000001", us(104));
    r.sched.at(r.sched.now() + us(153), [&] { r.net("RF2").drive(r.host, Drive::High); });
    r.sched.at(r.sched.now() + us(159), [&] { r.net("RF2").drive(r.host, Drive::Low); });
    r.run_for(us(104) * 12);
    ASSERT_EQ(r.uart->rx_fifo_count(), 1u) << c.mode;
    EXPECT_EQ(r.rd(RXREG), c.expect) << c.mode;
    // false start
    r.line("0", us(20));
    r.run_for(us(104) * 12);
    EXPECT_EQ(r.uart->rx_fifo_count(), 0u) << c.mode;
    EXPECT_TRUE(r.rd(STA) & Uart1::RIDLE);
  }
}

TEST(Uart1, RidleLowWhileACharacterArrives) {
  Rig r;
  r.start(64);
  r.line(frame8n1('k'), us(104));
  r.run_for(us(50));
  EXPECT_FALSE(r.rd(STA) & Uart1::RIDLE);
  r.run_for(us(104) * 10);
  EXPECT_TRUE(r.rd(STA) & Uart1::RIDLE);
  EXPECT_EQ(r.rd(RXREG), u32('k'));
}

TEST(Uart1, TurningOffAbortsReleasesPinsAndClearsStatus) {
  Rig r;
  r.start(64);
  r.wr(TXREG, 0x00);
  r.wr(TXREG, 0x01);
  r.line(frame8n1('q'), us(104));
  r.run_for(ms(2));
  r.line(frame8n1('r'), us(104));
  r.run_for(us(300));  // mid-character on both lines
  EXPECT_TRUE(r.owned("RF8") && r.owned("RF2"));
  r.wr(MODE + CLR, Uart1::ON);
  EXPECT_FALSE(r.owned("RF8"));
  EXPECT_FALSE(r.owned("RF2"));
  EXPECT_TRUE(r.net("RF8").level()) << "the UART's driver let go";
  EXPECT_EQ(r.rd(STA), 0x110u) << "UTXEN/URXEN and all status cleared";
  EXPECT_EQ(r.rd(BRG), 64u);
  size_t edges = r.tx_edges.size();
  r.run_for(ms(3));
  EXPECT_EQ(r.tx_edges.size(), edges) << "transmission aborted";
  EXPECT_EQ(r.uart->rx_fifo_count(), 0u);
}

TEST(Uart1, LoopbackFeedsTheTransmitterToTheReceiver) {
  Rig r;
  r.start(64, Uart1::LPBACK);
  r.line(frame8n1('p'), us(104));  // ignored: the RX pin is disconnected
  r.wr(TXREG, 'L');
  r.run_for(ms(2));
  ASSERT_EQ(r.uart->rx_fifo_count(), 1u);
  EXPECT_EQ(r.rd(RXREG), u32('L'));
  EXPECT_EQ(decode(r.tx_edges, us(104), 10), frame8n1('L')) << "the TX pin still works";
}

TEST(Uart1, SigrokDecodesTheTransmitterWaveform) {
  Rig r;
  std::string path = ::testing::TempDir() + "uart1_tx_" + std::to_string(getpid()) + ".vcd";
  {
    VcdWriter vcd(path, r.sched, {{"U1TX", &r.net("RF8")}});
    r.start(64);
    r.run_for(us(500));
    for (char c : std::string("OK\r\n")) r.wr(TXREG, u8(c));
    r.run_for(ms(5));
    vcd.finish(r.sched.now());
  }
  std::string out;
  FILE* p = ::popen(("sigrok-cli -I vcd:downsample=100 -i " + path +
                     " -P uart:rx=U1TX:baudrate=9615 -A uart=rx-data 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[1024];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  EXPECT_EQ(out, "uart-1: 4F\nuart-1: 4B\nuart-1: 0D\nuart-1: 0A\n");
}

// The UART as the chip builds it: registered at its address, its pins taken
// from port F, its flags in the interrupt controller.
TEST(Uart1OnTheChip, PinsFlagsAndRegistersThroughTheChip) {
  Scheduler sched;
  EventBus events;
  Chip chip(sched, events, Chip::Options{});
  chip.power_on();
  SfrBus& bus = chip.sfr();
  constexpr u32 U1 = 0x1F806000, TRISF = 0x1F886140, LATF = 0x1F886160, IFS0 = 0x1F881030;
  auto run_for = [&](Time dt) {
    sched.run_until(sched.now() + dt);
  };
  // The port drives RF8 low; the UART takes the pin over while it transmits.
  bus.store(TRISF + CLR, 4, 1u << 8);
  bus.store(LATF + CLR, 4, 1u << 8);
  EXPECT_FALSE(chip.net("RF8").level());
  u64 pb = chip.clocks().pbclk_hz();
  u32 brg = static_cast<u32>((pb + 8 * 9600) / (16 * 9600)) - 1;
  ASSERT_LT(brg, 65536u);
  Rng rng{3};
  DeviceContext ctx{sched, events, rng, [&](std::string_view n) -> Net& { return chip.net(n); }};
  Terminal term;
  term.set_param("baud", std::to_string(pb / (16 * (brg + 1))));
  term.attach(ctx);
  bus.store(U1 + BRG, 4, brg);
  bus.store(U1 + STA, 4, Uart1::UTXEN | Uart1::URXEN);
  bus.store(U1 + MODE + SET, 4, Uart1::ON);
  EXPECT_TRUE(chip.net("RF8").level()) << "UART idle high over the port's latch";
  // UTXISEL = 00: U1TXIF comes back at once after a clear while there is room.
  EXPECT_TRUE(bus.load(IFS0, 4) & (1u << 28));
  bus.store(IFS0 + CLR, 4, 1u << 28);
  EXPECT_TRUE(bus.load(IFS0, 4) & (1u << 28));
  bus.store(U1 + TXREG, 4, 'A');
  term.send("b");
  run_for(16 * (brg + 1) * chip.clocks().pbclk_period * 12);
  EXPECT_EQ(term.received(), (std::vector<u8>{'A'}));
  EXPECT_TRUE(bus.load(IFS0, 4) & (1u << 27));
  EXPECT_EQ(bus.load(U1 + RXREG, 4), u32('b'));
  bus.store(IFS0 + CLR, 4, 1u << 27);
  EXPECT_FALSE(bus.load(IFS0, 4) & (1u << 27)) << "FIFO empty: the flag stays clear";
  bus.store(U1 + STA + CLR, 4, Uart1::UTXEN);
  bus.store(IFS0 + CLR, 4, 1u << 28);
  EXPECT_FALSE(bus.load(IFS0, 4) & (1u << 28));
  EXPECT_FALSE(chip.net("RF8").level()) << "the port has the pin back";
}
