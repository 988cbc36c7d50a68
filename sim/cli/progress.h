// Progress of a long unpaced run on a terminal, and the line that sums it up.
// Both go to stderr and only when stderr is a terminal, so nothing of this
// mixes with events or serial bytes on stdout.
#pragma once
#include <chrono>
#include <string>

#include "sim/core/types.h"

namespace vb {

class Progress {
 public:
  // `target`: the board time the run goes to (0: unknown). Shows nothing
  // unless `enabled` (normally: stderr is a terminal).
  Progress(bool enabled, Time target, std::string label = "");
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  static bool stderr_is_terminal();

  // Board time now; draws at most a few times a second, from one second of
  // wall time on.
  void update(Time board_now);
  // Removes the progress line (before other output on stderr).
  void clear();
  double wall_seconds() const;
  bool enabled() const { return enabled_; }
  // "board time 3.000 s, wall time 0.412 s (7.3x real time), 1234 events written, 0 faults"
  std::string summary(Time board_time, u64 events, u64 faults) const;

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  Time target_;
  std::string label_;
  Clock::time_point start_, last_draw_;
  bool drawn_ = false;
};

}  // namespace vb
