// Runs the board paced to real time: one second of board time per wall
// second (or slower, when the host cannot keep up).
#pragma once
#include <chrono>

#include "sim/board/brindlemark.h"

namespace vb {

class Pacer {
 public:
  explicit Pacer(Board& board);
  ~Pacer();
  // Runs one slice of board time (catching up to the wall clock, at most
  // `slice` ahead of it) and sleeps as needed.
  void step(Time slice = ms(10));
  // Until SIGINT or SIGTERM; the host side of the terminal is polled each slice.
  void run_until_signal(HostSerial* serial);
  // Board seconds per wall second over the run so far.
  double ratio() const;
  static bool interrupted();

 private:
  using Clock = std::chrono::steady_clock;
  Board& board_;
  Clock::time_point wall0_;
  Time sim0_;
};

}  // namespace vb
