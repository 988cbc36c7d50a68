// SIGINT and SIGTERM as a request to stop a run that has a fixed length
// (`run --for`): while a StopSignals lives, either signal is only recorded;
// the run loop sees it between slices, stops the board, completes its
// files and exits with the shell's status for that signal (128 + number).
#pragma once

namespace vb {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // The signal received, 0 while none.
  static int caught();
  static int exit_status() { return 128 + caught(); }
};

}  // namespace vb
