// vboard devices: the board's wiring, its pull-ups and every device's
// parameters with their current (default) values.
#include <cstdio>

#include "sim/board/brindlemark.h"
#include "sim/cli/commands.h"

namespace vb {

int cmd_devices(const Args& args) {
  if (!args.empty()) throw UsageError("devices: takes no arguments");
  Board board(Board::Options{});
  std::printf("Brindlemark V1 devices (set with --set DEVICE.PARAM=VALUE):\n");
  auto wiring = Board::wiring();
  for (const auto& w : wiring) {
    std::printf("\n%s: %s\n", w.device.c_str(), w.pins.c_str());
    for (const DeviceParam& p : board.device(w.device).params())
      std::printf("  %-10s %-10s %s\n", p.name.c_str(), p.value.c_str(), p.help.c_str());
  }
  std::printf("\nboard pull-ups:");
  for (const auto& p : Board::pulls()) std::printf(" %s (%s)", p.pin.c_str(), p.what.c_str());
  std::printf("\npin aliases:");
  const char* sep = " ";
  for (const auto& [alias, pin] : Board::aliases()) {
    std::printf("%s%s = %s", sep, alias.c_str(), pin.c_str());
    sep = ", ";
  }
  std::printf("\n");
  return 0;
}

}  // namespace vb
