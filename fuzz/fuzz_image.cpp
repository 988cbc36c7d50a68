// Fuzz target: the flash image loader (ELF or Intel HEX, detected by
// content) and the clock check every loaded image goes through. Any input
// must give an image or a UsageError; nothing else.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/soc/clocks.h"
#include "sim/soc/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<vb::u8> bytes(data, data + size);
  try {
    vb::FlashImage img = vb::parse_image("fuzz.img", bytes);
    vb::derive_clocks(img.devcfg(1), img.devcfg(2), 4'000'000);
  } catch (const vb::UsageError&) {
  }
  return 0;
}
