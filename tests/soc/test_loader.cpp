#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "sim/soc/loader.h"

using namespace vb;

namespace {

std::vector<u8> bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

// One Intel HEX record with its checksum.
std::string rec(u8 type, u16 addr, const std::vector<u8>& data) {
  char buf[16];
  std::string s = ":";
  u8 sum = static_cast<u8>(data.size() + (addr >> 8) + (addr & 0xFF) + type);
  std::snprintf(buf, sizeof buf, "%02X%04X%02X", static_cast<unsigned>(data.size()), addr, type);
  s += buf;
  for (u8 b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
    sum = static_cast<u8>(sum + b);
  }
  std::snprintf(buf, sizeof buf, "%02X", static_cast<u8>(-sum));
  return s + buf + "\n";
}
std::string ela(u16 upper) { return rec(4, 0, {static_cast<u8>(upper >> 8), static_cast<u8>(upper)}); }
const std::string kEof = ":00000001FF\n";

std::string what(const std::string& name, const std::vector<u8>& data) {
  try {
    parse_image(name, data);
  } catch (const UsageError& e) {
    return e.what();
  }
  return "";
}

// A minimal little-endian MIPS ELF executable with the given PT_LOAD segments.
struct Seg {
  u32 paddr;
  std::vector<u8> data;
  u32 type = 1;
};
std::vector<u8> elf(const std::vector<Seg>& segs, u16 machine = 8, u8 cls = 1, u8 endian = 1) {
  std::vector<u8> f(52 + 32 * segs.size(), 0);
  auto w16 = [&](size_t o, u32 v) { f[o] = v & 0xFF; f[o + 1] = (v >> 8) & 0xFF; };
  auto w32 = [&](size_t o, u32 v) { for (int i = 0; i < 4; ++i) f[o + i] = (v >> (8 * i)) & 0xFF; };
  f[0] = 0x7F; f[1] = 'E'; f[2] = 'L'; f[3] = 'F'; f[4] = cls; f[5] = endian; f[6] = 1;
  w16(16, 2); w16(18, machine); w32(20, 1); w32(24, 0xBFC00000); w32(28, 52);
  w16(40, 52); w16(42, 32); w16(44, static_cast<u32>(segs.size()));
  for (size_t i = 0; i < segs.size(); ++i) {
    size_t ph = 52 + 32 * i;
    w32(ph, segs[i].type); w32(ph + 4, static_cast<u32>(f.size())); w32(ph + 8, segs[i].paddr | 0x80000000);
    w32(ph + 12, segs[i].paddr); w32(ph + 16, static_cast<u32>(segs[i].data.size()));
    w32(ph + 20, static_cast<u32>(segs[i].data.size())); w32(ph + 24, 5);
    f.insert(f.end(), segs[i].data.begin(), segs[i].data.end());
  }
  return f;
}

}  // namespace

TEST(Loader, HexPlacesDataByPhysicalAndVirtualAddressAndReadsConfigWords) {
  std::string hex = ela(0x1D00) + rec(0, 0x0010, {1, 2, 3, 4}) +
                    ela(0xBFC0) + rec(0, 0x0000, {0xAA, 0xBB}) +  // KSEG1 boot flash
                    ela(0x9D00) + rec(0, 0x7FFF, {0x77}) +          // KSEG0 program flash
                    ela(0x1FC0) + rec(0, 0x2FF4, {0xD8, 0xFF, 0xF9, 0xFF, 0xFB, 0xED, 0x7F, 0xFF}) +
                    rec(5, 0, {0x9D, 0, 0, 0}) + rec(3, 0, {0, 0, 0, 0}) + kEof;
  FlashImage img = parse_image("a.hex", bytes(hex));
  EXPECT_EQ(img.program[0x10], 1);
  EXPECT_EQ(img.program[0x13], 4);
  EXPECT_EQ(img.program[0x14], 0xFF);  // untouched bytes read erased
  EXPECT_EQ(img.program[0x7FFF], 0x77);
  EXPECT_EQ(img.boot[0], 0xAA);
  EXPECT_EQ(img.boot[1], 0xBB);
  EXPECT_EQ(img.devcfg(2), 0xFFF9FFD8u);
  EXPECT_EQ(img.devcfg(1), 0xFF7FEDFBu);
  EXPECT_EQ(img.devcfg(3), 0xFFFFFFFFu);  // not in the file: erased
  EXPECT_EQ(img.devcfg(0), 0xFFFFFFFFu);
}

TEST(Loader, HexSegmentAddressRecordAndCrLf) {
  // Type 02 replaces the base with segment << 4: segment 0x0010 gives
  // base 0x100, which is RAM, so the data that follows is rejected there.
  std::string hex = ela(0x1D00) + rec(2, 0, {0x00, 0x10}) + rec(0, 0x0000, {0x5A});
  EXPECT_NE(what("s.hex", bytes(hex + kEof)).find("0x00000100"), std::string::npos);
  std::string ok = ela(0x1D00) + rec(0, 0x0002, {0x11});
  std::string crlf;
  for (char c : ok + kEof) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(parse_image("crlf.hex", bytes(crlf)).program[2], 0x11);
}

TEST(Loader, RejectsMalformedHex) {
  std::string good = ela(0x1D00) + rec(0, 0, {1, 2, 3, 4});
  std::string bad_sum = good;
  bad_sum[bad_sum.size() - 2] = bad_sum[bad_sum.size() - 2] == '0' ? '1' : '0';
  struct Case {
    const char* label;
    std::string text;
    const char* expect;
  } cases[] = {
      {"bad checksum", bad_sum + kEof, "bad checksum"},
      {"no eof", good, "no end-of-file"},
      {"outside flash", ela(0x0000) + rec(0, 0x100, {1}) + kEof, "outside program and boot flash"},
      {"past program flash", ela(0x1D08) + rec(0, 0, {1}) + kEof, "0x1D080000"},
      {"past boot flash", ela(0x1FC0) + rec(0, 0x3000, {1}) + kEof, "0x1FC03000"},
      {"sfr window", ela(0xBF88) + rec(0, 0x6000, {1}) + kEof, "outside"},
      {"unknown type", ela(0x1D00) + rec(6, 0, {1}) + kEof, "unknown record type 6"},
      {"length mismatch", ":0400000001FF\n" + kEof, "does not match"},
      {"odd digits", ":0000000\n" + kEof, "odd number"},
      {"not hex", ":0Z000001FF\n", "not a hex digit"},
      {"garbage line", ela(0x1D00) + "hello\n" + kEof, "does not start with ':'"},
      {"short record", ":00\n", "too short"},
      {"bad ela length", rec(4, 0, {0x1D}) + kEof, "extended linear address"},
      {"neither format", "just text", "not an ELF or Intel HEX"},
      {"empty", "", "empty file"},
  };
  for (const Case& c : cases) {
    std::string msg = what("img.hex", bytes(c.text));
    EXPECT_NE(msg.find("img.hex"), std::string::npos) << c.label << ": " << msg;
    EXPECT_NE(msg.find(c.expect), std::string::npos) << c.label << ": " << msg;
  }
}

TEST(Loader, ReportsTheLineOfABadRecord) {
  std::string hex = ela(0x1D00) + rec(0, 0, {1}) + ":0100000001FF\n" + kEof;
  EXPECT_NE(what("x.hex", bytes(hex)).find("line 3"), std::string::npos);
}

TEST(Loader, ElfSegmentsByPhysicalAddress) {
  auto img = parse_image("a.elf", elf({{0x1FC00000, {0x10, 0x20}},
                                       {0xBD000100, {0x30}},       // p_paddr in KSEG1
                                       {0x00000000, {}, 1},        // empty (bss-like): ignored
                                       {0x00001000, {9, 9}, 4}}));  // not PT_LOAD: ignored
  EXPECT_EQ(img.boot[0], 0x10);
  EXPECT_EQ(img.boot[1], 0x20);
  EXPECT_EQ(img.program[0x100], 0x30);
  EXPECT_EQ(img.devcfg(1), 0xFFFFFFFFu);
}

TEST(Loader, RejectsMalformedElf) {
  std::vector<u8> truncated_seg = elf({{0x1D000000, {1, 2, 3, 4}}});
  truncated_seg.resize(truncated_seg.size() - 2);
  std::vector<u8> truncated_hdr = elf({{0x1D000000, {1}}});
  truncated_hdr.resize(40);
  std::vector<u8> truncated_ph = elf({{0x1D000000, {1}}});
  truncated_ph.resize(60);
  struct Case {
    const char* label;
    std::vector<u8> data;
    const char* expect;
  } cases[] = {
      {"wrong machine", elf({{0x1D000000, {1}}}, 40), "not MIPS"},
      {"big endian", elf({{0x1D000000, {1}}}, 8, 1, 2), "little-endian"},
      {"64-bit", elf({{0x1D000000, {1}}}, 8, 2), "32-bit"},
      {"truncated segment", truncated_seg, "truncated ELF segment"},
      {"truncated header", truncated_hdr, "truncated ELF header"},
      {"truncated phdrs", truncated_ph, "truncated ELF program header"},
      {"data in RAM", elf({{0x00000100, {1}}}), "0x00000100"},
      {"no loadable data", elf({{0x1D000000, {}}}), "no loadable segment"},
  };
  for (const Case& c : cases) {
    std::string msg = what("fw.elf", c.data);
    EXPECT_NE(msg.find("fw.elf"), std::string::npos) << c.label << ": " << msg;
    EXPECT_NE(msg.find(c.expect), std::string::npos) << c.label << ": " << msg;
  }
}

// srecord writes the HEX file here, so the parser is judged against an
// independent writer (with its own choice of record types and lengths).
TEST(Loader, ReadsHexWrittenBySrecord) {
  if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) GTEST_SKIP() << "srec_cat not installed";
  std::string dir = ::testing::TempDir();
  std::string stem = dir + "/vb_loader_" + std::to_string(getpid());
  std::string bin = stem + ".bin", hex = stem + ".hex";
  std::vector<u8> payload(70000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<u8>(i * 7 + (i >> 8));
  {
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(payload.data()), payload.size());
  }
  std::string cmd = "srec_cat " + bin + " -binary -offset 0x9D010000 -o " + hex + " -intel -output_block_size=32";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(hex, std::ios::binary);
  std::vector<u8> text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  FlashImage img = parse_image(hex, text);
  for (size_t i = 0; i < payload.size(); ++i) ASSERT_EQ(img.program[0x10000 + i], payload[i]) << i;
  EXPECT_EQ(img.program[0x10000 + payload.size()], 0xFF);
}
