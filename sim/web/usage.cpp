#include "sim/web/usage.h"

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
#include "sim/usb/host.h"

namespace vb {

namespace {

constexpr u32 kOn = 1u << 15;  // AD1CON1.ON, U1MODE.ON

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Whether event `e` is work of device `d` (see usage.h); complaints about
// timing or protocol are not.
bool is_work_of(const Event& e, const Device* d) {
  const std::string& t = e.type();
  if (t.ends_with("-timing") || t.ends_with("-protocol") || t == "contention") return false;
  if (dynamic_cast<const SevenSegDisplay*>(d)) return t == "display";
  if (dynamic_cast<const LedRow*>(d)) return t == "leds";
  if (dynamic_cast<const Hd44780*>(d)) return t == "lcd-text" || t == "lcd-bus" || t == "lcd-read" || t == "lcd-busy";
  if (dynamic_cast<const Ht1621*>(d)) return t == "lcd" || t == "ht1621";
  if (dynamic_cast<const SdCard*>(d)) return starts_with(t, "sd-");
  if (dynamic_cast<const Eeprom24lc64*>(d)) return starts_with(t, "eeprom-");
  if (dynamic_cast<const usb::Host*>(d)) return t == "usb-control" || t == "usb-cdc-rx";
  if (dynamic_cast<const Terminal*>(d)) return t == "uart-tx";
  if (dynamic_cast<const Ds18b20*>(d)) {
    if (t != "onewire") return false;
    const std::string what = e.get("what");
    return what == "rom" || what == "function" || what == "convert-done";
  }
  return false;
}

}  // namespace

DeviceUse::DeviceUse(Board& board) : board_(board) {
  const auto& records = board_.records();
  for (size_t i = 0; i < records.size(); ++i) {
    const Device* d = board_.devices()[i].get();
    Entry en;
    en.name = records[i].name;
    if (const auto* k = dynamic_cast<const Key*>(d)) {
      en.kind = Kind::Key;
      en.pin = k->pin();
    } else if (dynamic_cast<const Potentiometer*>(d)) {
      en.kind = Kind::Pot;
      en.pin = records[i].pins.empty() ? "" : records[i].pins.front().pin;
    } else if (dynamic_cast<const Terminal*>(d)) {
      en.kind = Kind::Terminal;
    } else if (dynamic_cast<const Ds18b20*>(d)) {
      en.kind = Kind::Onewire;
    } else {
      en.kind = Kind::Output;
    }
    entries_.push_back(en);
  }
}

void DeviceUse::mark(size_t i) {
  if (entries_[i].used) return;
  entries_[i].used = true;
  grew_ = true;
}

void DeviceUse::on_event(const Event& e) {
  const std::string named = e.get("device");
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].used) continue;
    if (!named.empty() && named != entries_[i].name) continue;
    if (is_work_of(e, board_.devices()[i].get())) mark(i);
  }
}

// The stored value, as the models keep it: no read side effects.
bool DeviceUse::reg(const std::string& name, u32& v) {
  SfrBus::Ref ref{};
  if (!board_.chip().sfr().find(name, ref)) return false;
  v = ref.block->value(ref.reg);
  return true;
}

// "RB7": TRISB bit 7 is 1 and, port B being the analog one, AD1PCFG bit 7
// is 1 too.
bool DeviceUse::pin_digital_input(const std::string& pin) {
  if (pin.size() < 3 || pin[0] != 'R' || pin[1] < 'A' || pin[1] > 'G') return false;
  const unsigned port = static_cast<unsigned>(pin[1] - 'A');
  const unsigned bit = static_cast<unsigned>(std::stoul(pin.substr(2)));
  u32 tris = 0, pcfg = 0;
  if (!reg(std::string("TRIS") + pin[1], tris) || !((tris >> bit) & 1)) return false;
  if (port == 1 && (!reg("AD1PCFG", pcfg) || !((pcfg >> bit) & 1))) return false;
  return true;
}

bool DeviceUse::poll() {
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& en = entries_[i];
    if (en.used) continue;
    u32 v = 0;
    switch (en.kind) {
      case Kind::Key:
        if (pin_digital_input(en.pin)) mark(i);
        break;
      case Kind::Pot: {
        u32 pcfg = 0;
        const bool rb = en.pin.size() > 2 && en.pin[0] == 'R' && en.pin[1] == 'B';
        const unsigned bit = rb ? static_cast<unsigned>(std::stoul(en.pin.substr(2))) : 0;
        if (rb && reg("AD1PCFG", pcfg) && !((pcfg >> bit) & 1) && reg("AD1CON1", v) && (v & kOn)) mark(i);
        break;
      }
      case Kind::Terminal:
        if (reg("U1MODE", v) && (v & kOn)) mark(i);
        break;
      default:
        break;
    }
  }
  const bool grew = grew_;
  grew_ = false;
  return grew;
}

std::vector<std::string> DeviceUse::used() const {
  std::vector<std::string> out;
  for (const Entry& en : entries_)
    if (en.used) out.push_back(en.name);
  return out;
}

std::string DeviceUse::json() const {
  std::string list;
  for (const std::string& n : used()) list += std::string(list.empty() ? "" : ",") + "\"" + json_escape(n) + "\"";
  return "{\"type\":\"devices-used\",\"devices\":[" + list + "]}";
}

}  // namespace vb
