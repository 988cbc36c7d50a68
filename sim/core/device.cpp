#include "sim/core/device.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vb {

double parse_double(const std::string& what, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end || errno || !std::isfinite(v))
    throw UsageError(what + ": not a number: '" + text + "'");
  return v;
}

long long parse_int(const std::string& what, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || *end || errno) throw UsageError(what + ": not an integer: '" + text + "'");
  return v;
}

double parse_double_in(const std::string& what, const std::string& text, double lo, double hi) {
  double v = parse_double(what, text);
  if (v < lo || v > hi) {
    char range[64];
    std::snprintf(range, sizeof range, "%.15g..%.15g", lo, hi);
    throw UsageError(what + ": '" + text + "' is outside " + range);
  }
  return v;
}

bool parse_bool(const std::string& what, const std::string& text) {
  if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
  if (text == "0" || text == "false" || text == "no" || text == "off") return false;
  throw UsageError(what + ": not a boolean: '" + text + "'");
}

Time parse_duration(const std::string& what, const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
  std::string num = text.substr(0, i), unit = text.substr(i);
  while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
  if (num.empty()) throw UsageError(what + ": not a duration: '" + text + "' (a number and a unit: 500ms, 3s, 30us, 2min)");
  double v = parse_double(what, num);
  double scale;
  if (unit == "min")
    scale = 60e12;
  else if (unit == "s")
    scale = 1e12;
  else if (unit == "ms")
    scale = 1e9;
  else if (unit == "us")
    scale = 1e6;
  else if (unit == "ns")
    scale = 1e3;
  else if (unit == "ps")
    scale = 1;
  else if (unit.empty())
    throw UsageError(what + ": duration needs a unit (ns, us, ms, s or min): '" + text + "'");
  else
    throw UsageError(what + ": duration needs a unit (ns, us, ms, s or min); '" + unit + "' is not one: '" + text +
                     "'");
  double p = v * scale;
  // Board time is counted in picoseconds below 2^63 (about 106 days), so
  // that any two durations still add up within the counter.
  if (!(p < 9223372036854775808.0))
    throw UsageError(what + ": duration too long: '" + text + "' (at most 106 days of board time)");
  return static_cast<Time>(std::llround(p));
}

}  // namespace vb
