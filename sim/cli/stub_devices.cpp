// Placeholder until this subcommand lands; delete this file when it does.
#include "sim/cli/commands.h"
#include "sim/core/types.h"
namespace vb {
int cmd_devices(const Args&) { throw UsageError("devices: not implemented yet"); }
}  // namespace vb
