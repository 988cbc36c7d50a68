#include "sim/cli/boardinfo.h"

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
  // Several devices can share a pin (RB4: the sensor and an LCD line): the
  // one with the parameter.
  const auto& records = board.records();
  for (size_t i = 0; i < records.size(); ++i)
    for (const Board::PinRole& p : records[i].pins)
      if (p.pin == pin_or_name && has_param(*board.devices()[i], param)) return board.devices()[i].get();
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
  const auto& records = board.records();
  for (size_t i = 0; i < records.size(); ++i) {
    Device& d = *board.devices()[i];
    if (!has_param(d, "pressed")) continue;
    std::string pin = records[i].pins.empty() ? "" : records[i].pins.front().pin;
    out.push_back({d.name(), pin, &d});
  }
  return out;
}

bool key_pressed(const KeyInfo& k) {
  for (const DeviceParam& p : k.device->params())
    if (p.name == "pressed") return p.value == "1";
  return false;
}

}  // namespace vb
