#include "sim/soc/peripherals.h"

#include "sim/soc/chip.h"

namespace vb {

std::vector<std::unique_ptr<SfrBlock>> make_extra_peripherals(Chip& chip) {
  (void)chip;
  std::vector<std::unique_ptr<SfrBlock>> blocks;
  return blocks;
}

}  // namespace vb
