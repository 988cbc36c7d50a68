// I2C2 of the PIC32MX795F512L in master mode (reference manual, I2C
// chapter): I2C2CON, I2C2STAT, I2C2ADD, I2C2MSK, I2C2BRG, I2C2TRN, I2C2RCV.
//
// While ON the module owns SCL2 (RA2) and SDA2 (RA3) and drives them open
// drain: it only pulls a line low or lets it go, and the board's pull-ups
// raise it. Its inputs see each line 104 ns late (TPGD); the baud-rate
// generator counts TBRG = (I2C2BRG + 2) PBCLK periods from the moment the
// module sees a line where it wants it. Each SCL phase is so TBRG + TPGD, and
// SCL = 1 / (2 (TBRG + TPGD)): 97.96 kHz for I2C2BRG = 48 at 10 MHz. A slave
// that holds SCL low stretches the clock: the count starts only once SCL is
// seen high.
//
// Master sequences, each started by its enable bit and ended by the module,
// which clears the bit and raises the master event I2C2MIF (IRQ 45):
//   SEN    both lines seen high for TBRG, SDA low (start), TBRG, SCL low
//   RSEN   SDA released, TBRG, SCL released, TBRG high, SDA low, TBRG, SCL low
//   PEN    SDA low, TBRG, SCL released, TBRG high, SDA released, TBRG
//   RCEN   SDA released; eight clocks, each bit sampled as SCL is seen high;
//          after the 8th fall the byte goes to I2C2RCV and RBF is set (with
//          RBF still set: I2COV, and I2C2RCV keeps the old byte)
//   ACKEN  SDA = ACKDT, one clock; SDA then stays as it is
// A write of I2C2TRN sets TBF and TRSTAT and clocks the byte out MSB first;
// TBF clears after the 8th bit, the 9th clock reads the slave's acknowledge
// into ACKSTAT as SCL falls, and TRSTAT clears with it. Between actions the
// module holds SCL low. The enable bits cannot be written while an action is
// running (the module queues nothing; the write leaves them as they are); a
// write of I2C2TRN meanwhile sets IWCOL and is ignored. With more than one
// enable bit set in one write only the first of SEN, RSEN, PEN, RCEN, ACKEN
// takes effect [C].
//
// Bus collision: SDA seen low where the module lets it go high (a 1 bit, a
// NACK, the end of a stop or a repeated start), or a line low when a start
// begins. The module then lets both lines go, ends the action, sets BCL and
// raises I2C2BIF instead of I2C2MIF. S and P follow the conditions
// seen on the bus. BCL, IWCOL and I2COV are cleared by software only
// (writing 1 to them changes nothing). ON = 0 abandons any action, releases
// both pins and clears I2C2STAT [C].
//
// Not modelled: slave operation (address matching with I2C2ADD/I2C2MSK,
// D_A, R_W, GCSTAT, ADD10, I2C2SIF, SCLREL/STREN), 10-bit addressing, SMBus
// levels, slew-rate control; those bits are storage only.
#pragma once
#include <string>

#include "sim/core/net.h"
#include "sim/soc/peripheral.h"

namespace vb {

class I2c2 : public Peripheral {
 public:
  static constexpr Time kTpgd = 104'000;  // ps
  enum : size_t { CON, STAT, ADD, MSK, BRG, TRN, RCV };

  // I2C2CON
  static constexpr u32 SEN = 1u << 0, RSEN = 1u << 1, PEN = 1u << 2, RCEN = 1u << 3, ACKEN = 1u << 4,
                       ACKDT = 1u << 5, ON = 1u << 15;
  static constexpr u32 kSequences = SEN | RSEN | PEN | RCEN | ACKEN;
  // I2C2STAT
  static constexpr u32 TBF = 1u << 0, RBF = 1u << 1, S = 1u << 3, P = 1u << 4, I2COV = 1u << 6,
                       IWCOL = 1u << 7, BCL = 1u << 10, TRSTAT = 1u << 14, ACKSTAT = 1u << 15;
  static constexpr u32 kClearOnly = BCL | IWCOL | I2COV;

  explicit I2c2(PeripheralContext& ctx);

  u32 on_read(size_t reg, u32 stored) override;
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override;
  void on_reset() override;

  // One baud-rate generator count at the current PBCLK.
  Time tbrg() const;
  bool busy() const { return step_ != nullptr || waiting_scl_; }

 private:
  using Step = void (I2c2::*)();

  void bind();
  bool on() const { return value(CON) & ON; }
  void con_written(u32 old_value, u32 new_value);
  void trn_written(u32 byte);
  void enable(bool on);
  void abort();

  // The lines, as the module drives them and sees them.
  void scl(bool high);
  void sda(bool high);
  bool scl_level() const { return scl_net_->level(); }
  bool sda_level() const { return sda_net_->level(); }
  void after(Time dt, Step next);
  void after_brg(Step next) { after(tbrg(), next); }
  // Releases SCL; `next` runs once the module sees it high (after a slave
  // has let it go).
  void release_scl(Step next);
  // Pulls SCL low; `next` runs once the module sees it low.
  void pull_scl(Step next);
  void scl_changed(bool level);
  void sda_changed(bool level);
  void run_step();

  void finish(u32 enable_bit);
  void collision();

  // Sequences, one step each.
  void start_1();
  void start_2();
  void restart_1();
  void restart_2();
  void restart_3();
  void restart_4();
  void stop_1();
  void stop_2();
  void stop_3();
  void stop_4();
  void tx_bit();
  void tx_rise();
  void tx_high();
  void tx_fall();
  void tx_ack();
  void tx_ack_rise();
  void tx_ack_high();
  void tx_end();
  void rx_rise();
  void rx_high();
  void rx_fall();
  void rx_low();
  void ack_rise();
  void ack_high();
  void ack_end();
  bool bound_ = false;
  Net* scl_net_ = nullptr;
  Net* sda_net_ = nullptr;
  int scl_slot_ = -1, sda_slot_ = -1;
  bool owned_ = false;
  bool scl_high_ = true, sda_high_ = true;  // what the module drives (true: released)

  Step step_ = nullptr;     // the next step of the running action
  Time t_ = 0;              // when the current step was due
  Scheduler::Id event_ = 0;
  bool waiting_scl_ = false;  // SCL released, waiting to see it high
  Step after_scl_ = nullptr;
  u32 running_ = 0;         // the enable bit of the running sequence (TRSTAT for a byte out)

  u8 shift_ = 0;
  unsigned bit_ = 0;
  bool bit_value_ = true;  // the bit the module put on SDA
  bool warned_brg_ = false;
};

}  // namespace vb
