#include "sim/cli/progress.h"

#include <unistd.h>

#include <cstdio>

namespace vb {

Progress::Progress(bool enabled, Time target, std::string label)
    : enabled_(enabled), target_(target), label_(std::move(label)), start_(Clock::now()), last_draw_(start_) {}

Progress::~Progress() { clear(); }

bool Progress::stderr_is_terminal() { return isatty(STDERR_FILENO); }

double Progress::wall_seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void Progress::update(Time board_now) {
  if (!enabled_) return;
  auto now = Clock::now();
  if (now - start_ < std::chrono::seconds(1) || now - last_draw_ < std::chrono::milliseconds(250)) return;
  last_draw_ = now;
  double wall = wall_seconds(), board = static_cast<double>(board_now) / 1e12;
  char line[160];
  if (target_)
    std::snprintf(line, sizeof line, "\r%sboard time %.3f s of %.3f s (%.0f%%), %.1fx real time\x1b[K", label_.c_str(),
                  board, static_cast<double>(target_) / 1e12, 100.0 * board_now / static_cast<double>(target_),
                  wall > 0 ? board / wall : 0.0);
  else
    std::snprintf(line, sizeof line, "\r%sboard time %.3f s, %.1fx real time\x1b[K", label_.c_str(), board,
                  wall > 0 ? board / wall : 0.0);
  std::fputs(line, stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::clear() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

std::string Progress::summary(Time board_time, u64 events, u64 faults) const {
  double wall = wall_seconds(), board = static_cast<double>(board_time) / 1e12;
  char line[200];
  std::snprintf(line, sizeof line, "board time %.3f s, wall time %.3f s (%.1fx real time), %llu events written, %llu %s",
                board, wall, wall > 0 ? board / wall : 0.0, static_cast<unsigned long long>(events),
                static_cast<unsigned long long>(faults), faults == 1 ? "fault" : "faults");
  return line;
}

}  // namespace vb
