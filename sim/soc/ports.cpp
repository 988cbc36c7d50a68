#include "sim/soc/ports.h"

#include <bit>

#include "sim/soc/chipmap.h"

namespace vb {

namespace {

enum : unsigned { TRIS, PORT, LAT, ODC };
constexpr size_t CNCON = 4 * kPortCount, CNEN = CNCON + 1, CNPUE = CNCON + 2;
constexpr u32 kCnOn = 1u << 15;

// CNn -> (port, bit)
struct CnPin {
  unsigned port, bit;
};
constexpr CnPin kCn[22] = {
    {2, 14}, {2, 13}, {1, 0},  {1, 1},  {1, 2},  {1, 3},  {1, 4},  {1, 5},  {6, 6},  {6, 7},  {6, 8},
    {6, 9},  {1, 15}, {3, 4},  {3, 5},  {3, 6},  {3, 7},  {5, 4},  {5, 5},  {3, 13}, {3, 14}, {3, 15},
};

std::vector<SfrReg> regs() {
  static const char* names[kPortCount][4] = {
      {"TRISA", "PORTA", "LATA", "ODCA"}, {"TRISB", "PORTB", "LATB", "ODCB"}, {"TRISC", "PORTC", "LATC", "ODCC"},
      {"TRISD", "PORTD", "LATD", "ODCD"}, {"TRISE", "PORTE", "LATE", "ODCE"}, {"TRISF", "PORTF", "LATF", "ODCF"},
      {"TRISG", "PORTG", "LATG", "ODCG"}};
  std::vector<SfrReg> r;
  for (u32 p = 0; p < kPortCount; ++p) {
    u32 m = kPortPins[p];
    r.push_back({names[p][TRIS], 0x40 * p + 0x00, m, m});
    // The data sheet leaves the latch undefined after reset; vboard takes
    // all ones, so an output enabled before its latch is written drives high
    // (see docs/chip-model.md for what that means on the board).
    r.push_back({names[p][PORT], 0x40 * p + 0x10, m, m});
    r.push_back({names[p][LAT], 0x40 * p + 0x20, m, m});
    r.push_back({names[p][ODC], 0x40 * p + 0x30, 0, m});
  }
  r.push_back({"CNCON", 0x1C0, 0, 0xE000});
  r.push_back({"CNEN", 0x1D0, 0, 0x3FFFFF});
  r.push_back({"CNPUE", 0x1E0, 0, 0x3FFFFF});
  return r;
}

}  // namespace

Ports::Ports(InterruptSink& irq) : SfrBlock("PORTS", chip_peripheral("PORTS").base, regs()), irq_(irq) {
  for (unsigned p = 0; p < kPortCount; ++p)
    for (unsigned b = 0; b < 16; ++b) {
      if (!((kPortPins[p] >> b) & 1)) continue;
      std::string name = std::string("R") + static_cast<char>('A' + p) + std::to_string(b);
      Pin& pin = pin_[p][b];
      pin.net = std::make_unique<Net>(name);
      pin.slot = pin.net->add_driver("port " + name);
      pin.net->mirror(&levels_[p], 1u << b);
    }
  for (int n = 0; n < 22; ++n) {
    Pin& pin = pin_[kCn[n].port][kCn[n].bit];
    pin.cn = n;
    pin.pu_slot = pin.net->add_driver("CN" + std::to_string(n) + " pull-up");
    cn_pins_[kCn[n].port] |= 1u << kCn[n].bit;
    cn_of_port_[kCn[n].port] |= 1u << n;
    pin.net->watch([this](bool) { update_cn(); });
  }
  // Only PORT reads do something (the pins' levels, the CN latch).
  for (size_t i = 0; i < count(); ++i)
    if (i >= CNCON || i % 4 != PORT) set_plain(i, true, false);
  // A PORT read returns the pins' levels, which change only in the events
  // of the devices that drive them or through stores to the chip; its
  // effect (latching the CN reference) is the same for the same levels,
  // and none where the reference already holds them (quiet_read).
  for (unsigned p = 0; p < kPortCount; ++p) set_stable(4 * p + PORT);
}

bool Ports::parse(std::string_view name, unsigned& port, unsigned& bit) const {
  if (name.size() < 3 || name.size() > 4 || name[0] != 'R' || name[1] < 'A' || name[1] > 'G') return false;
  unsigned b = 0;
  for (size_t i = 2; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    b = b * 10 + static_cast<unsigned>(name[i] - '0');
  }
  if (name.size() == 4 && name[2] == '0') return false;
  port = static_cast<unsigned>(name[1] - 'A');
  bit = b;
  return b < 16 && ((kPortPins[port] >> b) & 1);
}

Net* Ports::net(std::string_view name) {
  unsigned p, b;
  return parse(name, p, b) ? pin_[p][b].net.get() : nullptr;
}

std::vector<std::string> Ports::pin_names() const {
  std::vector<std::string> v;
  for (unsigned p = 0; p < kPortCount; ++p)
    for (unsigned b = 0; b < 16; ++b)
      if (pin_[p][b].net) v.push_back(pin_[p][b].net->name());
  return v;
}

void Ports::set_owned(std::string_view name, bool owned) {
  unsigned p, b;
  if (!parse(name, p, b)) throw SimError("no pin " + std::string(name) + " on this chip");
  u16 bit = static_cast<u16>(1u << b);
  owned_[p] = owned ? (owned_[p] | bit) : (owned_[p] & ~bit);
  drive(p);
}

void Ports::set_analog(std::string_view name, bool analog) {
  unsigned p, b;
  if (!parse(name, p, b)) throw SimError("no pin " + std::string(name) + " on this chip");
  if (p != 1) throw SimError("pin " + std::string(name) + " has no analog input");
  u32 bit = 1u << b;
  u32 v = analog ? (ad1pcfg_ & ~bit) : (ad1pcfg_ | bit);
  if (v == ad1pcfg_) return;
  ad1pcfg_ = v;
  update_cn();
}

u32 Ports::pins(unsigned p) const {
  u32 v = levels_[p];
  if (p == 1) v &= ad1pcfg_;  // RBn is ANn: analog (bit 0) reads 0
  return v;
}

void Ports::drive(unsigned p) {
  u32 tris = value(4 * p + TRIS), lat = value(4 * p + LAT), odc = value(4 * p + ODC);
  u32 pue = value(CNPUE);
  u32 out = ~tris & ~u32{owned_[p]} & kPortPins[p];
  Levels now;
  now.low = out & ~lat;
  now.high = out & lat & ~odc;
  // CNPUE alone switches the pull-up: the data sheet asks software to turn
  // it off on digital outputs, so the hardware does not. Against a driven
  // output it changes nothing; an open-drain output at 1 reads high through
  // it.
  if (pue) {
    for (u32 m = cn_pins_[p]; m; m &= m - 1) {
      unsigned b = static_cast<unsigned>(std::countr_zero(m));
      if ((pue >> pin_[p][b].cn) & 1) now.pull_up |= 1u << b;
    }
  }
  Levels& was = driven_[p];
  // Only the pins whose drive changed, lowest first, the pull-up before the
  // output, as a walk over every pin would change them (the others' calls
  // would find their drive unchanged and do nothing).
  u32 changed = (now.low ^ was.low) | (now.high ^ was.high) | (now.pull_up ^ was.pull_up);
  was = now;
  for (u32 m = changed; m; m &= m - 1) {
    unsigned b = static_cast<unsigned>(std::countr_zero(m));
    u32 bit = 1u << b;
    Pin& pin = pin_[p][b];
    if (pin.pu_slot >= 0) pin.net->drive(pin.pu_slot, (now.pull_up & bit) ? Drive::PullUp : Drive::None);
    Drive d = (now.low & bit) ? Drive::Low : (now.high & bit) ? Drive::High : Drive::None;
    pin.net->drive(pin.slot, d);
  }
}

void Ports::update_cn() {
  bool mismatch = false;
  if (value(CNCON) & kCnOn) {
    // Each enabled CN pin's level as its PORT register would read it (RBn
    // in analog mode reads 0).
    for (u32 en = value(CNEN) & 0x3FFFFF; en && !mismatch; en &= en - 1) {
      unsigned n = static_cast<unsigned>(__builtin_ctz(en));
      const CnPin& c = kCn[n];
      const Net* net = pin_[c.port][c.bit].net.get();
      bool level = net && net->level() && (c.port != 1 || ((ad1pcfg_ >> c.bit) & 1));
      mismatch = level != ((cn_ref_ >> n) & 1);
    }
  }
  irq_.set_level(irq::kCn, mismatch);
}

u32 Ports::on_read(size_t reg, u32 stored) {
  if (reg >= CNCON || reg % 4 != PORT) return stored;
  unsigned p = static_cast<unsigned>(reg / 4);
  u32 v = pins(p);
  if (!cn_pins_[p]) return v;
  // Reading PORT latches the reference level of its CN pins.
  for (u32 m = cn_of_port_[p]; m; m &= m - 1) {
    unsigned n = static_cast<unsigned>(__builtin_ctz(m));
    cn_ref_ = (cn_ref_ & ~(1u << n)) | (((v >> kCn[n].bit) & 1) << n);
  }
  update_cn();
  return v;
}

bool Ports::quiet_read(size_t reg, u32 stored, u32& out) {
  if (reg >= CNCON || reg % 4 != PORT) return out = stored, true;
  unsigned p = static_cast<unsigned>(reg / 4);
  out = pins(p);
  for (u32 m = cn_of_port_[p]; m; m &= m - 1) {
    unsigned n = static_cast<unsigned>(__builtin_ctz(m));
    if (((out >> kCn[n].bit) & 1) != ((cn_ref_ >> n) & 1)) return false;
  }
  return true;
}

void Ports::on_write(size_t reg, u32, u32 nv, u32, SfrOp) {
  if (reg >= CNCON) {
    for (unsigned p = 0; p < kPortCount; ++p) drive(p);
    update_cn();
    return;
  }
  unsigned p = static_cast<unsigned>(reg / 4);
  // PORT keeps a copy of LAT, so a write to PORT or its aliases lands in LAT.
  if (reg % 4 == PORT || reg % 4 == LAT) {
    value(4 * p + LAT) = nv;
    value(4 * p + PORT) = nv;
  }
  drive(p);
}

void Ports::on_reset() {
  for (unsigned p = 0; p < kPortCount; ++p) {
    owned_[p] = 0;
    drive(p);
  }
  cn_ref_ = 0;
  update_cn();
}

}  // namespace vb
