// Which of the board's devices the running image uses, for the web view's
// drawing: the page shows those and leaves the rest out.
//
// A device counts as used from the first sign, for the rest of the run:
//   - parts the image writes to (the display, the LED row, the character
//     LCD, the HT1621 glass, the SD card, the EEPROM, the USB host): the
//     part has reported work of its own: something a person sees changed,
//     a byte or command taken, a transfer done. A part's complaints about
//     traffic meant for another part on shared lines (a timing report of the
//     HT1621 while the image drives the LCD's lines) do not count;
//   - the DS18B20: it was addressed (a ROM or function command; a reset
//     alone is seen whenever something pulls its line low);
//   - the terminal: the image turned UART1 on, or a byte reached the
//     terminal;
//   - a key: its pin is a digital input (TRIS 1 and, on port B, AD1PCFG 1),
//     so the image can read it;
//   - the potentiometer: its pin is analog and ADC1 is on.
// The register checks run between slices of board time (poll()), on the
// registers' stored values (no read side effects); the event checks as the
// events come.
#pragma once
#include <string>
#include <vector>

#include "sim/board/brindlemark.h"

namespace vb {

class DeviceUse {
 public:
  explicit DeviceUse(Board& board);
  // Each event of the board (the caller listens).
  void on_event(const Event& e);
  // Checks the chip's registers; true when the set grew since the last call
  // to poll() (events included).
  bool poll();
  // Names of the devices in use, in the board's record order.
  std::vector<std::string> used() const;
  // {"type":"devices-used","devices":[...]}
  std::string json() const;

 private:
  enum class Kind { Output, Onewire, Terminal, Key, Pot, Other };
  struct Entry {
    std::string name;
    Kind kind = Kind::Other;
    std::string pin;  // keys and the potentiometer: the pin they sit on
    bool used = false;
  };
  void mark(size_t i);
  bool pin_digital_input(const std::string& pin);
  bool reg(const std::string& name, u32& v);

  Board& board_;
  std::vector<Entry> entries_;
  bool grew_ = false;
};

}  // namespace vb
