// The SD card model against the SD Physical Layer Simplified Specification
// (SPI mode), driven by a bit-banged mode-0 master on its four lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "sim/devices/sdcard.h"
#include "tests/support/rig.h"

using namespace vb;
using namespace vb::test;

namespace {

// A mode-0 SPI master at 5 MHz on RG6 (SCK), RG8 (MOSI), RG7 (MISO, pulled
// up as on the board), RG9 (CS).
struct Master {
  DeviceRig& b;
  Time h = ns(100);
  explicit Master(DeviceRig& bench) : b(bench) {
    b.set("RG6", false);
    b.set("RG8", true);
    b.set("RG9", true);
    Net& m = b.net("RG7");
    m.drive(m.add_driver("pull-up"), Drive::PullUp);
  }
  void step() { b.run_to(b.sched.now() + h); }
  bool miso() { return b.net("RG7").level(); }
  u8 xfer(u8 v) {
    u8 in = 0;
    for (int i = 7; i >= 0; --i) {
      b.set("RG8", (v >> i) & 1);
      step();
      b.set("RG6", true);
      in = static_cast<u8>((in << 1) | (miso() ? 1 : 0));
      step();
      b.set("RG6", false);
    }
    return in;
  }
  void select(bool on) {
    b.set("RG9", !on);
    step();
  }
  void idle_clocks(unsigned n) {  // CS high, MOSI high
    select(false);
    for (unsigned i = 0; i < n; ++i) {
      step();
      b.set("RG6", true);
      step();
      b.set("RG6", false);
    }
  }
  std::vector<u8> frame(u8 cmd, u32 arg, int crc = -1) {
    std::vector<u8> f = {static_cast<u8>(0x40 | cmd), static_cast<u8>(arg >> 24), static_cast<u8>(arg >> 16),
                         static_cast<u8>(arg >> 8), static_cast<u8>(arg)};
    f.push_back(crc >= 0 ? static_cast<u8>(crc) : static_cast<u8>((SdCard::crc7(f.data(), 5) << 1) | 1));
    return f;
  }
  // Sends a frame with CS low and returns the first byte other than 0xFF
  // within 16 polls (0xFF if none). `more` response bytes follow in `rest`.
  u8 cmd(u8 c, u32 arg, int crc = -1, unsigned more = 0, std::vector<u8>* rest = nullptr) {
    select(true);
    for (u8 x : frame(c, arg, crc)) xfer(x);
    u8 r = 0xFF;
    for (int i = 0; i < 16 && r == 0xFF; ++i) r = xfer(0xFF);
    for (unsigned i = 0; i < more; ++i) {
      u8 x = xfer(0xFF);
      if (rest) rest->push_back(x);
    }
    return r;
  }
  std::vector<u8> bytes(unsigned n) {
    std::vector<u8> v;
    for (unsigned i = 0; i < n; ++i) v.push_back(xfer(0xFF));
    return v;
  }
};

struct Card {
  DeviceRig b;
  SdCard sd;
  Master m{b};
  explicit Card(std::vector<std::pair<std::string, std::string>> params = {}) {
    for (auto& [k, v] : params) sd.set_param(k, v);
    sd.attach(b.ctx);
  }
  // Power-up clocks and CMD0: SPI mode, idle.
  void to_idle() {
    m.idle_clocks(80);
    ASSERT_EQ(m.cmd(0, 0), 0x01);
  }
  void to_ready() {
    to_idle();
    u8 r = 0x01;
    for (int i = 0; i < 10 && r == 0x01; ++i) r = m.cmd(1, 0);
    ASSERT_EQ(r, 0x00);
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const Event& e : b.of_type("sd-error")) out.push_back(e.get("error"));
    return out;
  }
  bool has_error(const std::string& what) const {
    for (const auto& e : errors())
      if (e == what) return true;
    return false;
  }
};

std::vector<u8> pattern(unsigned seed) {
  std::vector<u8> d(512);
  for (unsigned i = 0; i < 512; ++i) d[i] = static_cast<u8>(i * 7 + seed);
  return d;
}

// CMD24 and the block; returns the data response.
u8 write_block(Card& c, u32 arg, const std::vector<u8>& data, int crc = -1) {
  EXPECT_EQ(c.m.cmd(24, arg), 0x00);
  c.m.xfer(0xFF);
  c.m.xfer(0xFE);
  for (u8 x : data) c.m.xfer(x);
  u16 crc16 = crc >= 0 ? static_cast<u16>(crc) : SdCard::crc16(data.data(), 512);
  c.m.xfer(static_cast<u8>(crc16 >> 8));
  c.m.xfer(static_cast<u8>(crc16));
  return c.m.xfer(0xFF);
}

}  // namespace

TEST(SdCard, ChecksumsMatchTheStandardsFrames) {
  // Frames worked out independently (device fact sheet): the byte after the
  // argument is CRC7 << 1 | 1.
  struct Case {
    u8 cmd;
    u32 arg;
    u8 last;
  } cases[] = {{0, 0, 0x95},          {8, 0x1AA, 0x87},  {55, 0, 0x65}, {41, 0x40000000, 0x77},
               {58, 0, 0xFD},         {1, 0, 0xF9},      {9, 0, 0xAF},  {16, 512, 0x15},
               {17, 0, 0x55},         {59, 0, 0x91},     {59, 1, 0x83}};
  DeviceRig b;
  Master m(b);
  for (const Case& c : cases) EXPECT_EQ(m.frame(c.cmd, c.arg)[5], c.last) << "CMD" << int(c.cmd);
  // CRC-16/XMODEM check value (x^16 + x^12 + x^5 + 1, initial 0).
  const u8 text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(SdCard::crc16(text, 9), 0x31C3);
}

TEST(SdCard, PowerUpWantsClocksAndCmd0WithItsCrc) {
  Card c;
  c.m.idle_clocks(40);
  EXPECT_EQ(c.m.cmd(0, 0), 0xFF) << "fewer than 74 clocks: no answer";
  EXPECT_TRUE(c.has_error("power-up"));
  c.m.idle_clocks(40);
  EXPECT_EQ(c.m.cmd(0, 0, 0x01), 0xFF) << "native mode ignores a CMD0 with a bad CRC";
  EXPECT_TRUE(c.has_error("crc"));
  EXPECT_EQ(c.m.cmd(17, 0), 0xFF) << "native mode: nothing but CMD0";
  EXPECT_EQ(c.m.cmd(0, 0), 0x01);
  EXPECT_TRUE(c.sd.in_spi_mode());
  // In SPI mode CMD0 still carries a checked CRC: R1 with the CRC error bit.
  EXPECT_EQ(c.m.cmd(0, 0, 0x01), 0x09);
}

TEST(SdCard, PowerUpClocksWithCsLowCountUnlessStrict) {
  for (bool strict : {false, true}) {
    Card c({{"strict_powerup", strict ? "1" : "0"}, {"ncr", "2"}});
    c.m.select(true);
    for (int i = 0; i < 12; ++i) c.m.xfer(0xFF);  // 96 clocks, CS low
    EXPECT_EQ(c.m.cmd(0, 0), strict ? 0xFF : 0x01) << "strict " << strict;
    EXPECT_EQ(c.b.of_type("sd-timing").size(), strict ? 0u : 1u);
  }
  Card c;
  c.to_idle();
  EXPECT_TRUE(c.b.of_type("sd-timing").empty()) << "the clocks came with CS high";
}

TEST(SdCard, CommandsBeforeInitialisationAreIllegal) {
  Card c;
  c.to_idle();
  EXPECT_EQ(c.m.cmd(17, 0), 0x05);
  EXPECT_EQ(c.m.cmd(24, 0), 0x05);
  EXPECT_EQ(c.m.cmd(16, 512), 0x05);
  EXPECT_EQ(c.errors(), (std::vector<std::string>{"illegal-command", "illegal-command", "illegal-command"}));
  c.to_ready();
  EXPECT_EQ(c.m.cmd(42, 0), 0x04) << "an unknown command once ready";
}

TEST(SdCard, AnswersAsEachCardTypeDoes) {
  struct Case {
    const char* type;
    u8 cmd8;                    // R1 to CMD8(0x1AA)
    std::vector<u8> r7;         // and the four bytes after it
    u8 cmd55;                   // R1 to CMD55
    bool acmd41_ready;          // ACMD41 with HCS gets it ready
    u32 ocr;                    // CMD58 once ready (cmd1 path for mmc)
  } cases[] = {
      {"mmc", 0x05, {}, 0x05, false, 0x80FF8000},
      {"sdsc-v1", 0x05, {}, 0x01, true, 0x80FF8000},
      {"sdsc-v2", 0x01, {0x00, 0x00, 0x01, 0xAA}, 0x01, true, 0x80FF8000},
      {"sdhc", 0x01, {0x00, 0x00, 0x01, 0xAA}, 0x01, true, 0xC0FF8000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    Card c({{"type", k.type}, {"init_tries", "2"}});
    c.to_idle();
    std::vector<u8> r7;
    EXPECT_EQ(c.m.cmd(8, 0x1AA, -1, k.r7.size(), &r7), k.cmd8);
    EXPECT_EQ(r7, k.r7);
    EXPECT_EQ(c.m.cmd(55, 0), k.cmd55);
    if (k.acmd41_ready) {
      std::vector<u8> seen;
      for (int i = 0; i < 3; ++i) {
        if (i > 0) c.m.cmd(55, 0);
        seen.push_back(c.m.cmd(41, 0x40000000));
      }
      EXPECT_EQ(seen, (std::vector<u8>{0x01, 0x01, 0x00})) << "idle init_tries times, then ready";
    } else {
      std::vector<u8> seen;
      for (int i = 0; i < 3; ++i) seen.push_back(c.m.cmd(1, 0));
      EXPECT_EQ(seen, (std::vector<u8>{0x01, 0x01, 0x00}));
    }
    std::vector<u8> ocr;
    EXPECT_EQ(c.m.cmd(58, 0, -1, 4, &ocr), 0x00);
    EXPECT_EQ(ocr, (std::vector<u8>{static_cast<u8>(k.ocr >> 24), static_cast<u8>(k.ocr >> 16),
                                    static_cast<u8>(k.ocr >> 8), static_cast<u8>(k.ocr)}));
  }
}

TEST(SdCard, HighCapacityCardNeverReadyWithoutCmd8AndHcs) {
  Card c({{"type", "sdhc"}, {"init_tries", "1"}});
  c.to_idle();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(c.m.cmd(1, 0), 0x01) << "CMD1 try " << i;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(c.m.cmd(55, 0), 0x01);
    ASSERT_EQ(c.m.cmd(41, 0x40000000), 0x01) << "ACMD41 with HCS but no CMD8, try " << i;
  }
  Card d({{"type", "sdsc-v2"}, {"cmd1", "0"}});
  d.to_idle();
  EXPECT_EQ(d.m.cmd(1, 0), 0x05) << "a card that refuses CMD1";
}

TEST(SdCard, BusyAfterWriteHoldsDoLowAcrossDeselect) {
  Card c({{"busy_ms", "1"}, {"ncr", "2"}});
  c.to_ready();
  auto data = pattern(3);
  u8 resp = write_block(c, 2 * 512, data);
  EXPECT_EQ(resp & 0x1F, 0x05) << "data accepted";
  Time written = c.b.sched.now();
  EXPECT_EQ(c.m.bytes(4), (std::vector<u8>(4, 0x00))) << "busy";
  // Deselected, the card lets DO go at the first clock and keeps programming.
  c.m.select(false);
  EXPECT_FALSE(c.m.miso()) << "DO still driven until a clock comes";
  c.m.idle_clocks(1);
  EXPECT_TRUE(c.m.miso()) << "released: the pull-up";
  c.m.select(true);
  EXPECT_EQ(c.m.xfer(0xFF), 0x00) << "busy again on reselect";
  EXPECT_EQ(c.m.cmd(17, 2 * 512), 0x00) << "a command during busy goes unanswered (all 0x00 bytes)";
  EXPECT_TRUE(c.has_error("busy"));
  c.b.run_to(written + ms(1));
  EXPECT_EQ(c.m.xfer(0xFF), 0xFF) << "programming done";
  auto stored = c.sd.sector(2);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), stored.begin()));
  ASSERT_EQ(c.b.of_type("sd-write").size(), 1u);
  EXPECT_EQ(c.b.of_type("sd-write")[0].get("sector"), "2");
}

TEST(SdCard, WrongStartTokenEndsTheWrite) {
  Card c;
  c.to_ready();
  EXPECT_EQ(c.m.cmd(24, 512), 0x00);
  c.m.xfer(0xFF);
  c.m.xfer(0xFC);  // a multiple-block token for a single-block write
  for (int i = 0; i < 520; ++i) c.m.xfer(0x00);
  EXPECT_TRUE(c.has_error("bad-token"));
  EXPECT_TRUE(c.b.of_type("sd-write").empty());
  EXPECT_EQ(c.m.cmd(17, 512), 0x00) << "the card takes commands again";
}

TEST(SdCard, ReadsTheBlockWithItsCrcAndLosesItWhenReleasedInside) {
  Card c({{"nac", "5"}, {"ncr", "2"}});
  c.to_ready();
  auto data = pattern(9);
  ASSERT_EQ(write_block(c, 7 * 512, data) & 0x1F, 0x05);
  c.b.run_to(c.b.sched.now() + ms(5));
  c.m.bytes(2);
  EXPECT_EQ(c.m.cmd(17, 7 * 512), 0x00);
  std::vector<u8> got = c.m.bytes(5 + 1 + 512 + 2);
  EXPECT_EQ(std::vector<u8>(got.begin(), got.begin() + 5), std::vector<u8>(5, 0xFF)) << "NAC";
  EXPECT_EQ(got[5], 0xFE);
  EXPECT_EQ(std::vector<u8>(got.begin() + 6, got.begin() + 518), data);
  u16 crc = SdCard::crc16(data.data(), 512);
  EXPECT_EQ(got[518], crc >> 8);
  EXPECT_EQ(got[519], crc & 0xFF);
  EXPECT_FALSE(c.has_error("read-aborted"));
  // CS up between R1 and the token keeps the read; up inside the block loses it.
  EXPECT_EQ(c.m.cmd(17, 7 * 512), 0x00);
  c.m.select(false);
  c.m.select(true);
  got = c.m.bytes(5 + 1 + 100);
  EXPECT_EQ(got[5], 0xFE);
  c.m.select(false);
  c.m.select(true);
  EXPECT_EQ(c.m.bytes(8), std::vector<u8>(8, 0xFF)) << "the rest of the block is gone";
  auto ab = c.b.of_type("sd-error");
  ASSERT_FALSE(ab.empty());
  EXPECT_EQ(ab.back().get("error"), "read-aborted");
  EXPECT_EQ(ab.back().get("sent"), "101");
}

TEST(SdCard, CrcOnChecksEveryCommandAndBlock) {
  Card c;
  c.to_ready();
  EXPECT_EQ(c.m.cmd(59, 1), 0x00);
  EXPECT_EQ(c.m.cmd(16, 512, 0x01), 0x08) << "command CRC error";
  u8 resp = write_block(c, 512, pattern(1), 0x1234);
  EXPECT_EQ(resp & 0x1F, 0x0B) << "data rejected: CRC error";
  EXPECT_TRUE(c.b.of_type("sd-write").empty());
  EXPECT_EQ(c.m.cmd(59, 0), 0x00);
  EXPECT_EQ(c.m.cmd(16, 512, 0x01), 0x00) << "checks off again";
}

TEST(SdCard, AddressesByCardType) {
  // Standard capacity: byte addresses, 512-aligned for writes, inside the card.
  Card s({{"size_mb", "1"}, {"ncr", "2"}});
  s.to_ready();
  EXPECT_EQ(s.m.cmd(24, 1000), 0x20) << "misaligned";
  EXPECT_EQ(s.m.cmd(17, 1u << 20), 0x40) << "past the end";
  // High capacity: block numbers.
  Card h({{"type", "sdhc"}, {"init_tries", "0"}});
  h.to_idle();
  EXPECT_EQ(h.m.cmd(8, 0x1AA, -1, 4), 0x01);
  EXPECT_EQ(h.m.cmd(55, 0), 0x01);
  EXPECT_EQ(h.m.cmd(41, 0x40000000), 0x00);
  ASSERT_EQ(write_block(h, 3, pattern(5)) & 0x1F, 0x05);
  EXPECT_EQ(h.b.of_type("sd-write")[0].get("sector"), "3");
}

TEST(SdCard, ImageFileIsReadAndWrittenInPlace) {
  std::string path = ::testing::TempDir() + "sdcard_image_" + std::to_string(getpid()) + ".img";
  std::vector<char> before(8 * 512);
  for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<char>(i * 13 + 1);
  std::ofstream(path, std::ios::binary).write(before.data(), static_cast<std::streamsize>(before.size()));
  {
    Card c({{"image", path}, {"ncr", "2"}});
    EXPECT_EQ(c.sd.capacity(), 8u * 512);
    c.to_ready();
    EXPECT_EQ(c.m.cmd(17, 512), 0x00);
    auto got = c.m.bytes(4 + 4);  // NAC (3) + token, then data
    EXPECT_EQ(got[3], 0xFE);
    EXPECT_EQ(static_cast<char>(got[4]), before[512]);
    c.m.select(false);
    c.m.idle_clocks(2);
    ASSERT_EQ(write_block(c, 3 * 512, pattern(2)) & 0x1F, 0x05);
  }
  std::ifstream f(path, std::ios::binary);
  std::vector<char> after((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(after.size(), before.size());
  auto p = pattern(2);
  for (size_t i = 0; i < after.size(); ++i) {
    char want = i / 512 == 3 ? static_cast<char>(p[i % 512]) : before[i];
    ASSERT_EQ(after[i], want) << "byte " << i;
  }
}

TEST(SdCard, AbsentCardNeverDrivesDo) {
  Card c({{"present", "0"}, {"ncr", "2"}});
  c.m.idle_clocks(80);
  EXPECT_EQ(c.m.cmd(0, 0), 0xFF);
  EXPECT_TRUE(c.b.log.empty());
}
