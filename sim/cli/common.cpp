#include "sim/cli/common.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "sim/core/device.h"

namespace vb {

namespace fs = std::filesystem;

namespace {
std::string exe_dir() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return p.parent_path().string();
}
}  // namespace

std::string resolve_image(const std::string& arg, const std::string& base_dir) {
  if (arg.empty()) throw UsageError("no image given");
  bool bare = arg.find('/') == std::string::npos && arg.find('.') == std::string::npos;
  fs::path p;
  if (bare) {
    p = fs::path(exe_dir()) / "firmware" / (arg + ".elf");
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(p.parent_path(), ec))
        if (e.path().extension() == ".elf") names.push_back(e.path().stem().string());
      std::sort(names.begin(), names.end());
      std::string list;
      for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
      throw UsageError("no image " + arg + " (looked for " + p.string() + "); " +
                       (list.empty() ? "no images are built there" : "the images: " + list));
    }
    return p.string();
  }
  p = arg;
  if (p.is_relative() && !base_dir.empty()) p = fs::path(base_dir) / p;
  std::error_code ec;
  if (!fs::exists(p, ec)) throw UsageError(p.string() + ": no such image file");
  if (!fs::is_regular_file(p, ec)) throw UsageError(p.string() + ": not an image file");
  return p.string();
}

EventLog::EventLog(const std::string& path) {
  if (path == "-") {
    f_ = stdout;
  } else {
    f_ = std::fopen(path.c_str(), "w");
    if (!f_) throw UsageError("cannot write events file " + path);
    own_ = true;
  }
}

EventLog::~EventLog() {
  if (own_) std::fclose(f_);
  else std::fflush(f_);
}

void EventLog::write(const Event& e) {
  std::string line = e.json();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), f_);
}

void EventLog::flush() { std::fflush(f_); }

u64 parse_seed(const std::string& text) {
  long long v = parse_int("--seed", text);
  if (v < 0) throw UsageError("--seed: must not be negative: '" + text + "'");
  return static_cast<u64>(v);
}

}  // namespace vb
