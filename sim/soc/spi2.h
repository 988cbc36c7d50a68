// SPI2 of the PIC32MX795F512L (reference manual, SPI chapter; data sheet
// register tables SPIxCON, SPIxSTAT, SPIxBUF, SPIxBRG).
//
// Master mode is modelled on the pins: SCK2 (RG6), SDO2 (RG8) driven and
// SDI2 (RG7) taken as input while ON (SDO2 stays with the port under
// DISSDO). The bit clock is PBCLK / (2 (SPI2BRG + 1)), one scheduled event
// per clock edge at its time from the start of the word; 8, 16 or 32 bits
// per word (MODE16 / MODE32), MSB first. With the CPU running, time moves by
// whole instructions, so an edge shows on the net when the instruction in
// progress at its time ends; the next edge then keeps at least half a bit
// from it. A half bit shorter than an instruction (100 ns at PBCLK / 2 with
// the flash wait states of reset) therefore stretches to the instruction's
// length: the clock on the net is slower than the register setting says,
// never narrower (docs/chip-model.md).
// CKP is the idle level of SCK. CKE = 1: the output changes on the
// active-to-idle edge (the first bit is on SDO when the word starts);
// CKE = 0: it changes on the idle-to-active edge. SMP = 0 samples SDI in the
// middle of the output time, SMP = 1 at its end.
//
// Standard buffer (ENHBUF = 0): a write of SPI2BUF loads the transmit
// buffer (SPITBF = 1, SPITBE = 0); with the shift register idle the word
// moves on at once (SPITBF = 0, SPITBE = 1) and SPIBUSY is 1 until the last
// edge. At the end the word goes to the receive buffer: SPIRBF = 1, cleared
// by reading SPI2BUF; a word that completes while SPIRBF is still 1 is
// discarded and sets SPIROV (cleared only by software) and SPI2EIF. A write
// while SPITBF = 1 is lost (reported as a warning).
// Enhanced buffer (ENHBUF = 1): FIFOs of 16 words of 8 bits, 8 of 16, 4 of
// 32 for each direction; SPITBF / SPITBE / SPIRBF / SPIRBE, TXBUFELM /
// RXBUFELM and SRMT follow them.
//
// Interrupt flags: SPI2TXIF is set when the transmit condition becomes true
// (standard buffer: the transmit buffer becomes empty, which is when its word
// moves into the shift register, as the exchange starts; enhanced: per
// STXISEL), SPI2RXIF when the receive condition does (standard: SPIRBF set
// at the end of the exchange; enhanced: per SRXISEL), SPI2EIF on an
// overflow. Flags are set whether or not the interrupt is enabled.
//
// ON 1 -> 0 ends any transfer, empties the buffers and returns SPI2STAT to
// its reset value (SPITBE = 1); the pins go back to the port.
// Not modelled (a warning event when switched on): slave mode, framed mode,
// the master's automatic slave select (MSSEN).
#pragma once
#include <deque>
#include <string>

#include "sim/soc/peripheral.h"

namespace vb {

class Spi2 : public Peripheral {
 public:
  enum : size_t { CON, STAT, BUF, BRG };

  // SPI2CON
  static constexpr u32 SRXISEL = 3u << 0, STXISEL = 3u << 2, MSTEN = 1u << 5, CKP = 1u << 6, SSEN = 1u << 7,
                       CKE = 1u << 8, SMP = 1u << 9, MODE16 = 1u << 10, MODE32 = 1u << 11, DISSDO = 1u << 12,
                       ON = 1u << 15, ENHBUF = 1u << 16, MSSEN = 1u << 28, FRMEN = 1u << 31;
  // SPI2STAT
  static constexpr u32 SPIRBF = 1u << 0, SPITBF = 1u << 1, SPITBE = 1u << 3, SPIRBE = 1u << 5,
                       SPIROV = 1u << 6, SRMT = 1u << 7, SPITUR = 1u << 8, SPIBUSY = 1u << 11;

  explicit Spi2(PeripheralContext& ctx);
  ~Spi2() override;

  u32 on_read(size_t reg, u32 stored) override;
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override;
  void on_reset() override;

  // One SCK half period at the current PBCLK and SPI2BRG.
  Time half_bit() const;
  bool busy() const { return busy_; }

 private:
  bool on() const { return value(CON) & ON; }
  bool enhanced() const { return value(CON) & ENHBUF; }
  unsigned width() const;
  size_t depth() const;

  void bind();
  void enable();
  void disable();
  void take_pins(bool take);
  void tx_write(u32 v);
  void start_if_idle();
  void edge();
  void sample();
  void finish();
  void set_sck(bool active);
  Time next_edge_time() const;
  void put_bit();
  void update();

  bool bound_ = false;
  Net* sck_ = nullptr;
  Net* sdi_ = nullptr;
  Net* sdo_ = nullptr;
  int sck_slot_ = -1, sdo_slot_ = -1;
  bool owned_ = false, sdo_owned_ = false;

  std::deque<u32> tx_, rx_;
  u32 last_rx_ = 0;
  bool busy_ = false;
  u32 sr_ = 0, in_ = 0;
  unsigned bits_ = 0, edge_ = 0, out_bit_ = 0;
  bool cke_ = true, ckp_ = false, smp_ = false;
  Time half_ = 1;
  Time t0_ = 0;  // start of the word being shifted
  Scheduler::Id ev_ = 0;
  bool tx_cond_ = false, rx_cond_ = false;
};

}  // namespace vb
