#include "sim/core/vcd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vb {

namespace {
// The $date of the header: now, or SOURCE_DATE_EPOCH when it is set, for
// byte-identical traces of identical runs.
std::string vcd_date() {
  std::time_t t = std::time(nullptr);
  if (const char* e = std::getenv("SOURCE_DATE_EPOCH"); e && *e) t = static_cast<std::time_t>(std::strtoll(e, nullptr, 10));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

std::string vcd_id(size_t i) {
  // Printable identifier codes '!'..'~', base 94.
  std::string id;
  do {
    id += static_cast<char>('!' + i % 94);
    i /= 94;
  } while (i);
  return id;
}
}  // namespace

VcdWriter::VcdWriter(const std::string& path, Scheduler& sched, std::vector<Signal> signals)
    : path_(path), sched_(sched), signals_(std::move(signals)) {
  f_ = std::fopen(path.c_str(), "w");
  if (!f_) throw UsageError("cannot write VCD file " + path);
  std::fprintf(f_, "$date %s $end\n$version vboard $end\n", vcd_date().c_str());
  std::fprintf(f_, "$timescale 1 ns $end\n$scope module board $end\n");
  for (size_t i = 0; i < signals_.size(); ++i)
    std::fprintf(f_, "$var wire 1 %s %s $end\n", vcd_id(i).c_str(), signals_[i].first.c_str());
  std::fprintf(f_, "$upscope $end\n$enddefinitions $end\n#%llu\n$dumpvars\n",
               static_cast<unsigned long long>(sched_.now() / 1000));
  for (size_t i = 0; i < signals_.size(); ++i)
    std::fprintf(f_, "%d%s\n", signals_[i].second->level() ? 1 : 0, vcd_id(i).c_str());
  std::fprintf(f_, "$end\n");
  last_ = sched_.now() / 1000;
  for (size_t i = 0; i < signals_.size(); ++i)
    signals_[i].second->watch([this, i](bool level) { change(i, level); });
}

void VcdWriter::change(size_t i, bool level) {
  if (finished_) return;
  Time t = sched_.now() / 1000;
  if (t != last_) {
    std::fprintf(f_, "#%llu\n", static_cast<unsigned long long>(t));
    last_ = t;
  }
  std::fprintf(f_, "%d%s\n", level ? 1 : 0, vcd_id(i).c_str());
}

void VcdWriter::close_quietly() {
  if (finished_) return;
  Time tn = sched_.now() / 1000;
  if (tn != last_) std::fprintf(f_, "#%llu\n", static_cast<unsigned long long>(tn));
  finished_ = true;
  if (std::fflush(f_) != 0 && !error_) error_ = errno;
}

void VcdWriter::finish(Time t) {
  if (!finished_) {
    Time tn = t / 1000;
    if (tn != last_) std::fprintf(f_, "#%llu\n", static_cast<unsigned long long>(tn));
    finished_ = true;
    if (std::fflush(f_) != 0 && !error_) error_ = errno;
  }
  check();
}

void VcdWriter::check() const {
  int e = error_ ? error_ : (std::ferror(f_) ? EIO : 0);
  if (e) throw UsageError("cannot write VCD file " + path_ + ": " + std::strerror(e));
}

VcdWriter::~VcdWriter() {
  close_quietly();
  std::fclose(f_);
}

}  // namespace vb
