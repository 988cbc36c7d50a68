#include "sim/cli/boardinfo.h"

#include "sim/devices/key.h"

namespace vb {

namespace {
bool has_param(const Device& d, const std::string& param) {
  for (const DeviceParam& p : d.params())
    if (p.name == param) return true;
  return false;
}
}  // namespace

Device* find_device(Board& board, const std::string& name) {
  for (auto& d : board.devices())
    if (d->name() == name) return d.get();
  return nullptr;
}

Device* device_on(Board& board, const std::string& pin_or_name, const std::string& param) {
  if (Device* d = find_device(board, pin_or_name)) return has_param(*d, param) ? d : nullptr;
  // Pins of a device: the board knows which key is on which pin.
  if (param == "pressed") return board.key(pin_or_name);
  return nullptr;
}

std::vector<std::string> devices_with(Board& board, const std::string& param) {
  std::vector<std::string> out;
  for (auto& d : board.devices())
    if (has_param(*d, param)) out.push_back(d->name());
  return out;
}

std::vector<KeyInfo> board_keys(Board& board) {
  std::vector<KeyInfo> out;
  for (auto& d : board.devices())
    if (has_param(*d, "pressed"))
      if (Key* k = board.key(d->name())) out.push_back({d->name(), k->pin(), d.get()});
  return out;
}

bool key_pressed(const KeyInfo& k) {
  for (const DeviceParam& p : k.device->params())
    if (p.name == "pressed") return p.value == "1";
  return false;
}

std::string device_pins(const std::string& device) {
  for (const auto& w : Board::wiring())
    if (w.device == device) return w.pins;
  return "";
}

}  // namespace vb
