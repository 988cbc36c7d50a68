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
// A failed write stops the writing; check() and close() report it.
class EventLog {
 public:
  explicit EventLog(const std::string& path);  // UsageError for "" or an unwritable file
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  void write(const Event& e);
  void flush();
  // UsageError "cannot write events file F: reason" once a write has failed.
  void check() const;
  // Flushes, closes a file of its own, then check().
  void close();

 private:
  std::string path_;
  std::FILE* f_ = nullptr;
  bool own_ = false;
  int error_ = 0;  // errno of the first failure
};

// --seed and a scenario's seed: the whole 64-bit range, decimal ("0",
// "12345", no leading zeros) or hexadecimal ("0x1F"); nothing else, not
// even a space or a sign.
u64 parse_seed(const std::string& text);

}  // namespace vb
