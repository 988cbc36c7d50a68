#include "sim/board/brindlemark.h"

#include <functional>

#include "sim/devices/ds18b20.h"
#include "sim/devices/eeprom24lc64.h"
#include "sim/devices/key.h"
#include "sim/devices/ledrow.h"
#include "sim/devices/segdisplay.h"
#include "sim/devices/terminal.h"

namespace vb {

namespace {

struct Line {
  const char* device;
  const char* pins;
  std::function<std::unique_ptr<Device>()> make;
};

// The wiring of the Brindlemark V1. Adding a device: its model in
// sim/devices plus one line here.
const std::vector<Line>& lines() {
  static const std::vector<Line> kLines = {
      {"display", "RD0-RD7 segments a, b, c, d, e, f, g, dp (0 lights); RB8-RB13 digit selects, leftmost first (0 selects)",
       [] {
         return std::make_unique<SevenSegDisplay>(
             "display", SevenSegDisplay::Pins{{"RD0", "RD1", "RD2", "RD3", "RD4", "RD5", "RD6", "RD7"},
                                              {"RB8", "RB9", "RB10", "RB11", "RB12", "RB13"}});
       }},
      {"leds", "RE0-RE7 LED 0-7 (1 lights)",
       [] {
         return std::make_unique<LedRow>(
             "leds", std::vector<std::string>{"RE0", "RE1", "RE2", "RE3", "RE4", "RE5", "RE6", "RE7"});
       }},
      {"key1", "RB2 (pressed: 0; CN4)", [] { return std::make_unique<Key>("key1", "RB2"); }},
      {"key2", "RB3 (pressed: 0; CN5)", [] { return std::make_unique<Key>("key2", "RB3"); }},
      {"key3", "RB6 (pressed: 0)", [] { return std::make_unique<Key>("key3", "RB6"); }},
      {"key4", "RB7 (pressed: 0)", [] { return std::make_unique<Key>("key4", "RB7"); }},
      {"terminal", "RF8 (U1TX) board -> host, RF2 (U1RX) host -> board; 9600 8N1",
       [] { return std::make_unique<Terminal>("RF8", "RF2"); }},
      {"ds18b20", "RB4 1-Wire data (board pull-up)", [] { return std::make_unique<Ds18b20>("RB4", false); }},
      {"eeprom", "RA2 SCL2, RA3 SDA2 (board pull-ups); 24LC64 at 0x50, WP low",
       [] { return std::make_unique<Eeprom24lc64>("eeprom", "RA2", "RA3"); }},
  };
  return kLines;
}

// Pull-up resistors on the board.
const std::vector<Board::Pull>& board_pulls() {
  static const std::vector<Board::Pull> kPulls = {
      {"RB2", "key1 pull-up"}, {"RB3", "key2 pull-up"}, {"RB6", "key3 pull-up"},
      {"RB7", "key4 pull-up"}, {"RB4", "one-wire bus pull-up"},
      {"RA2", "I2C SCL pull-up"}, {"RA3", "I2C SDA pull-up"},
  };
  return kPulls;
}

struct Alias {
  const char* name;
  const char* pin;
};
// UART1 pins of the 100-pin package (as the UART1 model uses them).
constexpr Alias kAliases[] = {{"U1TX", "RF8"}, {"U1RX", "RF2"}, {"SCL2", "RA2"}, {"SDA2", "RA3"}};

std::string_view resolve_alias(std::string_view name) {
  for (const Alias& a : kAliases)
    if (name == a.name) return a.pin;
  return name;
}

}  // namespace

Board::Board(Options opt) : rng_(opt.seed) {
  Chip::Options co;
  co.strict = opt.strict;
  chip_ = std::make_unique<Chip>(sched_, events_, co);
  for (const Pull& p : board_pulls()) {
    Net& n = chip_->net(p.pin);
    n.drive(n.add_driver(p.what), Drive::PullUp);
  }
  for (const Line& l : lines()) devices_.push_back(l.make());
  ctx_ = std::make_unique<DeviceContext>(
      DeviceContext{sched_, events_, rng_, [this](std::string_view name) -> Net& { return net(name); }});
}

Board::~Board() = default;

std::vector<Board::Wiring> Board::wiring() {
  std::vector<Wiring> w;
  for (const Line& l : lines()) w.push_back({l.device, l.pins});
  return w;
}

std::vector<Board::Pull> Board::pulls() { return board_pulls(); }

std::vector<std::pair<std::string, std::string>> Board::aliases() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Alias& a : kAliases) out.emplace_back(a.name, a.pin);
  return out;
}

Device& Board::device(std::string_view name) {
  for (auto& d : devices_)
    if (d->name() == name) return *d;
  throw UsageError("unknown device " + std::string(name));
}

Key* Board::key(std::string_view pin_or_name) {
  for (auto& d : devices_)
    if (auto* k = dynamic_cast<Key*>(d.get()); k && (k->pin() == pin_or_name || k->name() == pin_or_name)) return k;
  return nullptr;
}

void Board::set(const std::string& assignment) {
  size_t dot = assignment.find('.'), eq = assignment.find('=');
  if (dot == std::string::npos || eq == std::string::npos || dot == 0 || eq < dot + 2)
    throw UsageError("--set wants DEVICE.PARAM=VALUE: '" + assignment + "'");
  set(std::string_view(assignment).substr(0, dot), assignment.substr(dot + 1, eq - dot - 1),
      assignment.substr(eq + 1));
}

void Board::set(std::string_view device_name, const std::string& param, const std::string& value) {
  device(device_name).set_param(param, value);
}

void Board::start() {
  if (started_) return;
  started_ = true;
  for (auto& d : devices_) d->attach(*ctx_);
  chip_->power_on();
}

HostSerial* Board::serial() {
  for (auto& d : devices_)
    if (auto* s = dynamic_cast<HostSerial*>(d.get())) return s;
  return nullptr;
}

bool Board::has_net(std::string_view name) const { return chip_->has_net(resolve_alias(name)); }

Net& Board::net(std::string_view name) {
  std::string_view pin = resolve_alias(name);
  if (!chip_->has_net(pin)) throw UsageError("no pin " + std::string(name) + " on the board");
  return chip_->net(pin);
}

std::unique_ptr<VcdWriter> Board::open_vcd(const std::string& path, const std::string& pins) {
  std::vector<VcdWriter::Signal> signals;
  size_t start = 0;
  while (start <= pins.size()) {
    size_t comma = pins.find(',', start);
    if (comma == std::string::npos) comma = pins.size();
    std::string name = pins.substr(start, comma - start);
    if (name.empty()) throw UsageError("--vcd-pins: empty pin name in '" + pins + "'");
    signals.emplace_back(name, &net(name));
    start = comma + 1;
  }
  return std::make_unique<VcdWriter>(path, sched_, std::move(signals));
}

}  // namespace vb
