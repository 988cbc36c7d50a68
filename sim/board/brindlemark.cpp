#include "sim/board/brindlemark.h"

#include <functional>

#include "sim/devices/ds18b20.h"
#include "sim/devices/eeprom24lc64.h"
#include "sim/devices/hd44780.h"
#include "sim/devices/ht1621.h"
#include "sim/devices/key.h"
#include "sim/devices/ledrow.h"
#include "sim/devices/pot.h"
#include "sim/devices/sdcard.h"
#include "sim/devices/segdisplay.h"
#include "sim/devices/terminal.h"
#include "sim/soc/chipmap.h"
#include "sim/usb/host.h"

namespace vb {

namespace {

using Role = Board::PinRole;

std::vector<Role> pins(const char* role, std::initializer_list<const char*> names) {
  std::vector<Role> out;
  for (const char* n : names) out.push_back({n, role});
  return out;
}

std::vector<Role> operator+(std::vector<Role> a, const std::vector<Role>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The Brindlemark V1: one record per board device. Adding a device: its
// model in sim/devices plus one record here (docs/recipes/device.md).
const std::vector<Board::Record>& brindlemark_records() {
  static const std::vector<Board::Record> kRecords = {
      {"display",
       "RD0-RD7 segments a, b, c, d, e, f, g, dp (0 lights); RB8-RB13 digit selects, leftmost first (0 selects)",
       pins("segment", {"RD0", "RD1", "RD2", "RD3", "RD4", "RD5", "RD6", "RD7"}) +
           pins("digit select", {"RB8", "RB9", "RB10", "RB11", "RB12", "RB13"}),
       {},
       [](const Board::Record& r) -> std::unique_ptr<Device> {
         SevenSegDisplay::Pins p;
         size_t s = 0, d = 0;
         for (const Role& x : r.pins) {
           if (x.role == "segment" && s < p.segments.size()) p.segments[s++] = x.pin;
           if (x.role == "digit select" && d < p.selects.size()) p.selects[d++] = x.pin;
         }
         if (s != p.segments.size() || d != p.selects.size()) throw SimError(r.name + ": segment or select pins missing");
         return std::make_unique<SevenSegDisplay>(r.name, p);
       }},
      {"leds", "RE0-RE7 LED 0-7 (1 lights)", pins("LED", {"RE0", "RE1", "RE2", "RE3", "RE4", "RE5", "RE6", "RE7"}),
       {},
       [](const Board::Record& r) -> std::unique_ptr<Device> {
         std::vector<std::string> p;
         for (const Role& x : r.pins) p.push_back(x.pin);
         return std::make_unique<LedRow>(r.name, p);
       }},
      {"key1", "RB2 (pressed: 0; CN4)", pins("key", {"RB2"}), {{"RB2", "key1 pull-up"}},
       [](const Board::Record& r) -> std::unique_ptr<Device> { return std::make_unique<Key>(r.name, r.pins[0].pin); }},
      {"key2", "RB3 (pressed: 0; CN5)", pins("key", {"RB3"}), {{"RB3", "key2 pull-up"}},
       [](const Board::Record& r) -> std::unique_ptr<Device> { return std::make_unique<Key>(r.name, r.pins[0].pin); }},
      {"key3", "RB6 (pressed: 0)", pins("key", {"RB6"}), {{"RB6", "key3 pull-up"}},
       [](const Board::Record& r) -> std::unique_ptr<Device> { return std::make_unique<Key>(r.name, r.pins[0].pin); }},
      {"key4", "RB7 (pressed: 0)", pins("key", {"RB7"}), {{"RB7", "key4 pull-up"}},
       [](const Board::Record& r) -> std::unique_ptr<Device> { return std::make_unique<Key>(r.name, r.pins[0].pin); }},
      {"terminal", "RF8 (U1TX) board -> host, RF2 (U1RX) host -> board; 9600 8N1",
       {{"RF8", "board to host"}, {"RF2", "host to board"}}, {},
       [](const Board::Record& r) -> std::unique_ptr<Device> {
         return std::make_unique<Terminal>(r.pins[0].pin, r.pins[1].pin);
       }},
      {"ds18b20", "RB4 1-Wire data (board pull-up)", pins("1-Wire data", {"RB4"}), {{"RB4", "one-wire bus pull-up"}},
       [](const Board::Record& r) -> std::unique_ptr<Device> {
         return std::make_unique<Ds18b20>(r.pins[0].pin, false);
       }},
      {"pot", "RB14 (AN14) wiper of a potentiometer between AVDD (3.3 V) and ground", {{"RB14", "wiper"}}, {},
       [](const Board::Record& r) -> std::unique_ptr<Device> {
         return std::make_unique<Potentiometer>(r.name, r.pins[0].pin);
       }},
      {"lcd", "RD0-RD7 D0-D7, RB4 RS, RB5 R/W, RB6 E (16x2 character LCD, HD44780; shares its lines)",
       pins("data", {"RD0", "RD1", "RD2", "RD3", "RD4", "RD5", "RD6", "RD7"}) +
           std::vector<Role>{{"RB4", "RS"}, {"RB5", "R/W"}, {"RB6", "E"}},
       {},
       [](const Board::Record& r) -> std::unique_ptr<Device> {
         Hd44780::Pins p;
         for (size_t i = 0; i < 8; ++i) p.data[i] = r.pins[i].pin;
         p.rs = r.pins[8].pin;
         p.rw = r.pins[9].pin;
         p.e = r.pins[10].pin;
         return std::make_unique<Hd44780>(r.name, p);
       }},
      {"glass", "RD9 CS, RD10 WR, RD11 DATA of the HT1621 segment LCD (its RD not connected)",
       {{"RD9", "CS"}, {"RD10", "WR"}, {"RD11", "DATA"}}, {},
       [](const Board::Record& r) -> std::unique_ptr<Device> {
         return std::make_unique<Ht1621>(r.name, Ht1621::Pins{r.pins[0].pin, r.pins[1].pin, r.pins[2].pin, ""});
       }},
      {"sd", "SD card socket, SPI mode: RG6 SCK2 -> CLK, RG8 SDO2 -> DI, RG7 SDI2 <- DO, RG9 -> CS (0 selects)",
       {{"RG6", "SCK"}, {"RG8", "DI"}, {"RG7", "DO"}, {"RG9", "CS"}}, {{"RG7", "SD card DO pull-up"}},
       [](const Board::Record& r) -> std::unique_ptr<Device> {
         SdCard::Pins p;
         for (const Role& x : r.pins) {
           if (x.role == "SCK") p.sck = x.pin;
           if (x.role == "DI") p.di = x.pin;
           if (x.role == "DO") p.do_ = x.pin;
           if (x.role == "CS") p.cs = x.pin;
         }
         return std::make_unique<SdCard>(r.name, p);
       }},
      {"usbhost", "USB connector (the chip's dedicated D+/D- and VBUS): a host that enumerates the device as Linux does",
       {},
       {},
       [](const Board::Record& r) -> std::unique_ptr<Device> { return std::make_unique<usb::Host>(r.name); }},
      {"eeprom", "RA2 SCL2, RA3 SDA2 (board pull-ups); 24LC64 at 0x50, A2..A0 and WP low",
       {{"RA2", "SCL"}, {"RA3", "SDA"}}, {{"RA2", "I2C SCL pull-up"}, {"RA3", "I2C SDA pull-up"}},
       [](const Board::Record& r) -> std::unique_ptr<Device> {
         return std::make_unique<Eeprom24lc64>(r.name, r.pins[0].pin, r.pins[1].pin);
       }},
  };
  return kRecords;
}

// A peripheral pin function ("U1TX", "SDA2") names its port pin.
std::string_view resolve_alias(std::string_view name) {
  const char* pin = pin_of_function(name);
  return pin && pin[0] == 'R' ? std::string_view(pin) : name;
}

}  // namespace

Board::Board(Options opt) : rng_(opt.seed) {
  Chip::Options co;
  co.strict = opt.strict;
  chip_ = std::make_unique<Chip>(sched_, events_, co);
  records_ = brindlemark_records();
  records_.insert(records_.end(), opt.extra_devices.begin(), opt.extra_devices.end());
  for (const Record& r : records_) {
    for (const PinRole& p : r.pulls) {
      Net& n = chip_->net(p.pin);
      n.drive(n.add_driver(p.role), Drive::PullUp);
    }
    devices_.push_back(r.make(r));
    if (devices_.back()->name() != r.name)
      throw SimError("device record " + r.name + " made a device named " + devices_.back()->name());
    if (auto* h = dynamic_cast<usb::Host*>(devices_.back().get())) h->connect(chip_->usb_port());
  }
  ctx_ = std::make_unique<DeviceContext>(
      DeviceContext{sched_, events_, rng_, [this](std::string_view name) -> Net& { return net(name); }});
}

Board::~Board() = default;

const std::vector<Board::Record>& Board::board_records() { return brindlemark_records(); }

std::vector<Board::Wiring> Board::wiring() {
  std::vector<Wiring> w;
  for (const Record& r : brindlemark_records()) w.push_back({r.name, r.summary});
  return w;
}

std::vector<Board::Pull> Board::pulls() {
  std::vector<Pull> out;
  for (const Record& r : brindlemark_records())
    for (const PinRole& p : r.pulls) out.push_back({p.pin, p.role});
  return out;
}

std::vector<std::pair<std::string, std::string>> Board::aliases() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ChipPeripheral& p : chip_peripherals())
    for (const PinUse& u : p.pins)
      if (u.pin[0] == 'R' && std::string_view(u.function).substr(0, 2) != "AN" && std::string(p.name) != "SYSCTL")
        out.emplace_back(u.function, u.pin);
  return out;
}

const Board::Record* Board::record(std::string_view name) const {
  for (const Record& r : records_)
    if (r.name == name) return &r;
  return nullptr;
}

Device* Board::device_on_pin(std::string_view pin, std::string_view role) {
  std::string_view p = resolve_alias(pin);
  for (size_t i = 0; i < records_.size(); ++i)
    for (const PinRole& x : records_[i].pins)
      if (x.pin == p && (role.empty() || x.role == role)) return devices_[i].get();
  return nullptr;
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
