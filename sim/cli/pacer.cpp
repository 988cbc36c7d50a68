#include "sim/cli/pacer.h"

#include <csignal>
#include <thread>

namespace vb {

namespace {
volatile std::sig_atomic_t g_signal = 0;
void on_signal(int) { g_signal = 1; }
struct sigaction g_old_int, g_old_term;
}  // namespace

Pacer::Pacer(Board& board) : board_(board), wall0_(Clock::now()), sim0_(board.sched().now()) {
  g_signal = 0;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_old_int);
  sigaction(SIGTERM, &sa, &g_old_term);
}

Pacer::~Pacer() {
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGTERM, &g_old_term, nullptr);
}

bool Pacer::interrupted() { return g_signal != 0; }

void Pacer::step(Time slice) {
  auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall0_).count();
  Time target = sim0_ + static_cast<Time>(wall) * 1000 + slice;
  if (target > board_.sched().now()) board_.run_until(target);
  // Sleep until the wall clock reaches the board's time.
  Time ahead = board_.sched().now() - sim0_;
  auto due = wall0_ + std::chrono::nanoseconds(ahead / 1000);
  if (due > Clock::now()) std::this_thread::sleep_until(due);
}

void Pacer::run_until_signal(HostSerial* serial) {
  while (!interrupted()) {
    step();
    if (serial) serial->poll_host();
  }
}

double Pacer::ratio() const {
  double wall = std::chrono::duration<double>(Clock::now() - wall0_).count();
  double sim = static_cast<double>(board_.sched().now() - sim0_) / 1e12;
  return wall > 0 ? sim / wall : 0;
}

}  // namespace vb
