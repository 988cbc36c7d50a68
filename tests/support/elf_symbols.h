// The symbol table of an ELF image (32-bit, little endian): the address of
// each named symbol, for tests that look at an image's globals in the
// simulated RAM (Chip::peek).
#pragma once
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "sim/core/types.h"

namespace vb::test {

// The address of each global of an ELF image, from its symbol table.
inline std::map<std::string, u32> elf_symbols(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<u8> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto u32at = [&](size_t o) { return u32(d.at(o)) | u32(d.at(o + 1)) << 8 | u32(d.at(o + 2)) << 16 | u32(d.at(o + 3)) << 24; };
  auto u16at = [&](size_t o) { return u32(d.at(o)) | u32(d.at(o + 1)) << 8; };
  std::map<std::string, u32> out;
  const u32 shoff = u32at(0x20), shentsize = u16at(0x2E), shnum = u16at(0x30);
  for (u32 i = 0; i < shnum; ++i) {
    const size_t sh = shoff + i * shentsize;
    if (u32at(sh + 4) != 2) continue;  // SHT_SYMTAB
    const u32 off = u32at(sh + 16), size = u32at(sh + 20), link = u32at(sh + 24), entsize = u32at(sh + 36);
    const u32 stroff = u32at(shoff + link * shentsize + 16);
    for (u32 k = 0; k < size / entsize; ++k) {
      const size_t sym = off + k * entsize;
      const char* name = reinterpret_cast<const char*>(&d.at(stroff + u32at(sym)));
      if (*name) out[name] = u32at(sym + 4);
    }
  }
  return out;
}
}  // namespace vb::test
