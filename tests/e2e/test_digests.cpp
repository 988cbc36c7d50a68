// Short runs of several images on the board, reduced to digests of all that
// can be observed: the events as JSON Lines, a VCD of the busy pins, and the
// CPU's instruction and cycle counts. The expected values were recorded from
// the simulator as it was before its fast paths (register handles, change-only
// pin drive, fast-forwarded delay loops) went in: each of those must leave
// every run exactly as it was.
//
// VBOARD_DIGESTS_PRINT=1 prints the digests of the current build in the form
// of the table below; VBOARD_DIGESTS_FIRMWARE=DIR runs the images of DIR.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "sim/board/brindlemark.h"
#include "sim/cpu/cpu.h"

using namespace vb;

namespace {

u64 fnv1a(u64 h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}
constexpr u64 kFnvBasis = 0xCBF29CE484222325ull;

// Every pin a device of the board uses, and a few it does not.
constexpr const char* kPins =
    "RB2,RB3,RB4,RB5,RB6,RB7,RB8,RB9,RB10,RB11,RB12,RB13,RD0,RD1,RD2,RD3,RD4,RD5,RD6,RD7,RD9,RD10,RD11,"
    "RE0,RE1,RE2,RE3,RE4,RE5,RE6,RE7,RF2,RF8,RA2,RA3,RG6,RG7,RG8,RG9,RA0,RC13";

struct Run {
  const char* name;
  const char* image;
  std::vector<std::string> sets;
  Time length;
  std::string typed;  // sent by the terminal from the start, back to back
};

struct Digest {
  u64 events = 0, vcd = 0, insns = 0, cycles = 0;
  size_t event_lines = 0, vcd_bytes = 0;
  bool operator==(const Digest&) const = default;
};

std::string typing(size_t n) {
  std::string s;
  const std::string line = "vboard 0123456789 abcdefghijklmnopqrstuvwxyz\r\n";
  while (s.size() < n) s += line;
  s.resize(n);
  return s;
}

Digest run(const Run& r) {
  Board board(Board::Options{.seed = 7});
  for (const std::string& s : r.sets) board.set(s);
  const char* dir = std::getenv("VBOARD_DIGESTS_FIRMWARE");  // another build's images
  board.load_image(std::string(dir && *dir ? dir : FIRMWARE_DIR) + "/" + r.image + ".elf");
  Digest d;
  u64 ev = kFnvBasis;
  board.events().listen([&](const Event& e) {
    ev = fnv1a(ev, e.json());
    ev = fnv1a(ev, "\n");
    ++d.event_lines;
  });
  std::string vcd_path = ::testing::TempDir() + "digest_" + r.name + "_" + std::to_string(getpid()) + ".vcd";
  auto vcd = board.open_vcd(vcd_path, kPins);
  board.start();
  if (!r.typed.empty()) {
    HostSerial* serial = board.serial();
    if (!serial) throw SimError("no terminal");
    serial->send(r.typed);
  }
  // Slices as `vboard run --for` takes them.
  while (board.sched().now() < r.length)
    board.run_until(std::min(r.length, board.sched().now() + ms(10)));
  board.events().flush(board.sched().now());
  vcd->finish(board.sched().now());
  vcd.reset();
  std::ifstream f(vcd_path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  std::remove(vcd_path.c_str());
  // The header's $date is the wall clock's, not the board's: the digest
  // takes it as the writer first wrote it.
  if (text.rfind("$date ", 0) == 0) text.replace(0, text.find('\n'), "$date vboard $end");
  d.events = ev;
  d.vcd = fnv1a(kFnvBasis, text);
  d.vcd_bytes = text.size();
  d.insns = board.chip().cpu().instructions();
  d.cycles = board.chip().cpu().cycles();
  return d;
}

struct Case {
  Run run;
  Digest expect;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {{"countdigits", "countdigits", {}, ms(6000), ""},
       {0x8941432B2553BFBBull, 0xB25B22F893F18F48ull, 27350005ull, 240000009ull, 162, 61314}},
      {{"thermoscope", "thermoscope", {"ds18b20.temp_c=23.75"}, ms(6000), ""},
       {0x741B43190B67F270ull, 0x89C23E67141B8894ull, 28456363ull, 240000004ull, 87, 1214568}},
      {{"thermoscope_80mhz_typing", "thermoscope_80mhz", {"ds18b20.temp_c=-4.5"}, ms(4000), typing(5000)},
       {0xBCA9DEEDBDB11416ull, 0x8BD962BE63A92909ull, 38439581ull, 320000007ull, 3855, 1161939}},
      {{"bytekeeper", "bytekeeper", {}, ms(6000), ""},
       {0x050AEACDEF29A062ull, 0x3F8ACC07BB4A7829ull, 27350414ull, 240000002ull, 32, 76168}},
      {{"clockbanner", "clockbanner", {}, ms(4000), ""},
       {0x81B045A71FC68E8Cull, 0x4700E2E3D1A3B911ull, 37522118ull, 320000004ull, 480, 40994}},
      {{"voltprobe", "voltprobe", {"pot.volts=1.25"}, ms(5000), ""},
       {0x4E5C9C73E7A1DA50ull, 0x839A2A1E5E2A256Full, 22803937ull, 200000005ull, 111, 67881}},
      {{"sectorlab", "sectorlab", {}, ms(4000), ""},
       {0x5501C5FD414B8CA6ull, 0xD373B8173BA4767Cull, 18233574ull, 160000006ull, 97, 516226}},
      // The terminal typing while the firmware polls U1STA (recorded before
      // the timer scheduler and the hook-free U1STA reads).
      {{"voltprobe_typing", "voltprobe", {"pot.volts=2.5"}, ms(3000), typing(3000)},
       {0x106F710EAB6CFC51ull, 0x31E1C635ABF4795Dull, 13762591ull, 120000000ull, 2889, 537291}},
      {{"clockbanner_typing", "clockbanner", {}, ms(3000), typing(3000)},
       {0xABAEED09C7095991ull, 0xB58FA2539E043DCCull, 28129345ull, 240000006ull, 322, 285096}},
      // Recorded before the busy-wait fast-forward: pauses counted in RAM
      // (textpanel), an idle loop and I2C status polls (bytekeeper_cases).
      {{"textpanel", "textpanel", {}, ms(4000), ""},
       {0x037A92072BC070B5ull, 0x15AECFEE3EB2C5FCull, 1917122ull, 16000007ull, 78, 3285}},
      {{"bytekeeper_cases", "bytekeeper_cases", {}, ms(4000), ""},
       {0xF22A51DA5646EF8Bull, 0x259A58D06CDA0720ull, 19971307ull, 160000001ull, 6, 43750}},
      // Recorded before the fast-forward followed the main loop through
      // its calls: the USB host enumerating, the key held from the start (a
      // reading sent once the device is configured), the LEDs' pass counter.
      {{"hostlink_key", "hostlink", {"ds18b20.temp_c=21.5", "key1.pressed=1"}, ms(3000), ""},
       {0xEAECCC570559C7D2ull, 0x91C370EA9234C255ull, 29332431ull, 240000000ull, 40, 295075}},
  };
  return c;
}

std::string hex(u64 v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%016llXull", static_cast<unsigned long long>(v));
  return b;
}

class Digests : public ::testing::TestWithParam<size_t> {};

TEST_P(Digests, SameAsRecorded) {
  const Case& c = cases()[GetParam()];
  Digest got = run(c.run);
  if (const char* p = std::getenv("VBOARD_DIGESTS_PRINT"); p && *p)
    std::printf("DIGEST %s {%s, %s, %lluull, %lluull, %zu, %zu}\n", c.run.name, hex(got.events).c_str(),
                hex(got.vcd).c_str(), static_cast<unsigned long long>(got.insns),
                static_cast<unsigned long long>(got.cycles), got.event_lines, got.vcd_bytes);
  // Something happened worth comparing.
  EXPECT_GT(got.event_lines, 3u);
  EXPECT_GT(got.vcd_bytes, 1000u);
  EXPECT_GT(got.insns, 100000u);
  EXPECT_EQ(hex(got.events), hex(c.expect.events)) << "events differ";
  EXPECT_EQ(hex(got.vcd), hex(c.expect.vcd)) << "pin trace differs";
  EXPECT_EQ(got.insns, c.expect.insns);
  EXPECT_EQ(got.cycles, c.expect.cycles);
  EXPECT_EQ(got.event_lines, c.expect.event_lines);
  EXPECT_EQ(got.vcd_bytes, c.expect.vcd_bytes);
}

INSTANTIATE_TEST_SUITE_P(Images, Digests, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) { return std::string(cases()[i.param].run.name); });

}  // namespace
