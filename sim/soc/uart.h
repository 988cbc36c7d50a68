// UART1 of the PIC32MX795F512L (reference manual, UART chapter).
//
// Registers: U1MODE, U1STA, U1TXREG, U1RXREG, U1BRG. 8-deep transmit and
// receive FIFOs (9 bits wide), a transmit shift register and a receive
// shift register, a bit rate of PBCLK / (16 (BRG+1)) with BRGH = 0 or
// PBCLK / (4 (BRG+1)) with BRGH = 1.
//
// Transmitter: the pin toggles once per bit edge on the net (one scheduled
// event per bit), so a VCD or a terminal sees the real waveform. A character
// written while the shift register is idle moves to it at once and starts
// on the next tick of the baud clock (the 16x or 4x clock, counted from the
// moment the module was enabled or U1BRG last written); the next character
// follows straight after the stop bit. TRMT is 0 from the first write until
// the end of the last stop bit. A write to a full FIFO is lost.
//
// Receiver: a falling edge on the (possibly inverted) RX input starts a
// character; the start is detected on the next baud-clock tick. With
// BRGH = 0 every bit is the majority of three samples at the 7th, 8th and
// 9th tick of its 16; with BRGH = 1 one sample at tick 2 of 4. The input is
// logged while the character arrives and decoded in one event at the last
// stop-bit sample, so an idle line costs nothing. A start bit that reads
// high at its middle is a false start. FERR/PERR travel with each character
// through the FIFO and U1STA shows those of the character at the top. A
// character completing while the FIFO holds 8 is lost, OERR is set, the
// error interrupt raised and the receiver stops until software clears
// OERR; clearing OERR empties the FIFO and the shift register.
//
// Interrupts: U1RXIF is a level condition ("asserted while") per URXISEL
// (>= 1, >= 4, >= 6 characters). U1TXIF per UTXISEL: 00 while a FIFO slot
// is free and 10 while the FIFO is empty (level conditions); 01 "when all
// characters have been transmitted": raised once, at the end of the last
// stop bit (TRMT 0 -> 1), so clearing the flag while TRMT stays 1 leaves it
// clear. TX only while ON and UTXEN. U1EIF is raised per event (FERR or
// PERR on a received character, OERR).
//
// ON 1 -> 0 aborts everything, empties both FIFOs and clears URXDA, OERR,
// FERR, PERR, UTXEN, URXEN, UTXBRK and UTXBF (RIDLE and TRMT read 1);
// U1MODE, U1BRG and the interrupt-mode bits keep their values.
//
// Pins: while ON and UTXEN the module owns the TX pin and drives it (idle
// high, or low with UTXINV); while ON and URXEN it owns the RX pin as an
// input. LPBACK feeds the transmitter's output to the receiver instead of
// the RX pin. UTXBRK sends a start bit, twelve 0 bits and a stop bit.
// Not modelled (reported once as a warning event when enabled): IrDA,
// auto-baud, wake-up, RTS/CTS/BCLK (UEN != 00), address detection.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/bus/uart_sampler.h"
#include "sim/soc/peripheral.h"

namespace vb {

class Uart1 : public Peripheral {
 public:
  static constexpr size_t kFifoDepth = 8;
  // Register indices.
  enum : size_t { MODE, STA, TXREG, RXREG, BRG };

  // U1MODE bits
  static constexpr u32 STSEL = 1u << 0, PDSEL = 3u << 1, BRGH = 1u << 3, RXINV = 1u << 4,
                       ABAUD = 1u << 5, LPBACK = 1u << 6, WAKE = 1u << 7, UEN = 3u << 8,
                       IREN = 1u << 12, ON = 1u << 15;
  // U1STA bits
  static constexpr u32 URXDA = 1u << 0, OERR = 1u << 1, FERR = 1u << 2, PERR = 1u << 3,
                       RIDLE = 1u << 4, ADDEN = 1u << 5, URXISEL = 3u << 6, TRMT = 1u << 8,
                       UTXBF = 1u << 9, UTXEN = 1u << 10, UTXBRK = 1u << 11, URXEN = 1u << 12,
                       UTXINV = 1u << 13, UTXISEL = 3u << 14, ADM_EN = 1u << 24;

  explicit Uart1(PeripheralContext& ctx);

  u32 on_read(size_t reg, u32 stored) override;
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override;
  void on_reset() override;

  // The current bit time in picoseconds (from U1BRG, BRGH and PBCLK).
  Time bit_time() const { return tick() * (brgh() ? 4 : 16); }
  size_t tx_fifo_count() const { return tx_fifo_.size(); }
  size_t rx_fifo_count() const { return rx_fifo_.size(); }

 private:
  struct RxChar {
    u16 data;
    bool ferr, perr;
  };

  void bind();
  bool on() const { return value(MODE) & ON; }
  bool brgh() const { return value(MODE) & BRGH; }
  bool tx_enabled() const { return on() && (value(STA) & UTXEN); }
  bool rx_enabled() const { return on() && (value(STA) & URXEN); }
  unsigned data_bits() const { return ((value(MODE) & PDSEL) >> 1) == 3 ? 9 : 8; }
  Time tick() const;  // one period of the 16x (or 4x) baud clock
  Time next_tick(Time t) const;

  void mode_changed(u32 old_value, u32 new_value);
  void sta_changed(u32 old_value, u32 new_value);
  void disable();  // ON 1 -> 0
  void warn_unmodelled(u32 mode, u32 sta);

  // transmitter
  void tx_write(u16 data);
  void tx_try_start(bool back_to_back);
  void tx_bit();
  void tx_abort();
  void tx_drive();
  void tx_set_level(bool level);
  void tx_take_pin(bool take);

  // receiver
  void rx_pin_changed(bool pin_level);
  void rx_input(bool level);  // effective input after RXINV / loopback
  void rx_validate_start();
  void rx_complete();
  void rx_abort();
  void rx_take_pin(bool take);

  void update();  // status bits and interrupt levels

  bool bound_ = false;
  Net* tx_net_ = nullptr;
  Net* rx_net_ = nullptr;
  int tx_slot_ = -1;
  bool tx_owned_ = false, rx_owned_ = false;
  Time epoch_ = 0;  // baud clock phase reference

  std::deque<u16> tx_fifo_;
  bool tsr_busy_ = false;
  std::vector<bool> tsr_frame_;
  size_t tsr_index_ = 0;
  Time tsr_start_ = 0, tsr_bit_ = 0;
  bool tsr_break_ = false;
  Scheduler::Timer tx_timer_;  // the next bit edge
  bool tx_level_ = true;  // logical level of the transmitter output (1 = idle)

  std::deque<RxChar> rx_fifo_;
  UartSampler rx_;
  bool oerr_ = false;
  unsigned rx_bits_ = 0;  // data + parity + stop bits of the frame being received
  bool rx_last_input_ = true;
  Scheduler::Timer rx_timer_;  // the start-bit check, then the last sample
  bool rx_started_ = false;    // rx_timer_ is at the last sample
  u16 rx_last_read_ = 0;

  bool level_rx_ = false, level_tx_ = false;
  u32 warned_ = 0;
};

}  // namespace vb
