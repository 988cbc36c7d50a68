// Placeholders until each subcommand lands; removed as they do.
#include "sim/cli/commands.h"
#include "sim/core/types.h"
namespace vb {
int cmd_run(const Args&) { throw UsageError("run: not implemented yet"); }
int cmd_test(const Args&) { throw UsageError("test: not implemented yet"); }
int cmd_exec(const Args&) { throw UsageError("exec: not implemented yet"); }
int cmd_devices(const Args&) { throw UsageError("devices: not implemented yet"); }
}  // namespace vb
