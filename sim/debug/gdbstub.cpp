#include "sim/debug/gdbstub.h"

#include <cstdio>

#include "sim/debug/rsp.h"
#include "sim/soc/memmap.h"

namespace vb {

namespace {

// GDB's MIPS register numbers (its default remote layout for MIPS32).
constexpr unsigned kRegSr = 32, kRegLo = 33, kRegHi = 34, kRegBad = 35, kRegCause = 36, kRegPc = 37;
constexpr unsigned kNumRegs = 38;  // sent by `g`
// f0..f31, fsr, fir: GDB asks; the M4K has no FPU (reported unavailable).
constexpr unsigned kLastFpReg = 71;

// GDB's own signal numbers.
constexpr unsigned kSigInt = 2, kSigIll = 4, kSigTrap = 5, kSigFpe = 8, kSigBus = 10, kSigSegv = 11, kSigSys = 12;

const char* exc_name(unsigned code) {
  static const char* const names[] = {"Int", "Mod", "TLBL", "TLBS", "AdEL", "AdES", "IBE", "DBE",
                                      "Sys", "Bp",  "RI",   "CpU",  "Ov",   "Tr"};
  return code < std::size(names) ? names[code] : "exception";
}

unsigned exc_signal(unsigned code) {
  switch (code) {
    case 4: case 5: return kSigBus;    // address error
    case 6: case 7: return kSigSegv;   // nothing mapped there
    case 8: return kSigSys;            // syscall
    case 10: case 11: return kSigIll;  // RI, CpU
    case 12: case 13: return kSigFpe;  // overflow, trap
    default: return kSigTrap;          // Bp
  }
}

std::string two_hex(unsigned v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02x", v & 0xFF);
  return b;
}

std::string hex8(u32 v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

// "ADDR,LEN" (the rest, if any, after `stop`).
bool addr_len(std::string_view s, u32& addr, u32& len, std::string_view* rest = nullptr, char stop = ':') {
  size_t comma = s.find(',');
  if (comma == std::string_view::npos) return false;
  size_t end = rest ? s.find(stop, comma) : s.size();
  if (end == std::string_view::npos) return false;
  if (!rsp::parse_hex(s.substr(0, comma), addr) || !rsp::parse_hex(s.substr(comma + 1, end - comma - 1), len))
    return false;
  if (rest) *rest = s.substr(end + 1);
  return true;
}

std::string format_time(Time t) {
  char b[96];
  std::snprintf(b, sizeof b, "%.9f s (%llu ns)", static_cast<double>(t) / 1e12,
                static_cast<unsigned long long>(t / 1000));
  return b;
}

}  // namespace

GdbStub::GdbStub(Board& board) : board_(board), cpu_(board.chip().cpu()) {
  cpu_.debug_attach(true);
  board_.events().listen([sink = sink_](const Event& e) {
    if (sink->on) sink->lines.push_back(e.json() + "\n");
  });
}

GdbStub::~GdbStub() {
  sink_->on = false;
  cpu_.clear_breakpoints();
  cpu_.debug_attach(false);
}

std::string GdbStub::handle(std::string_view p, Next& next) {
  next = Next::Stay;
  if (p.empty()) return "";
  std::string_view args = p.substr(1);
  switch (p[0]) {
    case '?': return stop_reply();
    case 'g': return read_regs();
    case 'G': {
      std::string bytes;
      if (!rsp::unhex(args, bytes) || bytes.size() < kNumRegs * 4) return "E01";
      for (unsigned n = 0; n < kNumRegs; ++n) {
        u32 v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<u32>(static_cast<u8>(bytes[n * 4 + i])) << (8 * i);
        write_reg(n, v);
      }
      return "OK";
    }
    case 'p': {
      u32 n, v;
      if (!rsp::parse_hex(args, n)) return "E01";
      if (read_reg(n, v)) return rsp::hex_u32le(v);
      if (n <= kLastFpReg) return "xxxxxxxx";
      return "E03";
    }
    case 'P': {
      size_t eq = args.find('=');
      u32 n;
      std::string bytes;
      if (eq == std::string_view::npos || !rsp::parse_hex(args.substr(0, eq), n) ||
          !rsp::unhex(args.substr(eq + 1), bytes) || bytes.size() != 4)
        return "E01";
      u32 v = 0;
      for (int i = 0; i < 4; ++i) v |= static_cast<u32>(static_cast<u8>(bytes[i])) << (8 * i);
      return write_reg(n, v) ? "OK" : "E03";
    }
    case 'm': return read_mem(args);
    case 'M': return write_mem(args, false);
    case 'X': return write_mem(args, true);
    case 'Z': return point(args, true);
    case 'z': return point(args, false);
    case 'c': return resume(args, next, false);
    case 's': return resume(args, next, true);
    case 'C':
    case 'S': {
      // A signal to deliver: the board has none; resume as c/s would.
      size_t semi = args.find(';');
      std::string_view at = semi == std::string_view::npos ? std::string_view{} : args.substr(semi + 1);
      return resume(at, next, p[0] == 'S');
    }
    case 'D':
      next = Next::Detach;
      return "OK";
    case 'k':
      next = Next::Kill;
      return "";
    case 'H': return "OK";  // one thread
    case 'T': return "OK";
    case 'q':
    case 'Q': return query(p);
    case 'v': {
      if (p.starts_with("vCont?")) return "vCont;c;C;s;S";
      if (p.starts_with("vCont;")) return vcont(p.substr(6), next);
      if (p.starts_with("vKill")) {
        next = Next::Kill;
        return "OK";
      }
      return "";
    }
    default: return "";
  }
}

std::string GdbStub::query(std::string_view q) {
  if (q.starts_with("qSupported")) {
    return "PacketSize=" + [] {
      char b[16];
      std::snprintf(b, sizeof b, "%zx", rsp::kMaxPacket);
      return std::string(b);
    }() + ";swbreak+;hwbreak+;vContSupported+";
  }
  if (q == "qAttached") return "1";
  if (q == "qC") return "QC1";
  if (q == "qfThreadInfo") return "m1";
  if (q == "qsThreadInfo") return "l";
  if (q.starts_with("qSymbol")) return "OK";
  if (q.starts_with("qRcmd,")) {
    std::string cmd;
    if (!rsp::unhex(q.substr(6), cmd)) return "E01";
    std::string out = monitor(cmd);
    for (; !sink_->lines.empty(); sink_->lines.pop_front()) out += sink_->lines.front();
    return out.empty() ? "OK" : rsp::hex(out);
  }
  return "";
}

std::string GdbStub::monitor(const std::string& line) {
  std::string cmd = line;
  while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
  size_t sp = cmd.find(' ');
  std::string word = cmd.substr(0, sp);
  std::string rest = sp == std::string::npos ? "" : cmd.substr(sp + 1);
  if (word == "reset" && rest.empty()) {
    board_.chip().reset("external");
    return "reset: pc " + hex8(cpu_.pc()) + ", board time " + format_time(board_.sched().now()) + "\n";
  }
  if (word == "time" && rest.empty()) {
    char b[96];
    std::snprintf(b, sizeof b, ", %llu instructions, %llu cycles\n",
                  static_cast<unsigned long long>(cpu_.instructions()),
                  static_cast<unsigned long long>(cpu_.cycles()));
    return "board time " + format_time(board_.sched().now()) + b;
  }
  if (word == "set" && !rest.empty()) {
    try {
      board_.set(rest);
    } catch (const UsageError& e) {
      return std::string("set: ") + e.what() + "\n";
    }
    return "";
  }
  if (word == "events" && (rest == "on" || rest == "off")) {
    sink_->on = rest == "on";
    return "";
  }
  return "monitor commands: reset | time | set DEVICE.PARAM=VALUE | events on|off\n";
}

// ---- registers ---------------------------------------------------------------

bool GdbStub::read_reg(unsigned n, u32& v) {
  if (n < 32) v = cpu_.gpr(n);
  else if (n == kRegSr) v = cpu_.cp0(12, 0);
  else if (n == kRegLo) v = cpu_.lo();
  else if (n == kRegHi) v = cpu_.hi();
  else if (n == kRegBad) v = cpu_.cp0(8, 0);
  else if (n == kRegCause) v = cpu_.cp0(13, 0);
  else if (n == kRegPc) v = cpu_.pc();
  else return false;
  return true;
}

// Writes what the register's value changes: writing back the value a
// register already has (GDB's `G` sends them all) leaves everything as it
// was, a pc in a delay slot included.
bool GdbStub::write_reg(unsigned n, u32 v) {
  u32 old;
  if (!read_reg(n, old)) return n <= kLastFpReg;  // no FPU: dropped
  if (old == v) return true;
  if (n < 32) cpu_.set_gpr(n, v);
  else if (n == kRegSr) cpu_.set_cp0(12, 0, v);
  else if (n == kRegLo) cpu_.set_lo(v);
  else if (n == kRegHi) cpu_.set_hi(v);
  else if (n == kRegCause) cpu_.set_cp0(13, 0, v);
  else if (n == kRegPc) cpu_.set_pc(v);
  // BadVAddr is read-only.
  return true;
}

std::string GdbStub::read_regs() {
  std::string out;
  for (unsigned n = 0; n < kNumRegs; ++n) {
    u32 v = 0;
    read_reg(n, v);
    out += rsp::hex_u32le(v);
  }
  return out;
}

// ---- memory --------------------------------------------------------------------

// One access of the largest size (4, else 1) the address and the remaining
// length allow; SFRs see exactly the accesses a CPU would make.
bool GdbStub::load_byte(u32 addr, u32 len, u32& value, unsigned& size) {
  u32 pa = mm::to_phys(addr);
  SfrBus& sfr = board_.chip().sfr();
  size = (addr % 4 == 0 && len >= 4) ? 4 : 1;
  if (sfr.contains(pa)) {
    // Reads as in non-strict mode: what is not readable (an unimplemented
    // address, the CLR/SET/INV registers) reads 0 rather than stopping.
    bool strict = sfr.strict();
    sfr.set_strict(false);
    try {
      value = sfr.load(pa, size);
    } catch (const SimError&) {
      sfr.set_strict(strict);
      return false;
    }
    sfr.set_strict(strict);
    return true;
  }
  return board_.chip().peek(addr, size, value);
}

std::string GdbStub::read_mem(std::string_view args) {
  u32 addr, len;
  if (!addr_len(args, addr, len)) return "E01";
  len = std::min<u32>(len, rsp::kMaxPacket / 2);
  std::string out;
  while (len > 0) {
    u32 v;
    unsigned size;
    if (!load_byte(addr, len, v, size)) break;
    for (unsigned i = 0; i < size; ++i) out += two_hex(v >> (8 * i));
    addr += size;
    len -= size;
  }
  return out.empty() && len > 0 ? "E02" : out;
}

bool GdbStub::store(u32 addr, const std::string& bytes) {
  size_t i = 0;
  SfrBus& sfr = board_.chip().sfr();
  while (i < bytes.size()) {
    u32 a = addr + static_cast<u32>(i);
    unsigned size = (a % 4 == 0 && bytes.size() - i >= 4) ? 4 : 1;
    u32 v = 0;
    for (unsigned k = 0; k < size; ++k) v |= static_cast<u32>(static_cast<u8>(bytes[i + k])) << (8 * k);
    u32 pa = mm::to_phys(a);
    if (sfr.contains(pa)) {
      try {
        sfr.store(pa, size, v);
      } catch (const SimError&) {
        return false;
      }
    } else if (!board_.chip().poke(a, size, v)) {
      return false;
    }
    i += size;
  }
  return true;
}

std::string GdbStub::write_mem(std::string_view args, bool binary) {
  u32 addr, len;
  std::string_view data;
  if (!addr_len(args, addr, len, &data)) return "E01";
  std::string bytes;
  if (binary) bytes = std::string(data);
  else if (!rsp::unhex(data, bytes)) return "E01";
  if (bytes.size() != len) return "E01";
  return store(addr, bytes) ? "OK" : "E02";
}

// ---- breakpoints, watchpoints, running ------------------------------------------

std::string GdbStub::point(std::string_view args, bool insert) {
  // TYPE,ADDR,KIND (conditions and commands after ';' are not supported).
  if (args.size() < 2 || args[1] != ',' || args.find(';') != std::string_view::npos) return "E01";
  char type = args[0];
  u32 addr, kind;
  if (!addr_len(args.substr(2), addr, kind)) return "E01";
  switch (type) {
    case '0':
    case '1': {
      if (addr & 3) return "E01";  // MIPS16e is not modelled
      bool hw = type == '1';
      if (insert) {
        cpu_.add_breakpoint(addr, hw);
        return "OK";
      }
      return cpu_.remove_breakpoint(addr, hw) ? "OK" : "E01";
    }
    case '2':
    case '3':
    case '4': {
      if (kind == 0) return "E01";
      WatchKind k = static_cast<WatchKind>(type - '0');
      if (insert) {
        cpu_.add_watchpoint(addr, kind, k);
        return "OK";
      }
      return cpu_.remove_watchpoint(addr, kind, k) ? "OK" : "E01";
    }
    default: return "";
  }
}

std::string GdbStub::resume(std::string_view at, Next& next, bool step) {
  if (!at.empty()) {
    u32 pc;
    if (!rsp::parse_hex(at, pc)) return "E01";
    if (pc != cpu_.pc()) cpu_.set_pc(pc);
  }
  next = step ? Next::Step : Next::Run;
  initial_ = false;
  return "";
}

std::string GdbStub::vcont(std::string_view args, Next& next) {
  // One thread: the first step action wins, else a continue.
  bool step = false, any = false;
  while (!args.empty()) {
    size_t semi = args.find(';');
    std::string_view a = args.substr(0, semi);
    char c = a.empty() ? 0 : a[0];
    if (c == 's' || c == 'S') step = any = true;
    else if (c == 'c' || c == 'C') any = true;
    else return "E01";
    if (semi == std::string_view::npos) break;
    args = args.substr(semi + 1);
  }
  if (!any) return "E01";
  return resume({}, next, step);
}

// ---- stop replies ----------------------------------------------------------

std::string GdbStub::stop_reply() const {
  const HaltInfo& h = cpu_.halt_info();
  unsigned sig = kSigTrap;
  std::string extra;
  switch (h.reason) {
    case HaltReason::None:
    case HaltReason::Request: sig = initial_ ? kSigTrap : kSigInt; break;
    case HaltReason::Breakpoint: extra = h.hardware ? "hwbreak:;" : "swbreak:;"; break;
    case HaltReason::Watchpoint: {
      const char* name = h.watch == WatchKind::Write ? "watch" : h.watch == WatchKind::Read ? "rwatch" : "awatch";
      extra = std::string(name) + ":" + hex8(h.addr) + ";";
      break;
    }
    case HaltReason::Step: break;
    case HaltReason::Exception: sig = exc_signal(h.exccode); break;
  }
  return "T" + two_hex(sig) + two_hex(kRegPc) + ":" + rsp::hex_u32le(cpu_.pc()) + ";" + extra;
}

std::string GdbStub::halt_message() const {
  const HaltInfo& h = cpu_.halt_info();
  if (h.reason != HaltReason::Exception) return "";
  char b[160];
  std::snprintf(b, sizeof b, "vboard: guest exception %s (ExcCode %u) at pc 0x%08x, BadVAddr 0x%08x\n",
                exc_name(h.exccode), h.exccode, h.epc, h.badvaddr);
  return b;
}

}  // namespace vb
