#include "sim/soc/intc.h"

#include "sim/soc/chipmap.h"

namespace vb {

namespace {

// Vector of each IRQ (PIC32MX5xx/6xx/7xx interrupt table). -1: no source.
constexpr int kVector[kIrqCount] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,   // 0-9: CT CS0 CS1 INT0 T1 IC1 OC1 INT1 T2 IC2
    10, 11, 12, 13, 14, 15, 16, 17, 18, 19,  // 10-19: OC2 INT2 T3 IC3 OC3 INT3 T4 IC4 OC4 INT4
    20, 21, 22, 23, 23, 23, 24, 24, 24, 25,  // 20-29: T5 IC5 OC5 SPI1 x3, U1/SPI3/I2C3 x3, I2C1B
    25, 25, 26, 27, 28, 29, 30, 31, 31, 31,  // 30-39: I2C1S I2C1M CN AD1 PMP CMP1 CMP2 U3/SPI2/I2C4 x3
    32, 32, 32, 33, 33, 33, 34, 35, 36, 37,  // 40-49: U2/SPI4/I2C5 x3, I2C2 x3, FSCM RTCC DMA0 DMA1
    38, 39, 40, 41, 42, 43, 44, 45, 46, 47,  // 50-59: DMA2..DMA7 FCE USB CAN1 CAN2
    48, 5,  9,  13, 17, 21, 28, 49, 49, 49,  // 60-69: ETH IC1E..IC5E PMPE U4 x3
    50, 50, 50, 51, 51, 51,                  // 70-75: U6 x3, U5 x3
};

// IFS/IEC bits that have a source.
constexpr u32 kImpl[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0x00000FFFu};

enum Reg : size_t { INTCON, INTSTAT, IPTMR, IFS0, IFS1, IFS2, IEC0, IEC1, IEC2, IPC0 };

std::vector<SfrReg> regs() {
  std::vector<SfrReg> r = {
      {"INTCON", 0x00, 0, 0x0001571F},
      {"INTSTAT", 0x10, 0, 0x0000073F, 0, false},
      {"IPTMR", 0x20},
      {"IFS0", 0x30, 0, kImpl[0]},
      {"IFS1", 0x40, 0, kImpl[1]},
      {"IFS2", 0x50, 0, kImpl[2]},
      {"IEC0", 0x60, 0, kImpl[0]},
      {"IEC1", 0x70, 0, kImpl[1]},
      {"IEC2", 0x80, 0, kImpl[2]},
  };
  static const char* names[13] = {"IPC0", "IPC1", "IPC2", "IPC3", "IPC4", "IPC5", "IPC6",
                                   "IPC7", "IPC8", "IPC9", "IPC10", "IPC11", "IPC12"};
  for (u32 n = 0; n < 13; ++n) r.push_back({names[n], 0x90 + 0x10 * n, 0, 0x1F1F1F1F});
  return r;
}

constexpr u32 kMvec = 1u << 12;
constexpr u32 kSs0 = 1u << 16;

}  // namespace

int irq_vector(unsigned irq) { return irq < kIrqCount ? kVector[irq] : -1; }

InterruptController::InterruptController() : SfrBlock("INT", chip_peripheral("INT").base, regs()) {
  // The flags change only when a source raises one (in an event) or a store
  // clears one; reads have no effect.
  for (size_t r : {IFS0, IFS1, IFS2}) set_stable(r);
  // The enables change only through stores, and a store acts through the
  // enables' values alone (update()), fewer enables requesting no more.
  for (size_t r : {IEC0, IEC1, IEC2}) {
    set_stable(r);
    set_restorable(r);
  }
}

void InterruptController::raise(unsigned irq) {
  if (irq >= kIrqCount) return;
  u32& ifs = value(IFS0 + irq / 32);
  const u32 bit = 1u << (irq % 32);
  if (ifs & bit) return;  // already flagged: update() would find what it found
  ifs |= bit;
  update();
}

void InterruptController::set_level(unsigned irq, bool active) {
  if (irq >= kIrqCount) return;
  u32 bit = 1u << (irq % 32);
  u32& l = levels_[irq / 32];
  u32& ifs = value(IFS0 + irq / 32);
  // The outcome depends only on the flags (and enables, priorities and
  // INTCON): a level that changes no flag changes nothing delivered.
  const u32 old_ifs = ifs;
  if (active) {
    l |= bit;
    ifs |= bit;
  } else {
    l &= ~bit;
  }
  if (ifs != old_ifs) update();
}

bool InterruptController::flag(unsigned irq) const {
  return irq < kIrqCount && ((value(IFS0 + irq / 32) >> (irq % 32)) & 1);
}

u32 InterruptController::on_read(size_t reg, u32 stored) {
  if (reg == INTSTAT) return (ripl_ << 8) | vec_;
  return stored;
}

void InterruptController::on_write(size_t reg, u32, u32, u32, SfrOp) {
  if (reg >= IFS0 && reg <= IFS2) {
    // A condition source that is still active sets its flag again at once.
    value(reg) |= levels_[reg - IFS0];
  }
  update();
}

void InterruptController::on_reset() {
  levels_[0] = levels_[1] = levels_[2] = 0;
  ripl_ = vec_ = ss_ = 0;
  sent_ripl_ = sent_vec_ = sent_ss_ = ~0u;
  update();
}

void InterruptController::update() {
  // Highest priority, then highest sub-priority, then lowest vector number.
  unsigned best_key = 0, best_vec = 0;
  for (unsigned w = 0; w < 3; ++w) {
    u32 pend = value(IFS0 + w) & value(IEC0 + w);
    while (pend) {
      unsigned bit = static_cast<unsigned>(__builtin_ctz(pend));
      pend &= pend - 1;
      unsigned v = static_cast<unsigned>(kVector[w * 32 + bit]);
      u32 field = (value(IPC0 + v / 4) >> (8 * (v % 4))) & 0x1F;
      unsigned ip = field >> 2;
      if (!ip) continue;
      // key: priority, sub-priority, then the inverted vector number.
      unsigned key = (ip << 8) | ((field & 3) << 6) | (63 - v);
      if (key > best_key) {
        best_key = key;
        best_vec = v;
      }
    }
  }
  ripl_ = best_key >> 8;
  vec_ = best_key ? best_vec : 0;
  u32 intcon = value(INTCON);
  unsigned deliver_vec, ss;
  if (intcon & kMvec) {
    deliver_vec = vec_;
    ss = (ripl_ != 0 && ripl_ == fsrssel_) ? 1 : 0;
  } else {
    deliver_vec = 0;
    ss = (intcon & kSs0) ? 1 : 0;
  }
  if (!ripl_) deliver_vec = ss = 0;
  ss_ = ss;
  if (ripl_ != sent_ripl_ || deliver_vec != sent_vec_ || ss != sent_ss_) {
    sent_ripl_ = ripl_;
    sent_vec_ = deliver_vec;
    sent_ss_ = ss;
    if (deliver_) deliver_(ripl_, deliver_vec, ss);
  }
}

}  // namespace vb
