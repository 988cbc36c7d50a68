// Flash image loading: ELF (PT_LOAD segments by physical address) and
// Intel HEX, detected by content. The result holds both flash arrays, erased
// (0xFF) wherever the image does not write.
#pragma once
#include <string>
#include <vector>

#include "sim/core/types.h"

namespace vb {

struct FlashImage {
  std::vector<u8> program;  // 512 KB at physical 0x1D000000
  std::vector<u8> boot;     // 12 KB at physical 0x1FC00000 (DEVCFG at the top)
  FlashImage();
  u32 devcfg(unsigned n) const;  // DEVCFGn, n = 0..3
};

// Parses `data` (named `name` in error messages). Throws UsageError naming
// the file and the problem; never returns a partial image.
FlashImage parse_image(const std::string& name, const std::vector<u8>& data);

}  // namespace vb
