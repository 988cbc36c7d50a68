#include "sim/debug/symbols.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vb {

namespace {

template <class T>
bool get(const std::vector<u8>& d, size_t off, T& v) {
  if (off > d.size() || d.size() - off < sizeof(T)) return false;
  std::memcpy(&v, d.data() + off, sizeof(T));  // little-endian host and file
  return true;
}

}  // namespace

Symbols Symbols::from_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<u8> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return from_data(data);
}

Symbols Symbols::from_data(const std::vector<u8>& d) {
  Symbols s;
  // ELF32, little-endian.
  if (d.size() < 52 || std::memcmp(d.data(), "\x7f" "ELF", 4) != 0 || d[4] != 1 || d[5] != 1) return s;
  u32 shoff;
  u16 shentsize, shnum;
  if (!get(d, 32, shoff) || !get(d, 46, shentsize) || !get(d, 48, shnum) || shentsize < 40) return s;
  for (u32 i = 0; i < shnum; ++i) {
    size_t sh = shoff + size_t{i} * shentsize;
    u32 type, offset, size, link, entsize;
    if (!get(d, sh + 4, type) || type != 2) continue;  // SHT_SYMTAB
    if (!get(d, sh + 16, offset) || !get(d, sh + 20, size) || !get(d, sh + 24, link) ||
        !get(d, sh + 36, entsize) || entsize < 16 || link >= shnum)
      continue;
    size_t strsh = shoff + size_t{link} * shentsize;
    u32 stroff, strsize;
    if (!get(d, strsh + 16, stroff) || !get(d, strsh + 20, strsize) || stroff > d.size() ||
        d.size() - stroff < strsize)
      continue;
    for (u32 k = 1; k < size / entsize; ++k) {
      size_t e = offset + size_t{k} * entsize;
      u32 name, value, sz;
      u8 info;
      u16 shndx;
      if (!get(d, e, name) || !get(d, e + 4, value) || !get(d, e + 8, sz) || !get(d, e + 12, info) ||
          !get(d, e + 14, shndx))
        break;
      unsigned stype = info & 15;
      if ((stype != 1 && stype != 2) || shndx == 0 || name >= strsize) continue;  // objects and functions
      const char* p = reinterpret_cast<const char*>(d.data() + stroff + name);
      std::string n(p, strnlen(p, strsize - name));
      if (!n.empty()) s.syms_.push_back({value, sz, n});
    }
  }
  std::sort(s.syms_.begin(), s.syms_.end(), [](const Sym& a, const Sym& b) { return a.addr < b.addr; });
  return s;
}

std::string Symbols::name(u32 addr) const {
  auto it = std::upper_bound(syms_.begin(), syms_.end(), addr, [](u32 a, const Sym& s) { return a < s.addr; });
  if (it == syms_.begin()) return "";
  const Sym& s = *std::prev(it);
  u32 off = addr - s.addr;
  if (off >= std::max<u32>(s.size, 1)) return "";
  if (off == 0) return s.name;
  char b[16];
  std::snprintf(b, sizeof b, "+0x%x", off);
  return s.name + b;
}

bool Symbols::find(const std::string& n, u32& addr) const {
  for (const Sym& s : syms_) {
    if (s.name == n) {
      addr = s.addr;
      return true;
    }
  }
  return false;
}

}  // namespace vb
