// Fuzz target: the scenario loader (YAML tree, limits, keys, steps and
// their values). Any input must give a scenario or a UsageError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/cli/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    vb::parse_scenario("fuzz.yaml", std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vb::UsageError&) {
  }
  return 0;
}
