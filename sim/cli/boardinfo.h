// What the command line needs to know of the board's devices, read from the
// board itself (its device list, wiring and parameters) so that no device
// pin is written down in sim/cli.
#pragma once
#include <string>
#include <vector>

#include "sim/board/brindlemark.h"

namespace vb {

Device* find_device(Board& board, const std::string& name);
// The device named so, or the one wired to that pin, if it has `param`.
Device* device_on(Board& board, const std::string& pin_or_name, const std::string& param);
std::vector<std::string> devices_with(Board& board, const std::string& param);

struct KeyInfo {
  std::string name;  // "key1"
  std::string pin;   // "RB2"
  Device* device;
};
// The board's keys in wiring order: devices with a `pressed` parameter.
std::vector<KeyInfo> board_keys(Board& board);
bool key_pressed(const KeyInfo& k);

// The pins a device takes, as the wiring table describes them.
std::string device_pins(const std::string& device);

}  // namespace vb
