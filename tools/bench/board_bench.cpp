// Runs a firmware image on the chip model for a stretch of simulated time
// and reports how fast that went, plus a digest of everything observable
// (events, every pin change with its time, the final CPU state). Two builds
// that simulate identically print the same digest; tools/bench-board uses
// it to compare speed without losing sight of behaviour.
//
// usage: board_bench IMAGE SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/soc/chip.h"

namespace {

struct Digest {
  vb::u64 h = 0xcbf29ce484222325ull;  // FNV-1a
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  }
  void u64v(vb::u64 v) { bytes(&v, sizeof v); }
  void str(const std::string& s) { bytes(s.data(), s.size()); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IMAGE SECONDS\n", argv[0]);
    return 2;
  }
  double seconds = std::atof(argv[2]);
  if (!(seconds > 0)) {
    std::fprintf(stderr, "SECONDS must be positive\n");
    return 2;
  }
  try {
    vb::Scheduler sched;
    vb::EventBus events;
    Digest dg;
    vb::u64 n_events = 0, n_edges = 0;
    events.listen([&](const vb::Event& e) {
      ++n_events;
      dg.str(e.json());
    });
    vb::Chip chip(sched, events, vb::Chip::Options{});
    for (char port = 'A'; port <= 'G'; ++port)
      for (int bit = 0; bit < 16; ++bit) {
        std::string pin = std::string("R") + port + std::to_string(bit);
        if (!chip.has_net(pin)) continue;
        chip.net(pin).watch([&, pin](bool level) {
          ++n_edges;
          dg.u64v(sched.now());
          dg.str(pin);
          dg.u64v(level);
        });
      }
    chip.load_image(argv[1]);
    chip.power_on();
    vb::Time end = static_cast<vb::Time>(seconds * 1e12);
    auto t0 = std::chrono::steady_clock::now();
    chip.run_until(end);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    vb::Cpu& cpu = chip.cpu();
    dg.u64v(sched.now());
    dg.u64v(cpu.instructions());
    dg.u64v(cpu.cycles());
    dg.u64v(cpu.pc());
    for (unsigned i = 0; i < 32; ++i) dg.u64v(cpu.gpr(i));
    double sim = static_cast<double>(sched.now()) / 1e12;
    std::printf("simulated %.3f s in %.3f s wall: %.1fx real time, %.1f M guest instructions/s\n", sim, wall,
                sim / wall, static_cast<double>(cpu.instructions()) / wall / 1e6);
    std::printf("instructions %llu cycles %llu events %llu pin-changes %llu digest %016llx\n",
                static_cast<unsigned long long>(cpu.instructions()), static_cast<unsigned long long>(cpu.cycles()),
                static_cast<unsigned long long>(n_events), static_cast<unsigned long long>(n_edges),
                static_cast<unsigned long long>(dg.h));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "board_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
