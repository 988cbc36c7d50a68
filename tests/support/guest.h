// Guest programs for tests that run the real CPU on the whole chip: text
// assembled with llvm-mc (have_tools() says whether it is installed), wrapped
// into an Intel HEX image with configuration words, and a chip with its
// scheduler and an event log to boot it on.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "sim/soc/chip.h"

namespace vb::test {

inline bool have_tools() {
  static const bool ok = std::system("command -v llvm-mc >/dev/null 2>&1 && command -v llvm-objcopy >/dev/null 2>&1") == 0;
  return ok;
}

inline std::vector<u8> assemble(const std::string& src) {
  static int n = 0;
  std::string base = ::testing::TempDir() + "/vb_guest_" + std::to_string(getpid()) + "_" + std::to_string(++n);
  {
    std::ofstream(base + ".s") << ".set noreorder\n.set noat\n" << src << "\n";
  }
  std::string cmd = "llvm-mc -triple=mipsel-none-elf -mcpu=mips32r2 -filetype=obj " + base + ".s -o " + base +
                    ".o && llvm-objcopy -O binary -j .text " + base + ".o " + base + ".bin";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("assembly failed: " + src);
  std::ifstream f(base + ".bin", std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Intel HEX text for blobs at physical addresses plus DEVCFG3..0.
struct Blob {
  u32 paddr;
  std::vector<u8> data;
};
inline std::string hex_image(const std::vector<Blob>& blobs, u32 cfg1, u32 cfg2) {
  std::string out;
  auto rec = [&](u8 type, u16 addr, const u8* d, size_t n) {
    char buf[16];
    u8 sum = static_cast<u8>(n + (addr >> 8) + (addr & 0xFF) + type);
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(n), addr, type);
    out += buf;
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "%02X", d[i]);
      out += buf;
      sum = static_cast<u8>(sum + d[i]);
    }
    std::snprintf(buf, sizeof buf, "%02X\n", static_cast<u8>(-sum));
    out += buf;
  };
  auto put = [&](u32 paddr, const std::vector<u8>& data) {
    for (size_t i = 0; i < data.size(); i += 16) {
      u32 a = paddr + static_cast<u32>(i);
      u8 ela[2] = {static_cast<u8>(a >> 24), static_cast<u8>(a >> 16)};
      rec(4, 0, ela, 2);
      rec(0, static_cast<u16>(a), data.data() + i, std::min<size_t>(16, data.size() - i));
    }
  };
  for (const Blob& b : blobs) put(b.paddr, b.data);
  std::vector<u8> cfg;
  for (u32 w : {0xFFFFFFFFu, cfg2, cfg1, 0x7FFFFFF7u})
    for (int i = 0; i < 4; ++i) cfg.push_back(static_cast<u8>(w >> (8 * i)));
  put(0x1FC02FF0, cfg);
  out += ":00000001FF\n";
  return out;
}

constexpr u32 kStd1 = 0xFF7FEDFB, kStd2 = 0xFFF9FFD8;  // 40 MHz, PBCLK 10 MHz

struct ChipRig {
  Scheduler sched;
  EventBus events;
  std::vector<Event> log;
  Chip chip{sched, events, Chip::Options{}};
  ChipRig() {
    events.listen([this](const Event& e) { log.push_back(e); });
  }
  void boot(const std::vector<Blob>& blobs, u32 cfg1 = kStd1, u32 cfg2 = kStd2) {
    std::string h = hex_image(blobs, cfg1, cfg2);
    chip.load_image_data("test.hex", std::vector<u8>(h.begin(), h.end()));
    chip.power_on();
  }
  std::vector<const Event*> of(const std::string& type) const {
    std::vector<const Event*> v;
    for (const Event& e : log)
      if (e.type() == type) v.push_back(&e);
    return v;
  }
};

inline std::string nops(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "nop\n";
  return s;
}


}  // namespace vb::test
