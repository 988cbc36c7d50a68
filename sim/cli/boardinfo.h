// What the command line needs to know of the board's devices, read from the
// board's device records and the devices' parameters, so that no device pin
// is written down in sim/cli.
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
// The board's keys in record order: devices with a `pressed` parameter, each
// with the first pin of its record.
std::vector<KeyInfo> board_keys(Board& board);
bool key_pressed(const KeyInfo& k);

}  // namespace vb
