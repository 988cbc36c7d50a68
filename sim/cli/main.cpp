// vboard: the virtual Brindlemark V1 board.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "sim/cli/commands.h"
#include "sim/core/types.h"

namespace {

const char kUsage[] =
    "usage: vboard run IMAGE [--for DURATION] [--events FILE] [--set DEVICE.PARAM=VALUE]...\n"
    "                        [--seed N] [--no-strict] [--uart pty|stdio] [--vcd FILE --vcd-pins PINS]\n"
    "                        [--usb pty | --usbredir [listen:]HOST:PORT]\n"
    "       vboard test SCENARIO.yaml [--events FILE] [--seed N]\n"
    "       vboard exec PROGRAM.elf\n"
    "       vboard devices\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  vb::Args args(argv + 2, argv + argc);
  std::string cmd = argv[1];
  try {
    if (cmd == "run") return vb::cmd_run(args);
    if (cmd == "test") return vb::cmd_test(args);
    if (cmd == "exec") return vb::cmd_exec(args);
    if (cmd == "devices") return vb::cmd_devices(args);
    std::fprintf(stderr, "vboard: unknown command '%s'\n%s", cmd.c_str(), kUsage);
    return 2;
  } catch (const vb::UsageError& e) {
    std::fprintf(stderr, "vboard: %s\n", e.what());
    return 2;
  } catch (const vb::SimError& e) {
    std::fprintf(stderr, "vboard: %s\n", e.what());
    return 3;
  } catch (const std::bad_alloc&) {
    std::fputs("vboard: out of memory\n", stderr);
    return 3;
  }
}
