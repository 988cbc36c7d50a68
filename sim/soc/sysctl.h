// System control registers: oscillator read-back (OSCCON, OSCTUN), debug
// port control (DDPCON), DEVID, the SYSKEY unlock sequence, reset control
// (RCON, RSWRST); the bus matrix (BMXCON and the size registers) and the
// prefetch cache control (CHECON), which feed the access timing.
#pragma once
#include <functional>

#include "sim/core/sfr.h"
#include "sim/soc/clocks.h"
#include "sim/soc/timing.h"

namespace vb {

// RCON bits
constexpr u32 kRconPor = 1u << 0, kRconBor = 1u << 1, kRconWdto = 1u << 4, kRconSwr = 1u << 6,
              kRconExtr = 1u << 7;

class SystemControl : public SfrBlock {
 public:
  struct Hooks {
    std::function<void(bool)> jtag;              // DDPCON.JTAGEN changed
    std::function<void()> software_reset;        // RSWRST read with SWRST set
    std::function<void(unsigned, unsigned)> clock_write;  // OSCCON FRCDIV, PBDIV written
  };
  SystemControl(Hooks hooks, const bool& strict);
  // The clocks in force: OSCCON reads them back after every reset.
  void set_clocks(const ClockSetup& c) { setup_ = c; }
  // Sets the reset-cause bits; the other RCON bits keep their history.
  void record_reset(u32 rcon_bits, bool power_on);
  bool unlocked() const { return unlocked_; }

  u32 on_read(size_t reg, u32 stored) override;
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override;
  void on_reset() override;

 private:
  Hooks hooks_;
  const bool& strict_;
  ClockSetup setup_;
  u32 rcon_ = kRconPor | kRconBor;
  bool unlocked_ = false;
  bool key1_ = false;
};

class BusMatrix : public SfrBlock {
 public:
  explicit BusMatrix(AccessTiming& timing);
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override;
  void on_reset() override;

 private:
  AccessTiming& timing_;
};

class CacheControl : public SfrBlock {
 public:
  explicit CacheControl(AccessTiming& timing);
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override;
  void on_reset() override;

 private:
  AccessTiming& timing_;
};

}  // namespace vb
