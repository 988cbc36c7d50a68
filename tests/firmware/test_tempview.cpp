// thermoscope's reading pipeline, compiled for the host from the image's own
// source: scratchpad bytes -> check -> whole degrees and tenths -> display
// codes and text figures. Expected values come from the DS18B20 data sheet's
// encoding table and CRC examples, and from the display's segment table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "thermoscope/tempview.h"

namespace {

// Segment codes of the digits 0..F (bit 0 = a .. bit 6 = g, 0 lights).
constexpr uint8_t kSeg[16] = {0xC0, 0xF9, 0xA4, 0xB0, 0x99, 0x92, 0x82, 0xF8,
                              0x80, 0x90, 0x88, 0x83, 0xC6, 0xA1, 0x86, 0x8E};
constexpr uint8_t T = 0x87, P = 0x8C, BAR = 0xBF;
constexpr uint8_t dp(uint8_t code) { return code & 0x7F; }

struct Shown {
  std::string text;
  std::array<uint8_t, 6> dpy;
};

Shown show(uint8_t valid, uint16_t raw) {
  uint8_t temper[2] = {0xEE, 0xEE};
  Temper_From_Bytes(raw & 0xFF, raw >> 8, temper);
  TempView v;
  std::memset(&v, 0x55, sizeof v);
  Temp_View(valid, raw, temper, kSeg, &v);
  Shown s;
  // The text must be NUL-terminated inside its buffer.
  const void* nul = std::memchr(v.text, 0, sizeof v.text);
  EXPECT_NE(nul, nullptr);
  if (nul) s.text.assign(reinterpret_cast<const char*>(v.text));
  std::copy(std::begin(v.dpy), std::end(v.dpy), s.dpy.begin());
  return s;
}

struct ReadingCase {
  uint16_t raw;
  const char* text;  // figures after "TpValue: "
  std::array<uint8_t, 6> dpy;
};

TEST(ThermoscopeView, ReadingsFromRawValues) {
  const ReadingCase cases[] = {
      // 0 degrees and up: t P - tens units. tenths, both whole digits always shown
      {0x0191, "25.0", {T, P, BAR, 0xA4, dp(0x92), 0xC0}},  // +25.0625
      {0x0198, "25.5", {T, P, BAR, 0xA4, dp(0x92), 0x92}},
      {0x019F, "25.9", {T, P, BAR, 0xA4, dp(0x92), 0x90}},  // 15/16 rounds down to 9 tenths
      {0x0550, "85.0", {T, P, BAR, 0x80, dp(0x92), 0xC0}},  // power-up value
      {0x0000, "00.0", {T, P, BAR, 0xC0, dp(0xC0), 0xC0}},
      {0x0050, "05.0", {T, P, BAR, 0xC0, dp(0x92), 0xC0}},
      {0x0008, "00.5", {T, P, BAR, 0xC0, dp(0xC0), 0x92}},
      {0x00A2, "10.1", {T, P, BAR, 0xF9, dp(0xC0), 0xF9}},  // +10.125
      {0x063F, "99.9", {T, P, BAR, 0x90, dp(0x90), 0x90}},  // 99.9375: widest two-digit value
      // 100 degrees and up: the hundreds digit replaces the bar
      {0x0640, "100.0", {T, P, 0xF9, 0xC0, dp(0xC0), 0xC0}},
      {0x07D0, "125.0", {T, P, 0xF9, 0xA4, dp(0x92), 0xC0}},
      {0x07FF, "127.9", {T, P, 0xF9, 0xA4, dp(0xF8), 0x90}},  // failed-conversion value
      // below 0: sign in place of the P, magnitude truncated to tenths
      {0xFFF8, "-00.5", {T, BAR, BAR, 0xC0, dp(0xC0), 0x92}},
      {0xFFFF, "-00.0", {T, BAR, BAR, 0xC0, dp(0xC0), 0xC0}},  // -0.0625
      {0xFF5E, "-10.1", {T, BAR, BAR, 0xF9, dp(0xC0), 0xF9}},  // -10.125
      {0xFE6F, "-25.0", {T, BAR, BAR, 0xA4, dp(0x92), 0xC0}},  // -25.0625
      {0xFC90, "-55.0", {T, BAR, BAR, 0x92, dp(0x92), 0xC0}},  // sensor minimum
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "raw 0x" << std::hex << c.raw);
    const Shown s = show(1, c.raw);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.dpy, c.dpy);
  }
}

TEST(ThermoscopeView, FailedReadingShowsDashesWhateverTheValue) {
  for (uint16_t raw : {0x0191, 0x0000, 0xFFFF, 0xFC90}) {
    const Shown s = show(0, raw);
    EXPECT_EQ(s.text, "--.-");
    EXPECT_EQ(s.dpy, (std::array<uint8_t, 6>{T, P, BAR, BAR, dp(BAR), BAR}));
  }
}

TEST(ThermoscopeView, EveryRawValueGivesWellFormedOutput) {
  // No 16-bit value, sensible or not, may index past the digit table or
  // produce anything but sign, digits and one point.
  for (uint32_t raw = 0; raw <= 0xFFFF; raw++) {
    const Shown s = show(1, static_cast<uint16_t>(raw));
    ASSERT_GE(s.text.size(), 4u);
    ASSERT_LE(s.text.size(), 6u);
    const bool negative = raw & 0x8000;
    ASSERT_EQ(s.text[0] == '-', negative) << raw;
    ASSERT_EQ(s.dpy[1], negative ? BAR : P) << raw;
    ASSERT_EQ(s.text[s.text.size() - 2], '.') << raw;
    for (size_t i = negative ? 1 : 0; i < s.text.size(); i++)
      if (i != s.text.size() - 2) {
        ASSERT_TRUE(s.text[i] >= '0' && s.text[i] <= '9') << raw;
      }
    for (int pos = 3; pos < 6; pos++) {
      const uint8_t code = pos == 4 ? (s.dpy[pos] | 0x80) : s.dpy[pos];
      ASSERT_NE(std::find(std::begin(kSeg), std::begin(kSeg) + 10, code), std::begin(kSeg) + 10) << raw;
    }
  }
}

TEST(ThermoscopeTemper, SplitKeepsFloorSemantics) {
  struct {
    uint16_t raw;
    uint8_t tenths, whole;
  } const cases[] = {
      {0x0191, 0, 25}, {0x0198, 5, 25}, {0x019F, 9, 25},  {0x0550, 0, 85},
      {0x07D0, 0, 125}, {0xFFF8, 5, 0xFF},                // -0.5 = -1 + 5 tenths
      {0xFF5E, 8, 0xF5},                                  // -10.125 = -11 + 0.875
  };
  for (const auto& c : cases) {
    uint8_t temper[2];
    Temper_From_Bytes(c.raw & 0xFF, c.raw >> 8, temper);
    EXPECT_EQ(temper[0], c.tenths) << std::hex << c.raw;
    EXPECT_EQ(temper[1], c.whole) << std::hex << c.raw;
  }
  // The sixteenths 0..15 in tenths, rounded down.
  const uint8_t tenths[16] = {0, 0, 1, 1, 2, 3, 3, 4, 5, 5, 6, 6, 7, 8, 8, 9};
  for (uint8_t f = 0; f < 16; f++) {
    uint8_t temper[2];
    Temper_From_Bytes(0x30 | f, 0x01, temper);
    EXPECT_EQ(temper[0], tenths[f]) << int(f);
    EXPECT_EQ(temper[1], 0x13);
  }
}

TEST(ThermoscopeCrc, DataSheetVectors) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(DS18B20_Crc8(digits, 9), 0xA1);
  const uint8_t rom[] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(DS18B20_Crc8(rom, 7), 0xA2);
  const uint8_t powerup[9] = {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C};
  EXPECT_EQ(DS18B20_Crc8(powerup, 8), 0x1C);
  EXPECT_EQ(DS18B20_Crc8(powerup, 9), 0x00);
  EXPECT_EQ(DS18B20_Crc8(powerup, 0), 0x00);
}

TEST(ThermoscopeCrc, ScratchpadCheck) {
  uint8_t pad[9] = {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C};
  EXPECT_TRUE(DS18B20_Scratchpad_Valid(pad));
  // Any single flipped bit is caught.
  for (int byte = 0; byte < 9; byte++)
    for (int bit = 0; bit < 8; bit++) {
      pad[byte] ^= 1 << bit;
      EXPECT_FALSE(DS18B20_Scratchpad_Valid(pad)) << byte << ":" << bit;
      pad[byte] ^= 1 << bit;
    }
  const uint8_t low[9] = {};  // line held low: passes the CRC but is refused
  EXPECT_EQ(DS18B20_Crc8(low, 9), 0);
  EXPECT_FALSE(DS18B20_Scratchpad_Valid(low));
  uint8_t high[9];  // no sensor: every slot reads 1
  std::memset(high, 0xFF, sizeof high);
  EXPECT_FALSE(DS18B20_Scratchpad_Valid(high));
}

}  // namespace
