#include "sim/soc/sysctl.h"

#include "sim/soc/chipmap.h"

namespace vb {

namespace {
enum : size_t { OSCCON, OSCTUN, DDPCON, DEVID, SYSKEY, RCON, RSWRST };
constexpr u32 kOswen = 1u << 0, kSlock = 1u << 5, kJtagen = 1u << 3;
constexpr u32 kFrcdivMask = 7u << 24, kPbdivMask = 3u << 19;
}  // namespace

SystemControl::SystemControl(Hooks hooks, const bool& strict)
    : SfrBlock("SYSCTL", chip_peripheral("SYSCTL").base,
               {
                   SfrReg::with_fields("OSCCON", 0x000, 0,
                                       {{"OSWEN", 0},
                                        {"SOSCEN", 1},
                                        {"UFRCEN", 2},
                                        {"CF", 3},
                                        {"SLPEN", 4},
                                        {"SLOCK", 5, 1, Acc::R},
                                        {"ULOCK", 6, 1, Acc::R},
                                        {"CLKLOCK", 7, 1, Acc::R},
                                        {"NOSC", 8, 3},
                                        {"COSC", 12, 3, Acc::R},
                                        {"PLLMULT", 16, 3},
                                        {"PBDIV", 19, 2},
                                        {"SOSCRDY", 22, 1, Acc::R},
                                        {"FRCDIV", 24, 3},
                                        {"PLLODIV", 27, 3}}),
                   {"OSCTUN", 0x010, 0, 0x3F},
                   {"DDPCON", 0x200, kJtagen, 0x0C},
                   {"DEVID", 0x220, 0x04307053, 0xFFFFFFFF, 0, false},
                   {"SYSKEY", 0x230},
                   {"RCON", 0x600, 0, 0x3DF},
                   {"RSWRST", 0x610, 0, 0x1},
               }),
      hooks_(std::move(hooks)),
      strict_(strict) {}

void SystemControl::record_reset(u32 bits, bool power_on) {
  rcon_ = power_on ? bits : ((value(RCON) & 0x3DF) | bits);
}

void SystemControl::on_reset() {
  const ClockSetup& c = setup_;
  u32 osc = (c.fnosc << 12) | (c.fnosc << 8) | (c.pllmult << 16) | (c.pbdiv << 19) | (c.frcdiv << 24) |
            (c.pllodiv << 27);
  if (c.pll) osc |= kSlock;  // the model's PLL is locked from the start
  value(OSCCON) = osc;
  value(RCON) = rcon_;
  unlocked_ = key1_ = false;
  if (hooks_.jtag) hooks_.jtag(value(DDPCON) & kJtagen);
}

u32 SystemControl::on_read(size_t reg, u32 stored) {
  if (reg == RSWRST && (stored & 1) && hooks_.software_reset) hooks_.software_reset();
  return stored;
}

void SystemControl::on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) {
  switch (reg) {
    case OSCCON:
      if (new_value & kOswen) {
        value(OSCCON) &= ~kOswen;
        if (strict_) throw SimError("OSCCON.OSWEN: run-time clock switching is not modelled");
      }
      if ((old_value ^ new_value) & (kFrcdivMask | kPbdivMask))
        if (hooks_.clock_write) hooks_.clock_write((new_value >> 24) & 7, (new_value >> 19) & 3);
      break;
    case DDPCON:
      if (((old_value ^ new_value) & kJtagen) && hooks_.jtag) hooks_.jtag(new_value & kJtagen);
      break;
    case SYSKEY:
      // Unlock: 0xAA996655 then 0x556699AA; any other write locks again.
      if (op == SfrOp::Write && written == 0xAA996655u) {
        key1_ = true;
        unlocked_ = false;
      } else if (op == SfrOp::Write && written == 0x556699AAu && key1_) {
        key1_ = false;
        unlocked_ = true;
      } else {
        key1_ = unlocked_ = false;
      }
      break;
    case RSWRST:
      if (!unlocked_) value(RSWRST) = old_value;  // SWRST is protected by SYSKEY
      break;
  }
}

BusMatrix::BusMatrix(AccessTiming& timing)
    : SfrBlock("BMX", chip_peripheral("BMX").base,
               {
                   {"BMXCON", 0x00, 0x001F0041, 0x041F0047},
                   {"BMXDKPBA", 0x10, 0, 0xFFFF},
                   {"BMXDUDBA", 0x20, 0, 0xFFFF},
                   {"BMXDUPBA", 0x30, 0, 0xFFFF},
                   {"BMXDRMSZ", 0x40, 0x00020000, 0xFFFFFFFF, 0, false},
                   {"BMXPUPBA", 0x50, 0, 0xFFFFF},
                   {"BMXPFMSZ", 0x60, 0x00080000, 0xFFFFFFFF, 0, false},
                   {"BMXBOOTSZ", 0x70, 0x00003000, 0xFFFFFFFF, 0, false},
               }),
      timing_(timing) {}

void BusMatrix::on_write(size_t reg, u32, u32 nv, u32, SfrOp) {
  if (reg == 0) timing_.set_ram_wait(nv & (1u << 6));
}
void BusMatrix::on_reset() { timing_.set_ram_wait(value(0) & (1u << 6)); }

CacheControl::CacheControl(AccessTiming& timing)
    : SfrBlock("PCACHE", chip_peripheral("PCACHE").base, {{"CHECON", 0x00, 0x00000007, 0x00010337}}), timing_(timing) {}

void CacheControl::on_write(size_t, u32, u32 nv, u32, SfrOp) { timing_.set_checon(nv); }
void CacheControl::on_reset() { timing_.set_checon(value(0)); }

}  // namespace vb
