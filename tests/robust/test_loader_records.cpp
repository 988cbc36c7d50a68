// The image loader against srec_cat's reading of the same HEX files, and
// its answer to records a programmer would refuse or only warn about.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/soc/loader.h"
#include "sim/soc/memmap.h"

using namespace vb;

namespace {

std::vector<u8> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// srec_cat's reading of `hex` for one flash window, as a binary of `size`
// bytes from `base`, erased (0xFF) where the file has no data.
std::vector<u8> srec_window(const std::string& hex, u32 base, u32 size) {
  std::string out = ::testing::TempDir() + "/vb_srec_" + std::to_string(getpid()) + ".bin";
  char range[96];
  std::snprintf(range, sizeof range, "-crop 0x%08X 0x%08X -offset -0x%08X -fill 0xFF 0 0x%X", base, base + size,
                base, size);
  std::string cmd = std::string(SREC_CAT) + " " + hex + " -intel " + range + " -o " + out + " -binary";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<u8> bin = read_file(out);
  std::remove(out.c_str());
  return bin;
}

std::string rec(u8 type, u16 addr, const std::vector<u8>& data) {
  char buf[16];
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), addr, type);
  std::string s = buf;
  u8 sum = static_cast<u8>(data.size() + (addr >> 8) + (addr & 0xFF) + type);
  for (u8 b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
    sum = static_cast<u8>(sum + b);
  }
  std::snprintf(buf, sizeof buf, "%02X\n", static_cast<u8>(-sum));
  return s + buf;
}
std::string ela(u16 upper) { return rec(4, 0, {static_cast<u8>(upper >> 8), static_cast<u8>(upper)}); }
const std::string kEof = ":00000001FF\n";

std::vector<u8> bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

}  // namespace

// Records that run across a 64 KiB boundary under a type 04 address: every
// byte where srec_cat puts it (and nothing wrapped onto the start of flash).
TEST(LoaderRecords, SixtyFourKiBCrossingsMatchSrecCat) {
  const std::string hex = std::string(ROBUST_FIXTURES) + "/cross64k.hex";
  FlashImage img = parse_image(hex, read_file(hex));
  std::vector<u8> program = srec_window(hex, mm::kFlashBase, mm::kFlashSize);
  std::vector<u8> boot = srec_window(hex, mm::kBootBase, mm::kBootSize);
  ASSERT_EQ(program.size(), img.program.size());
  ASSERT_EQ(boot.size(), img.boot.size());
  for (size_t i = 0; i < program.size(); ++i) ASSERT_EQ(img.program[i], program[i]) << "program flash +" << i;
  for (size_t i = 0; i < boot.size(); ++i) ASSERT_EQ(img.boot[i], boot[i]) << "boot flash +" << i;
  EXPECT_EQ(img.program[0x10000], 0xA8);  // the fixture's point, in case srec_cat changed its mind
  EXPECT_TRUE(img.warnings.empty());
}

// Errors where srec_cat refuses the file; warnings where it accepts it.
TEST(LoaderRecords, MalformedRecordsAreErrorsOrWarnings) {
  const std::string data = ela(0x1D00) + rec(0, 0x0000, {1, 2, 3, 4});
  struct Case {
    const char* label;
    std::string text;
    const char* error;    // nullptr: the file loads
    const char* warning;  // expected in the warnings (when it loads)
  } cases[] = {
      {"start segment address of 3 bytes", data + rec(3, 0, {0, 0, 0}) + kEof, "line 3: start segment address record needs 4 bytes", nullptr},
      {"start linear address of 5 bytes", data + rec(5, 0, {0x9D, 0, 0, 0, 0}) + kEof, "line 3: start linear address record needs 4 bytes", nullptr},
      {"start linear address of 4 bytes", data + rec(5, 0, {0x9D, 0, 0, 0}) + kEof, nullptr, nullptr},
      {"end-of-file record with data", data + rec(1, 0, {5}), "line 3: end-of-file record carries 1 data bytes", nullptr},
      {"two values for one byte", data + rec(0, 0x0003, {9}) + kEof, "line 3: data at 0x1D000003 given twice: 0x04, then 0x09", nullptr},
      {"the same value twice", data + rec(0, 0x0002, {3, 4}) + kEof, nullptr, "line 3: 2 bytes repeat earlier records' values"},
      {"records after end of file", data + kEof + rec(0, 0x0010, {7}), nullptr, "line 4: records after the end-of-file record are ignored"},
  };
  for (const Case& c : cases) {
    std::string msg;
    FlashImage img;
    try {
      img = parse_image("r.hex", bytes(c.text));
    } catch (const UsageError& e) {
      msg = e.what();
    }
    if (c.error) {
      EXPECT_NE(msg.find(std::string("r.hex: ") + c.error), std::string::npos) << c.label << ": " << msg;
      continue;
    }
    EXPECT_EQ(msg, "") << c.label;
    EXPECT_EQ(img.program[3], 4) << c.label;
    EXPECT_EQ(img.program[0x10], 0xFF) << c.label;  // nothing after the end-of-file record lands
    if (c.warning) {
      ASSERT_EQ(img.warnings.size(), 1u) << c.label;
      EXPECT_EQ(img.warnings[0], c.warning) << c.label;
    } else {
      EXPECT_TRUE(img.warnings.empty()) << c.label;
    }
  }
}

// srec_cat's own verdicts on the same cases, so that the table above keeps
// following it: it refuses exactly the files the loader refuses.
TEST(LoaderRecords, SrecCatAgreesOnWhatIsAnError) {
  const std::string data = ela(0x1D00) + rec(0, 0x0000, {1, 2, 3, 4});
  struct Case {
    std::string text;
    bool error;
  } cases[] = {
      {data + rec(3, 0, {0, 0, 0}) + kEof, true},
      {data + rec(5, 0, {0x9D, 0, 0, 0, 0}) + kEof, true},
      {data + rec(1, 0, {5}), true},
      {data + rec(0, 0x0003, {9}) + kEof, true},
      {data + rec(0, 0x0002, {3, 4}) + kEof, false},
      {data + kEof + rec(0, 0x0010, {7}), false},
  };
  std::string path = ::testing::TempDir() + "/vb_verdict_" + std::to_string(getpid()) + ".hex";
  for (const Case& c : cases) {
    std::ofstream(path) << c.text;
    std::string cmd = std::string(SREC_CAT) + " " + path + " -intel -o /dev/null -intel 2>/dev/null";
    bool srec_error = std::system(cmd.c_str()) != 0;
    bool ours = false;
    try {
      parse_image(path, bytes(c.text));
    } catch (const UsageError&) {
      ours = true;
    }
    EXPECT_EQ(srec_error, c.error) << c.text;
    EXPECT_EQ(ours, c.error) << c.text;
  }
  std::remove(path.c_str());
}

// A record in an ELF file that repeats another segment's bytes with other
// values is refused like the HEX case.
TEST(LoaderRecords, OverlappingElfSegmentsWithOtherValues) {
  std::vector<u8> f(52 + 64, 0);
  auto w16 = [&](size_t o, u32 v) { f[o] = v & 0xFF; f[o + 1] = (v >> 8) & 0xFF; };
  auto w32 = [&](size_t o, u32 v) { for (int i = 0; i < 4; ++i) f[o + i] = (v >> (8 * i)) & 0xFF; };
  f[0] = 0x7F; f[1] = 'E'; f[2] = 'L'; f[3] = 'F'; f[4] = 1; f[5] = 1; f[6] = 1;
  w16(16, 2); w16(18, 8); w32(20, 1); w32(28, 52); w16(42, 32); w16(44, 2);
  for (int i = 0; i < 2; ++i) {
    size_t ph = 52 + 32 * i;
    w32(ph, 1); w32(ph + 4, static_cast<u32>(f.size())); w32(ph + 12, 0x1D000000 + 2 * i);
    w32(ph + 16, 4); w32(ph + 20, 4);
    for (int k = 0; k < 4; ++k) f.push_back(static_cast<u8>(0x10 * i + k));
  }
  std::string msg;
  try {
    parse_image("o.elf", f);
  } catch (const UsageError& e) {
    msg = e.what();
  }
  EXPECT_NE(msg.find("o.elf: ELF segment 1: data at 0x1D000002 given twice: 0x02, then 0x10"), std::string::npos) << msg;
}
