// Placeholder until this subcommand lands; delete this file when it does.
#include "sim/cli/commands.h"
#include "sim/core/types.h"
namespace vb {
int cmd_exec(const Args&) { throw UsageError("exec: not implemented yet"); }
}  // namespace vb
