// `vboard run IMAGE --trace FILE`: one line per instruction executed and per
// handler entered, up to a limit:
//
//   t_ns       pc        symbol+offset      word      mnemonic  registers written
//   1000125    bfc00004  _reset+0x4         3c1da000  lui       sp=a0000000
//   1003500    9d000180  -                  -         interrupt vector 4
//
// While the trace is on every instruction takes the CPU's slow path; once
// the limit is reached (or without --trace) the CPU runs at full speed.
#pragma once
#include <cstdio>
#include <string>

#include "sim/cpu/cpu.h"
#include "sim/debug/symbols.h"

namespace vb {

class Trace {
 public:
  // Starts tracing `cpu` into `path` ("-": stdout), `limit` lines.
  Trace(Cpu& cpu, const std::string& path, u64 limit, Symbols symbols);
  ~Trace();  // stops the trace, closes the file
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // The line for one step (without the newline).
  static std::string format(const TraceStep& s, const Symbols& symbols);

 private:
  bool write(const TraceStep& s);
  Cpu& cpu_;
  std::FILE* f_ = nullptr;
  bool own_ = false;
  u64 left_;
  u64 limit_;
  Symbols symbols_;
};

}  // namespace vb
