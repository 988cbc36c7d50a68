#include "sim/soc/loader.h"

#include <cstdio>

#include "sim/soc/memmap.h"

namespace vb {

namespace {

std::string hex32(u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

[[noreturn]] void bad(const std::string& name, const std::string& what) {
  throw UsageError(name + ": " + what);
}

std::string hex8(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

// The image being built, with a record of which bytes the file has set.
class Placer {
 public:
  Placer(FlashImage& img, const std::string& name) : img_(img), name_(name) {}
  enum class Put { Ok, Outside, Redundant };
  // Places one byte at a physical (or KSEG0/KSEG1) address. A second,
  // different value for a byte is an error (`where` names the record).
  Put put(u32 addr, u8 b, const std::string& where) {
    u32 p = mm::to_phys(addr);
    size_t i;
    u8* cell;
    if (p - mm::kFlashBase < mm::kFlashSize) {
      i = p - mm::kFlashBase;
      cell = &img_.program[i];
    } else if (p - mm::kBootBase < mm::kBootSize) {
      i = mm::kFlashSize + (p - mm::kBootBase);
      cell = &img_.boot[p - mm::kBootBase];
    } else {
      return Put::Outside;
    }
    if (set_[i]) {
      if (*cell != b)
        bad(name_, where + "data at " + hex32(p) + " given twice: " + hex8(*cell) + ", then " + hex8(b));
      return Put::Redundant;
    }
    set_[i] = true;
    *cell = b;
    return Put::Ok;
  }

 private:
  FlashImage& img_;
  const std::string& name_;
  std::vector<bool> set_ = std::vector<bool>(mm::kFlashSize + mm::kBootSize, false);
};

u32 rd16(const std::vector<u8>& d, size_t o) { return d[o] | (d[o + 1] << 8); }
u32 rd32(const std::vector<u8>& d, size_t o) {
  return d[o] | (d[o + 1] << 8) | (d[o + 2] << 16) | (static_cast<u32>(d[o + 3]) << 24);
}

FlashImage parse_elf(const std::string& name, const std::vector<u8>& d) {
  if (d.size() < 52) bad(name, "truncated ELF header");
  if (d[4] != 1) bad(name, "not a 32-bit ELF file");
  if (d[5] != 1) bad(name, "not a little-endian ELF file (the PIC32 is little endian)");
  if (rd16(d, 18) != 8) bad(name, "ELF machine is " + std::to_string(rd16(d, 18)) + ", not MIPS (8)");
  if (rd16(d, 16) != 2) bad(name, "not an executable ELF file (e_type " + std::to_string(rd16(d, 16)) + ")");
  u32 phoff = rd32(d, 28);
  u32 phentsize = rd16(d, 42);
  u32 phnum = rd16(d, 44);
  if (phnum == 0) bad(name, "ELF file has no program headers");
  if (phentsize < 32) bad(name, "ELF program header size " + std::to_string(phentsize) + " is too small");
  if (static_cast<u64>(phoff) + static_cast<u64>(phentsize) * phnum > d.size())
    bad(name, "truncated ELF program header table");
  FlashImage img;
  Placer placer(img, name);
  bool loaded = false;
  for (u32 i = 0; i < phnum; ++i) {
    size_t ph = phoff + static_cast<size_t>(i) * phentsize;
    u32 type = rd32(d, ph), offset = rd32(d, ph + 4), paddr = rd32(d, ph + 12);
    u32 filesz = rd32(d, ph + 16);
    if (type != 1 || filesz == 0) continue;  // PT_LOAD with file contents only
    if (static_cast<u64>(offset) + filesz > d.size())
      bad(name, "truncated ELF segment " + std::to_string(i) + " (needs bytes up to " +
                    std::to_string(static_cast<u64>(offset) + filesz) + ")");
    const std::string where = "ELF segment " + std::to_string(i) + ": ";
    size_t redundant = 0;
    for (u32 k = 0; k < filesz; ++k) {
      Placer::Put r = placer.put(paddr + k, d[offset + k], where);
      if (r == Placer::Put::Outside)
        bad(name, "ELF segment " + std::to_string(i) + " has data at " + hex32(paddr + k) +
                      ", outside program and boot flash");
      redundant += r == Placer::Put::Redundant;
    }
    if (redundant)
      img.warnings.push_back(where + std::to_string(redundant) + " bytes from " + hex32(mm::to_phys(paddr)) +
                             " repeat an earlier segment's values");
    loaded = true;
  }
  if (!loaded) bad(name, "ELF file has no loadable segment with contents");
  return img;
}

int hexval(u8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

FlashImage parse_hex(const std::string& name, const std::vector<u8>& d) {
  FlashImage img;
  Placer placer(img, name);
  // Type 04 sets the upper 16 bits of a 32-bit address (a record may run
  // across a 64 KiB boundary); type 02 selects a 64 KiB segment, in which
  // the offset wraps.
  u32 base = 0;
  bool segmented = false;
  bool eof = false;
  size_t pos = 0;
  unsigned line = 0;
  while (pos < d.size()) {
    size_t end = pos;
    while (end < d.size() && d[end] != '\n') ++end;
    ++line;
    size_t a = pos, b = end;
    pos = end + 1;
    while (a < b && (d[a] == ' ' || d[a] == '\t' || d[a] == '\r')) ++a;
    while (b > a && (d[b - 1] == ' ' || d[b - 1] == '\t' || d[b - 1] == '\r')) --b;
    if (a == b) continue;
    std::string where = "line " + std::to_string(line) + ": ";
    if (eof) {
      img.warnings.push_back(where + "records after the end-of-file record are ignored");
      break;
    }
    if (d[a] != ':') bad(name, where + "record does not start with ':'");
    ++a;
    if ((b - a) % 2) bad(name, where + "odd number of hex digits");
    std::vector<u8> rec;
    for (size_t k = a; k < b; k += 2) {
      int hi = hexval(d[k]), lo = hexval(d[k + 1]);
      if (hi < 0 || lo < 0) bad(name, where + "not a hex digit");
      rec.push_back(static_cast<u8>(hi * 16 + lo));
    }
    if (rec.size() < 5) bad(name, where + "record too short");
    size_t count = rec[0];
    if (rec.size() != count + 5)
      bad(name, where + "record length " + std::to_string(rec.size() - 5) + " does not match its byte count " +
                    std::to_string(count));
    u8 sum = 0;
    for (u8 v : rec) sum = static_cast<u8>(sum + v);
    if (sum != 0) bad(name, where + "bad checksum");
    u32 off = (rec[1] << 8) | rec[2];
    u8 type = rec[3];
    const u8* data = rec.data() + 4;
    switch (type) {
      case 0x00: {
        size_t redundant = 0;
        for (size_t k = 0; k < count; ++k) {
          u32 addr = segmented ? base + ((off + k) & 0xFFFF) : base + off + static_cast<u32>(k);
          Placer::Put r = placer.put(addr, data[k], where);
          if (r == Placer::Put::Outside)
            bad(name, where + "data at " + hex32(addr) + ", outside program and boot flash");
          redundant += r == Placer::Put::Redundant;
        }
        if (redundant)
          img.warnings.push_back(where + std::to_string(redundant) + " bytes repeat earlier records' values");
        break;
      }
      case 0x01:
        if (count != 0) bad(name, where + "end-of-file record carries " + std::to_string(count) + " data bytes");
        eof = true;
        break;
      case 0x02:
        if (count != 2) bad(name, where + "extended segment address record needs 2 bytes");
        base = ((data[0] << 8) | data[1]) << 4;
        segmented = true;
        break;
      case 0x04:
        if (count != 2) bad(name, where + "extended linear address record needs 2 bytes");
        base = static_cast<u32>((data[0] << 8) | data[1]) << 16;
        segmented = false;
        break;
      case 0x03:
      case 0x05:  // start addresses: the chip starts at its reset vector
        if (count != 4)
          bad(name, where + (type == 3 ? "start segment" : "start linear") + " address record needs 4 bytes");
        break;
      default: bad(name, where + "unknown record type " + std::to_string(type));
    }
  }
  if (!eof) bad(name, "truncated Intel HEX file: no end-of-file record");
  return img;
}

}  // namespace

FlashImage::FlashImage() : program(mm::kFlashSize, 0xFF), boot(mm::kBootSize, 0xFF) {}

u32 FlashImage::devcfg(unsigned n) const {
  size_t o = mm::kDevcfgBase - mm::kBootBase + (3 - n) * 4;
  return boot[o] | (boot[o + 1] << 8) | (boot[o + 2] << 16) | (static_cast<u32>(boot[o + 3]) << 24);
}

FlashImage parse_image(const std::string& name, const std::vector<u8>& data) {
  if (data.size() >= 4 && data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F')
    return parse_elf(name, data);
  size_t i = 0;
  while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) ++i;
  if (i < data.size() && data[i] == ':') return parse_hex(name, data);
  bad(name, data.empty() ? "empty file" : "not an ELF or Intel HEX image");
}

}  // namespace vb
