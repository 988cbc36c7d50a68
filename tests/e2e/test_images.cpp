// Images on the board where the evidence needs the board's insides: the
// interrupt flags, or the CPU held off while the devices go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/board/brindlemark.h"
#include "sim/devices/key.h"
#include "sim/devices/terminal.h"

using namespace vb;

namespace {

constexpr u32 U1STA = 0x1F806010, IFS1 = 0x1F881040, IEC0 = 0x1F881060, IEC1 = 0x1F881070, IPC6 = 0x1F8810F0;
constexpr u32 T1CON = 0x1F800600, CNCON = 0x1F8861C0, CNEN = 0x1F8861D0, CNPUE = 0x1F8861E0;
constexpr u32 OERR = 1u << 1, CNIF = 1u << 0;

std::string image(const char* name) { return std::string(FIRMWARE_DIR) + "/" + name + ".elf"; }

struct ImageRun {
  Board board;
  std::vector<Event> log;
  explicit ImageRun(const char* name, u64 seed = 1) : board(Board::Options{seed, true}) {
    board.events().listen([this](const Event& e) { log.push_back(e); });
    board.load_image(image(name));
  }
  void run_for(Time dt) { board.run_until(board.sched().now() + dt); }
  u32 sfr(u32 paddr) { return board.chip().sfr().load(paddr, 4); }
};

const std::string kEnd = "\r\n\r\n";
const std::string kTexts[4] = {"www.korvanex.com", "korvanex tech co.,ltd", "Brindlemark V1", "Chat: korvanex01"};

}  // namespace

// A burst of typing while the receive interrupt is held off (here: the CPU
// stands still for a dozen character times while the line goes on) overruns
// the receive FIFO. clockbanner takes the eight characters the FIFO kept,
// then clears OERR, so what is typed afterwards arrives; the listed routine
// never cleared it, and the receiver would have stayed stopped for good.
TEST(Clockbanner, ReceptionGoesOnAfterAnOverrun) {
  ImageRun r("clockbanner");
  Terminal* term = r.board.find<Terminal>();
  ASSERT_NE(term, nullptr);
  r.board.start();
  r.run_for(ms(1500));  // the first cycle has gone; line4's pause
  const size_t first = term->received().size();
  std::string all_texts;
  for (const std::string& t : kTexts) all_texts += t + kEnd;
  ASSERT_EQ(std::string(term->received().begin(), term->received().end()), all_texts);

  // As a debugger would find the set-up: UART1 at level 4, sub-priority 1,
  // its receive interrupt on; Timer1 off with its interrupt disabled.
  const u32 ipc6 = r.sfr(IPC6);
  EXPECT_EQ((ipc6 >> 2) & 7, 4u);
  EXPECT_EQ(ipc6 & 3, 1u);
  EXPECT_TRUE(r.sfr(IEC0) & (1u << 27));
  EXPECT_FALSE(r.sfr(T1CON) & (1u << 15));
  EXPECT_FALSE(r.sfr(IEC0) & (1u << 4));

  term->send("ABCDEFGHIJKL");
  r.board.sched().run_until(r.board.sched().now() + ms(14));  // the CPU held off
  EXPECT_TRUE(r.sfr(U1STA) & OERR);
  size_t lost = 0;
  for (const Event& e : r.log) lost += e.type() == "uart-lost";
  EXPECT_EQ(lost, 1u) << "the 9th character is lost, the receiver stops";

  r.run_for(ms(2));  // the interrupt runs again
  EXPECT_FALSE(r.sfr(U1STA) & OERR);
  term->send("xyz");
  r.run_for(ms(900));  // the next cycle

  std::string ring = std::string("ABCDEFGH") + "xyz" + std::string(5, '\0');
  std::string want = ring.substr(0, 1) + kTexts[0] + kEnd + ring.substr(1);
  for (int k = 1; k < 4; ++k) want += kTexts[k] + kEnd;
  const std::vector<u8>& got = term->received();
  ASSERT_GE(got.size(), first + want.size());
  EXPECT_EQ(std::string(got.begin() + first, got.begin() + first + want.size()), want);
}

// A press lights the crossed LED "at once": within the change interrupt's
// latency (entry, two PORTB reads, the latch write), a few microseconds,
// wherever the press falls in the main loop's wait.
TEST(Pinwatch, PressLightsTheCrossedLedWithinTheInterruptLatency) {
  ImageRun r("pinwatch");
  r.board.start();
  r.run_for(ms(1500));
  // The set-up: CN on RB2 (CN4) and RB3 (CN5) only, no internal pull-ups,
  // the module on, its interrupt enabled at level 4, sub-priority 1.
  EXPECT_EQ(r.sfr(CNEN), (1u << 4) | (1u << 5));
  EXPECT_EQ(r.sfr(CNPUE), 0u);
  EXPECT_TRUE(r.sfr(CNCON) & (1u << 15));
  EXPECT_TRUE(r.sfr(IEC1) & 1u);
  EXPECT_EQ((r.sfr(IPC6) >> 18) & 7, 4u);
  EXPECT_EQ((r.sfr(IPC6) >> 16) & 3, 1u);
  Time worst = 0;
  for (const char* pin : {"RB2", "RB3"}) {
    const char* led = std::string(pin) == "RB2" ? "RE3" : "RE2";
    Key* key = r.board.key(pin);
    ASSERT_NE(key, nullptr);
    ASSERT_FALSE(r.board.chip().net(led).level());
    const Time t0 = r.board.sched().now();
    key->press();
    while (!r.board.chip().net(led).level() && r.board.sched().now() < t0 + ms(1)) r.run_for(ns(100));
    const Time latency = r.board.sched().now() - t0;
    EXPECT_LT(latency, us(20)) << pin;
    worst = std::max(worst, latency);
    key->release();
    r.run_for(ms(450));  // the next pass puts the LED out
  }
  std::printf("pinwatch: press to LED %.1f us at most\n", static_cast<double>(worst) / us(1));
}

// The race the loop's single-bit clears exist for: RE3 is lit and the loop
// is about to clear it when a press of RB3 makes the interrupt set RE2. A
// read-modify-write clear would write RE2's old 0 back; LATECLR cannot.
// A first pass finds where the loop clears RE3; then the RB3 presses sweep
// the 20 us before that point in 0.5 us steps (one trial every other pass,
// so RE2 is dark again for the next), so some land between the loop's test
// of RE2 and its clear of RE3. Each press must light RE2; an RE2 lit before
// the RE3 clear either goes out in the loop's own RE2 step (before the RE3
// clear) or stays lit to the next pass; RE2 never goes out with RE3.
TEST(Pinwatch, AnLedSetWhileTheLoopClearsTheOtherIsNeverLost) {
  ImageRun r("pinwatch");
  std::vector<std::pair<Time, bool>> re2, re3;
  std::vector<Time> beats;
  Chip& chip = r.board.chip();
  chip.net("RE2").watch([&](bool l) { re2.emplace_back(r.board.sched().now(), l); });
  chip.net("RE3").watch([&](bool l) { re3.emplace_back(r.board.sched().now(), l); });
  chip.net("RB5").watch([&](bool) { beats.push_back(r.board.sched().now()); });
  r.board.start();
  Key* rb2 = r.board.key("RB2");
  Key* rb3 = r.board.key("RB3");
  ASSERT_TRUE(rb2 && rb3);
  r.run_for(ms(2200));  // past the blink and two quiet passes
  ASSERT_GE(beats.size(), 3u);
  const Time pass = beats.back() - beats[beats.size() - 2];
  const auto beat_after = [&](Time after) {
    while (beats.back() <= after) r.run_for(us(50));
    return *std::upper_bound(beats.begin(), beats.end(), after);
  };
  const auto first_edge = [](const std::vector<std::pair<Time, bool>>& e, Time after, bool level) {
    for (const auto& [t, l] : e)
      if (t > after && l == level) return t;
    return Time(0);
  };
  // One trial: RE3 lit early in the pass, RB3 pressed at b + at, released
  // 1 ms later; returns the pass boundary it ends at.
  const auto trial = [&](Time b, Time at) {
    r.board.run_until(b + ms(50));
    rb2->press();
    r.run_for(ms(1));
    rb2->release();
    r.board.run_until(b + at);
    rb3->press();
    r.board.run_until(b + at + ms(1));
    rb3->release();
    return beat_after(b + ms(100));
  };
  // Where the loop clears RE3 when the RB3 press comes after it.
  Time b = beats.back();
  Time end = trial(b, pass + ms(20));
  const Time clear_at = first_edge(re3, b + ms(51), false) - b;
  ASSERT_GT(clear_at, pass - ms(1));
  b = beat_after(beat_after(end));  // RE2, lit in the next pass, goes out
  int hits = 0;
  for (int k = 0; k < 40; ++k) {
    const Time target = b + clear_at + us(2) - k * ns(500);
    end = trial(b, target - b);
    const Time rise = first_edge(re2, target, true);
    const Time clear = first_edge(re3, b + ms(51), false);
    r.board.run_until(end + ms(1));
    ASSERT_NE(rise, 0u) << "press " << k << " lit nothing";
    ASSERT_NE(clear, 0u) << k;
    EXPECT_LT(rise - target, us(20)) << "press " << k << " lit RE2 late";
    const Time fall = first_edge(re2, rise, false);
    EXPECT_NE(fall, clear) << "press " << k << ": RE2 went out with RE3";
    if (rise < clear && (fall == 0 || fall > clear)) {
      hits += clear - rise < us(15);
      b = beat_after(end);
      EXPECT_GT(first_edge(re2, rise, false), clear + ms(300)) << "press " << k << ": RE2 lost before the next pass";
    } else {
      b = beat_after(end);
    }
  }
  EXPECT_GE(hits, 1) << "no press fell between the loop's RE2 test and its RE3 clear: nothing was tested";
  std::printf("pinwatch: %d of 40 presses set RE2 just before the loop cleared RE3\n", hits);
}

// Contact bounce: one press of a bouncing key gives several change
// interrupts (the flag is set again and again), a clean one exactly one;
// either way the crossed LED lights and the other stays dark.
TEST(Pinwatch, BounceGivesSeveralInterruptsAndNoOtherEffect) {
  for (u64 seed : {1, 2, 3, 4}) {
    for (bool bounce : {false, true}) {
      ImageRun r("pinwatch", seed);
      r.board.set("key1", "bounce", bounce ? "2ms" : "0us");
      r.board.start();
      r.run_for(ms(1500));  // past the blink, inside the first pass's wait
      Key* key = r.board.key("RB2");
      ASSERT_NE(key, nullptr);
      key->press();
      int rises = 0;
      bool flag = false;
      for (int i = 0; i < 4000; ++i) {  // 4 ms in 1 us steps
        r.run_for(us(1));
        bool now = r.sfr(IFS1) & CNIF;
        rises += now && !flag;
        flag = now;
      }
      if (bounce)
        EXPECT_GE(rises, 2) << "seed " << seed;
      else
        EXPECT_EQ(rises, 1) << "seed " << seed;
      EXPECT_TRUE(r.board.chip().net("RE3").level()) << "seed " << seed;
      EXPECT_FALSE(r.board.chip().net("RE2").level()) << "seed " << seed;
      for (const Event& e : r.log) EXPECT_NE(e.type(), "fault");
    }
  }
}
