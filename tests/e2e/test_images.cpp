// Images on the board where the evidence needs the board's insides: the
// interrupt flags, or the CPU held off while the devices go on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board/brindlemark.h"
#include "sim/devices/key.h"
#include "sim/devices/terminal.h"

using namespace vb;

namespace {

constexpr u32 U1STA = 0x1F806010, IFS1 = 0x1F881040;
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
