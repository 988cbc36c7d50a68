// The vboard subcommands. Each returns the process exit code; usage and
// input errors are thrown as UsageError and reported by main (exit 2).
#pragma once
#include <string>
#include <vector>

namespace vb {

using Args = std::vector<std::string>;  // after the subcommand name

int cmd_run(const Args& args);      // vboard run IMAGE [options]
int cmd_test(const Args& args);     // vboard test SCENARIO.yaml [options]
int cmd_exec(const Args& args);     // vboard exec PROGRAM.elf
int cmd_devices(const Args& args);  // vboard devices

}  // namespace vb
