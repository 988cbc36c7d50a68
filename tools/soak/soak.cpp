// Soak run: an image on the whole board for a long stretch of board time
// with its devices in use (a key pressed and released every few seconds,
// a line typed on the serial terminal now and then, the sensor converting
// whenever the image asks), every event serialised as `vboard run --events`
// would write it. Prints, per interval of board time, the process's
// resident memory and the event bytes per board second; memory that keeps
// growing or an event rate out of proportion shows here. Not a test.
//
// usage: soak IMAGE [BOARD_SECONDS [INTERVAL_SECONDS]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sim/board/brindlemark.h"
#include "sim/devices/key.h"

namespace {

long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s IMAGE [BOARD_SECONDS [INTERVAL_SECONDS]]\n", argv[0]);
    return 2;
  }
  const std::string image = argv[1];
  const double total = argc > 2 ? std::atof(argv[2]) : 3600;
  const double interval = argc > 3 ? std::atof(argv[3]) : 300;
  if (!(total > 0) || !(interval > 0)) {
    std::fprintf(stderr, "durations must be positive\n");
    return 2;
  }
  try {
    vb::Board board(vb::Board::Options{});
    board.load_image(image);
    vb::u64 bytes = 0, events = 0;
    board.events().listen([&](const vb::Event& e) {
      bytes += e.json().size() + 1;
      ++events;
    });
    board.start();
    const char* keys[] = {"key1", "key2", "key3", "key4"};
    const vb::Time step = vb::ms(100), end = static_cast<vb::Time>(total * 1e12);
    const vb::Time every = static_cast<vb::Time>(interval * 1e12);
    vb::Time next_report = every;
    vb::u64 bytes0 = 0, events0 = 0;
    long rss_first = -1, rss_max = 0;
    auto wall0 = std::chrono::steady_clock::now();
    std::printf("%-28s %10s %10s %14s %12s\n", "image", "board s", "RSS KiB", "event B/board s", "events/s");
    for (vb::u64 n = 1; board.sched().now() < end; ++n) {
      board.run_until(std::min(end, n * step));
      // Every 3 s a key goes down for 300 ms, a different one each time;
      // every 7 s the terminal types a short line.
      vb::u64 tenth = n % 30;
      if (vb::Key* k = board.key(keys[(n / 30) % 4])) {
        if (tenth == 0) k->press();
        if (tenth == 3) k->release();
      }
      if (n % 70 == 0 && board.serial()) board.serial()->send("?\r");
      if (board.sched().now() >= next_report || board.sched().now() >= end) {
        double span = interval;
        long rss = rss_kib();
        if (rss_first < 0) rss_first = rss;
        rss_max = std::max(rss_max, rss);
        std::printf("%-28s %10.0f %10ld %14.0f %12.0f\n", image.substr(image.rfind('/') + 1).c_str(),
                    static_cast<double>(board.sched().now()) / 1e12, rss,
                    static_cast<double>(bytes - bytes0) / span, static_cast<double>(events - events0) / span);
        std::fflush(stdout);
        bytes0 = bytes;
        events0 = events;
        next_report += every;
      }
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::printf("%s: %.0f board s in %.0f wall s; RSS %ld KiB after the first interval, %ld KiB at most; "
                "%.0f event bytes (%.0f events) per board second overall\n",
                image.c_str(), total, wall, rss_first, rss_max, static_cast<double>(bytes) / total,
                static_cast<double>(events) / total);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: %s: %s\n", image.c_str(), e.what());
    return 2;
  }
  return 0;
}
