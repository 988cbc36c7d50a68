// Value change dump of chosen nets, readable by GTKWave and sigrok-cli
// (-I vcd). Timescale 1 ns; one $var per signal, named as given.
#pragma once
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/net.h"
#include "sim/core/scheduler.h"

namespace vb {

class VcdWriter {
 public:
  using Signal = std::pair<std::string, Net*>;
  // Opens `path` (UsageError if it cannot) and records every level change
  // of the signals from the current time on.
  VcdWriter(const std::string& path, Scheduler& sched, std::vector<Signal> signals);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;
  // Writes a final timestamp so viewers show the last levels up to `t`
  // and flushes the file. UsageError when any write to it failed.
  void finish(Time t);
  // UsageError when a write has failed so far.
  void check() const;

 private:
  void change(size_t i, bool level);
  void close_quietly();
  std::string path_;
  std::FILE* f_ = nullptr;
  Scheduler& sched_;
  std::vector<Signal> signals_;
  Time last_ = kNever;
  bool finished_ = false;
  int error_ = 0;  // errno of the first failed write or flush
};

}  // namespace vb
