// On-chip peripheral models that live in their own files. The chip calls
// make_extra_peripherals once from its constructor and registers every
// block returned with add_peripheral.
#pragma once
#include <memory>
#include <vector>

#include "sim/core/sfr.h"

namespace vb {
class Chip;
std::vector<std::unique_ptr<SfrBlock>> make_extra_peripherals(Chip& chip);
}  // namespace vb
