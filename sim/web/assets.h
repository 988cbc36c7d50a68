// The web view's page (sim/web/page.html), built into the binary.
#pragma once
#include <cstddef>

namespace vb {

extern const char kWebPage[];
extern const size_t kWebPageSize;

}  // namespace vb
