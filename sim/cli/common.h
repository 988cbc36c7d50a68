// Pieces shared by `vboard run` and `vboard test`.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "sim/core/events.h"

namespace vb {

// An image argument: a path to an ELF or HEX file, or a bare image name
// ("countdigits") meaning <directory of the vboard executable>/firmware/<name>.elf.
// Relative paths are taken from `base_dir` (empty: the working directory).
// UsageError when the file does not exist.
std::string resolve_image(const std::string& arg, const std::string& base_dir = "");

// Writes every event as one JSON line to a file, or to stdout for "-".
class EventLog {
 public:
  explicit EventLog(const std::string& path);
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  void write(const Event& e);
  void flush();

 private:
  std::FILE* f_ = nullptr;
  bool own_ = false;
};

u64 parse_seed(const std::string& text);

}  // namespace vb
