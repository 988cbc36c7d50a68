// vboard exec PROGRAM.elf: the bare CPU on flat memory running a static
// mipsel Linux program (o32 ABI) that uses only write and exit, so that
// the same binary can be compared against qemu-mipsel.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/cli/commands.h"
#include "sim/core/scheduler.h"
#include "sim/cpu/cpu.h"
#include "sim/cpu/flatbus.h"

namespace vb {

namespace {

constexpr u32 kPage = 0x1000;
constexpr u32 kStackSize = 1u << 20;
constexpr u64 kMaxImage = 256u << 20;

// o32 Linux system call numbers and errno values used here.
constexpr u32 kSysExit = 4001, kSysWrite = 4004, kSysExitGroup = 4246;
constexpr u32 kEBADF = 9, kEFAULT = 14, kENOSYS = 89;

u32 rd32(const std::vector<u8>& f, u64 off) {
  u32 v;
  std::memcpy(&v, f.data() + off, 4);
  return v;
}
u16 rd16(const std::vector<u8>& f, u64 off) {
  u16 v;
  std::memcpy(&v, f.data() + off, 2);
  return v;
}

struct Segment {
  u32 vaddr, memsz, offset, filesz;
};

struct Program {
  u32 entry = 0;
  std::vector<Segment> segs;
};

Program parse_elf(const std::string& path, const std::vector<u8>& f) {
  auto bad = [&](const char* why) { return UsageError("exec: " + path + ": " + why); };
  if (f.size() < 52 || std::memcmp(f.data(), "\x7f" "ELF", 4) != 0) throw bad("not an ELF file");
  if (f[4] != 1 || f[5] != 1) throw bad("not a 32-bit little-endian ELF file");
  if (rd16(f, 16) != 2) throw bad("not an executable (ET_EXEC) file");
  if (rd16(f, 18) != 8) throw bad("not a MIPS program");
  Program p;
  p.entry = rd32(f, 24);
  u64 phoff = rd32(f, 28);
  u64 phentsize = rd16(f, 42), phnum = rd16(f, 44);
  if (phentsize < 32 || phnum == 0 || phoff + phnum * phentsize > f.size()) throw bad("bad program headers");
  for (u64 i = 0; i < phnum; ++i) {
    u64 ph = phoff + i * phentsize;
    if (rd32(f, ph) != 1) continue;  // PT_LOAD only
    Segment s{rd32(f, ph + 8), rd32(f, ph + 20), rd32(f, ph + 4), rd32(f, ph + 16)};
    if (s.filesz > s.memsz) throw bad("segment file size exceeds its memory size");
    if (u64{s.offset} + s.filesz > f.size()) throw bad("segment extends past the end of the file");
    if (u64{s.vaddr} + s.memsz > 0x80000000u) throw bad("segment outside the user address space");
    if (s.memsz) p.segs.push_back(s);
  }
  if (p.segs.empty()) throw bad("no loadable segments");
  return p;
}

// Signal-like exit status for a fault, as a shell would report the death.
int fault_status(unsigned code) {
  switch (code) {
    case 4: case 5: return 128 + 7;  // address error: SIGBUS
    case 6: case 7: return 128 + 11;  // nothing mapped there: SIGSEGV
    case 10: case 11: return 128 + 4;  // RI, CpU: SIGILL
    case 12: return 128 + 8;  // overflow: SIGFPE
    default: return 128 + 5;  // Bp, Tr, Sys: SIGTRAP
  }
}

const char* exc_name(unsigned code) {
  static const char* const names[] = {"Int", "Mod", "TLBL", "TLBS", "AdEL", "AdES", "IBE", "DBE",
                                      "Sys", "Bp", "RI", "CpU", "Ov", "Tr"};
  return code < std::size(names) ? names[code] : "exception";
}

}  // namespace

int cmd_exec(const Args& args) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') throw UsageError("usage: vboard exec PROGRAM.elf");
  const std::string& path = args[0];
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("exec: cannot open " + path);
  std::vector<u8> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Program prog = parse_elf(path, file);

  u64 lo = ~u64{0}, hi = 0;
  for (auto& s : prog.segs) {
    lo = std::min<u64>(lo, s.vaddr);
    hi = std::max<u64>(hi, u64{s.vaddr} + s.memsz);
  }
  lo &= ~u64{kPage - 1};
  hi = (hi + kPage - 1) & ~u64{kPage - 1};
  if (hi - lo > kMaxImage) throw UsageError("exec: " + path + ": image spans more than 256 MB");
  // One region: the image, then the stack right above it.
  u64 top = hi + kStackSize;
  if (top > 0x80000000u) throw UsageError("exec: " + path + ": no room for the stack");
  FlatBus bus;
  bus.add(static_cast<u32>(lo), static_cast<u32>(top - lo));
  for (auto& s : prog.segs) bus.write(s.vaddr, file.data() + s.offset, s.filesz);
  if (prog.entry < lo || prog.entry >= hi) throw UsageError("exec: " + path + ": entry point outside the image");

  Scheduler sched;
  Cpu cpu(bus, sched, Cpu::Options{.flat = true});
  cpu.reset();
  cpu.set_pc(prog.entry);
  // Linux's initial stack: argc = 0, an empty argv, an empty environment
  // and an empty auxiliary vector (all zero words).
  cpu.set_gpr(29, static_cast<u32>(top - 64));

  bool done = false;
  int status = 0;
  cpu.on_syscall = [&](Cpu& c) {
    u32 nr = c.gpr(2);
    auto result = [&](u32 v, bool err) {
      c.set_gpr(2, v);
      c.set_gpr(7, err);
    };
    switch (nr) {
      case kSysWrite: {
        u32 fd = c.gpr(4), buf = c.gpr(5), len = c.gpr(6);
        if (fd != 1 && fd != 2) return result(kEBADF, true), true;
        const u8* p = len ? bus.ptr(buf, len) : reinterpret_cast<const u8*>("");
        if (!p) return result(kEFAULT, true), true;
        std::fwrite(p, 1, len, fd == 1 ? stdout : stderr);
        return result(len, false), true;
      }
      case kSysExit:
      case kSysExitGroup:
        status = static_cast<int>(c.gpr(4) & 0xFF);
        done = true;
        c.stop();
        return true;
      default:
        return result(kENOSYS, true), true;
    }
  };
  cpu.on_exception = [&](unsigned code, u32 epc, u32 addr) {
    std::fflush(stdout);
    std::fprintf(stderr, "vboard: guest fault: %s (ExcCode %u) at pc 0x%08x, BadVAddr 0x%08x\n", exc_name(code), code,
                 epc, addr);
    status = fault_status(code);
    done = true;
    cpu.stop();
  };

  while (!done) {
    cpu.run(kNever);
    if (!done) sched.run_due();
  }
  std::fflush(stdout);
  if (const char* e = std::getenv("VBOARD_EXEC_STATS"); e && *e)
    std::fprintf(stderr, "vboard: %llu instructions, %llu cycles\n",
                 static_cast<unsigned long long>(cpu.instructions()), static_cast<unsigned long long>(cpu.cycles()));
  return status;
}

}  // namespace vb
