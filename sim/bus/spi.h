// SPI target side: the interface a device on an SPI bus implements, and the
// engine that drives it from the bus nets (SCK, MOSI, MISO, CS).
//
// A target never sees pins or clock edges. It is told when chip select
// changes, is asked for the byte to shift out as each exchange starts, and
// gets the byte shifted in when the exchange ends:
//
//   exchange n:  spi_tx() -> byte to send ... 8 clocks ... spi_rx(byte received)
//
// so a byte the target sends can depend on everything received before the
// exchange it goes out in (as on a real shift register), not on the byte
// arriving in the same exchange. Clocks while the target is deselected are
// counted for it (spi_idle_clock), since some parts (an SD card at power-up)
// care about them.
//
// The engine follows the mode's edges: CPOL is the idle level of SCK; with
// CPHA = 0 both sides sample on the leading edge and shift on the trailing
// one, the first bit being on the lines from the moment CS falls (or the
// previous byte ended); with CPHA = 1 they shift on the leading edge and
// sample on the trailing one. MSB first, 8 bits per exchange. MISO is driven
// only while the target is selected; after CS rises the target lets go of
// MISO at once, or on the next SCK edge (`release_on_clock`, as an SD card
// does). CS is active low. A byte the target gave in spi_tx() has gone out
// only when spi_rx() follows: if CS rises first (spi_select(false)), the
// exchange was cut short (or never began: with CPHA = 0 the next byte is
// asked for on the trailing edge of the last clock) and the target should
// offer the same byte again in the next exchange.
#pragma once
#include <string>

#include "sim/core/net.h"
#include "sim/core/types.h"

namespace vb {

class SpiTarget {
 public:
  virtual ~SpiTarget() = default;
  // Chip select changed (true = selected, CS low).
  virtual void spi_select(bool selected) { (void)selected; }
  // The byte to shift out in the exchange now starting (selected only).
  virtual u8 spi_tx() = 0;
  // The exchange ended: the 8 bits shifted in, MSB first.
  virtual void spi_rx(u8 byte) = 0;
  // One sampling edge of SCK while deselected, with the MOSI level then.
  virtual void spi_idle_clock(bool mosi) { (void)mosi; }
};

struct SpiMode {
  bool cpol = false;  // SCK idle level
  bool cpha = false;  // false: sample on the leading edge
};

class SpiTargetPort {
 public:
  struct Pins {
    std::string sck, mosi, miso, cs;
  };
  struct Options {
    SpiMode mode;
    bool release_on_clock = false;  // MISO let go on the first SCK edge after CS rises
  };

  // Takes a driver slot on MISO (named `who`) and watches the other nets.
  SpiTargetPort(SpiTarget& target, Net& sck, Net& mosi, Net& miso, Net& cs, std::string who, Options opt);
  SpiTargetPort(const SpiTargetPort&) = delete;
  SpiTargetPort& operator=(const SpiTargetPort&) = delete;

  // For outputs that are levels rather than bytes (a busy line let go in
  // the middle of a byte): the rest of the byte being shifted out becomes
  // `byte`'s bits from the current position on, and MISO follows at once.
  void replace_out(u8 byte);

  // Disconnected: MISO released, nothing is passed to the target.
  void set_enabled(bool on);
  bool selected() const { return selected_; }

 private:
  void sck_changed(bool level);
  void cs_changed(bool level);
  void begin_byte();
  void put_bit();
  void release();

  SpiTarget& target_;
  Net& sck_;
  Net& mosi_;
  Net& miso_;
  Net& cs_;
  int slot_;
  Options opt_;
  bool enabled_ = true;
  bool selected_ = false;
  bool release_pending_ = false;
  bool started_ = false;  // the current byte's out bits are loaded
  u8 out_ = 0xFF;
  u8 in_ = 0;
  unsigned bits_ = 0;  // bits sampled in the current byte
  unsigned shifted_ = 0;  // bits put on MISO in the current byte
};

}  // namespace vb
