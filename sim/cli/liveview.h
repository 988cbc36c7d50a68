// The live view of `vboard run` on a terminal: the digits drawn as large
// seven-segment figures (smaller ones on a small terminal), the LED row, the
// keys with what each does in this image, the serial console (from the
// terminal's uart-tx events) with the pty path, and the board time, paced to
// real time. It fits the terminal (80x24 and up; redrawn on a resize).
// Keys 1-4 toggle the board's keys (a terminal reports no key releases);
// + and - turn a potentiometer; Tab switches to typing into UART1 and back;
// q or Ctrl-C ends the view.
#pragma once
#include <string>
#include <vector>

#include "sim/board/brindlemark.h"
#include "sim/cli/boardinfo.h"

namespace vb {

class Hd44780;

class LiveView {
 public:
  struct Options {
    std::string image;  // as given, to find "<image>.keys" beside it
    std::string pty;    // the serial terminal's pty path, if any
    std::string usb_pty;  // the USB serial port's, if any
  };
  LiveView(Board& board, Options opt);
  void run();
  // The frame as text for a terminal of rows x cols (ANSI colours when
  // `colour`); for the view and tests. Never more than `rows` lines.
  std::string render(bool colour, int rows = 24, int cols = 80);
  // Handles one typed byte; false when it ends the view.
  bool key(char c);
  bool typing() const { return typing_; }

 private:
  void on_event(const Event& e);
  Board& board_;
  Options opt_;
  std::vector<KeyInfo> keys_;
  std::vector<std::string> key_help_;  // per key, from the image's .keys file
  std::string console_;                // received serial text, last lines only
  std::vector<u8> codes_;
  const Hd44780* lcd_ = nullptr;  // the character LCD once the image has used it
  Device* pot_ = nullptr;  // a device with a `volts` parameter
  std::string pot_pin_;
  std::string glass_;  // the segment LCD's text, once it has shown something
  std::string usb_state_;  // the USB host's last state, once it reported one
  std::string usb_line_, usb_partial_;  // over the USB serial port: the last whole line
  unsigned leds_ = 0;
  double ratio_ = 0;
  bool typing_ = false;
};

// What each key does in an image: lines "key1 TEXT" of "<image>.keys" beside
// the image file (empty strings when there is none).
std::vector<std::string> read_key_help(const std::string& image_path, const std::vector<KeyInfo>& keys);

}  // namespace vb
