// The live view of `vboard run` on a terminal: the six digits drawn as large
// seven-segment figures, the LED row, the keys, the serial console (from the
// terminal's uart-tx events) and the board time, paced to real time.
// Keys 1-4 toggle the board keys on RB2, RB3, RB6, RB7 (a terminal reports
// no key releases, so each press of 1-4 flips its key between up and down);
// q or Ctrl-C ends the view and restores the terminal.
#pragma once
#include <string>

#include "sim/board/brindlemark.h"

namespace vb {

class LiveView {
 public:
  explicit LiveView(Board& board);
  void run();
  // The frame as text (ANSI colours when `colour`); for the view and tests.
  std::string render(bool colour);

 private:
  void on_event(const Event& e);
  Board& board_;
  std::string console_;  // received serial text, last lines only
  double ratio_ = 0;
};

}  // namespace vb
