// Placeholder until this subcommand lands; delete this file when it does.
#include "sim/cli/commands.h"
#include "sim/core/types.h"
namespace vb {
int cmd_test(const Args&) { throw UsageError("test: not implemented yet"); }
}  // namespace vb
