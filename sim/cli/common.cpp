#include "sim/cli/common.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

EventLog::EventLog(const std::string& path) : path_(path == "-" ? "(standard output)" : path) {
  if (path.empty()) throw UsageError("--events: empty file name (\"-\" is standard output)");
  if (path == "-") {
    f_ = stdout;
  } else {
    f_ = std::fopen(path.c_str(), "w");
    if (!f_) throw UsageError("cannot write events file " + path + ": " + std::strerror(errno));
    own_ = true;
  }
}

EventLog::~EventLog() {
  if (!f_) return;
  if (own_) std::fclose(f_);
  else std::fflush(f_);
}

void EventLog::write(const Event& e) {
  if (error_ || !f_) return;
  std::string line = e.json();
  line += '\n';
  if (std::fwrite(line.data(), 1, line.size(), f_) != line.size()) error_ = errno ? errno : EIO;
}

void EventLog::flush() {
  if (!error_ && f_ && std::fflush(f_) != 0) error_ = errno ? errno : EIO;
}

void EventLog::check() const {
  if (error_) throw UsageError("cannot write events file " + path_ + ": " + std::strerror(error_));
}

void EventLog::close() {
  flush();
  if (own_ && f_) {
    if (std::fclose(f_) != 0 && !error_) error_ = errno ? errno : EIO;
    f_ = nullptr;
  }
  check();
}

u64 parse_seed(const std::string& text) {
  auto bad = [&](const char* why) {
    return UsageError(std::string("--seed: ") + why + ": '" + text + "' (0 to 18446744073709551615, or 0x0 to 0xFFFFFFFFFFFFFFFF)");
  };
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string digits = hex ? text.substr(2) : text;
  if (digits.empty()) throw bad("not a number");
  if (!hex && digits.size() > 1 && digits[0] == '0') throw bad("no leading zeros in a decimal seed");
  u64 v = 0;
  const u64 radix = hex ? 16 : 10;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else throw bad("not a number");
    if (v > (~u64{0} - static_cast<u64>(d)) / radix) throw bad("out of range");
    v = v * radix + static_cast<u64>(d);
  }
  return v;
}

}  // namespace vb
