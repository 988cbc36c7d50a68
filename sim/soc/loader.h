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
  // What a programmer would accept but the file should not contain (a byte
  // written twice with the same value, records after the end-of-file
  // record), one line each: "line 7: ...".
  std::vector<std::string> warnings;
  FlashImage();
  u32 devcfg(unsigned n) const;  // DEVCFGn, n = 0..3
};

// The largest image file worth reading: the 524 KiB of flash as Intel HEX in
// one-byte records with CRLF line ends is under 8 MiB; an ELF file adds its
// headers and whatever debug sections it carries.
constexpr u64 kMaxImageFileSize = 32u << 20;

// Parses `data` (named `name` in error messages). Throws UsageError naming
// the file and the problem; never returns a partial image. As srec_cat
// does, a byte given two different values is an error and one given the
// same value twice a warning.
FlashImage parse_image(const std::string& name, const std::vector<u8>& data);

}  // namespace vb
