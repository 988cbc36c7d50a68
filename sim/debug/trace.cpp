#include "sim/debug/trace.h"

#include "sim/core/types.h"

namespace vb {

namespace {

const char* const kRegNames[34] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3",
                                   "t4",   "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7",
                                   "t8",   "t9", "k0", "k1", "gp", "sp", "fp", "ra", "hi", "lo"};

}  // namespace

Trace::Trace(Cpu& cpu, const std::string& path, u64 limit, Symbols symbols)
    : cpu_(cpu), left_(limit), limit_(limit), symbols_(std::move(symbols)) {
  if (path == "-") {
    f_ = stdout;
  } else {
    f_ = std::fopen(path.c_str(), "w");
    if (!f_) throw UsageError("cannot write trace file " + path);
    own_ = true;
  }
  std::fputs("# t_ns pc symbol word mnemonic written\n", f_);
  if (left_ > 0) cpu_.set_trace([this](const TraceStep& s) { return write(s); });
}

Trace::~Trace() {
  if (left_ > 0) cpu_.set_trace(nullptr);
  if (own_) std::fclose(f_);
  else std::fflush(f_);
}

std::string Trace::format(const TraceStep& s, const Symbols& symbols) {
  char b[160];
  const std::string sym = symbols.name(s.pc);
  std::snprintf(b, sizeof b, "%llu %08x %s ", static_cast<unsigned long long>(s.t / 1000), s.pc,
                sym.empty() ? "-" : sym.c_str());
  std::string out = b;
  switch (s.kind) {
    case TraceStep::Insn: {
      const char* m = s.word == 0 ? "nop" : Cpu::mnemonic(s.word);
      std::snprintf(b, sizeof b, "%08x %s", s.word, m ? m : "(reserved)");
      out += b;
      for (unsigned i = 1; i < 34; ++i) {
        if (!(s.written >> i & 1)) continue;
        std::snprintf(b, sizeof b, " %s=%08x", kRegNames[i], s.value[i]);
        out += b;
      }
      break;
    }
    case TraceStep::Interrupt:
      std::snprintf(b, sizeof b, "- interrupt vector %u", s.exccode);
      out += b;
      break;
    case TraceStep::Exception:
      std::snprintf(b, sizeof b, "- exception %u epc=%08x", s.exccode, s.epc);
      out += b;
      break;
  }
  return out;
}

bool Trace::write(const TraceStep& s) {
  std::string line = format(s, symbols_);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), f_);
  if (--left_ > 0) return true;
  std::fprintf(f_, "# trace limit of %llu lines reached\n", static_cast<unsigned long long>(limit_));
  std::fflush(f_);
  return false;
}

}  // namespace vb
