#include "sim/core/events.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace vb {

namespace {
// A JSON string literal for any bytes: UTF-8 text stays as it is (escaped
// only where JSON requires it); a byte that is not part of valid UTF-8
// becomes U+FFFD rather than breaking the line.
std::string json_string(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string json_escape(std::string_view s) {
  std::string q = json_string(s);
  return q.substr(1, q.size() - 2);
}

Event& Event::add(std::string_view key, std::string_view value) {
  fields_.push_back(Field{std::string(key), json_string(value), std::string(value)});
  return *this;
}

Event& Event::add(std::string_view key, i64 value) {
  std::string s = std::to_string(value);
  fields_.push_back(Field{std::string(key), s, s});
  return *this;
}

Event& Event::add(std::string_view key, bool value) {
  std::string s = value ? "true" : "false";
  fields_.push_back(Field{std::string(key), s, s});
  return *this;
}

Event& Event::add(std::string_view key, double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", value);
  fields_.push_back(Field{std::string(key), buf, buf});
  return *this;
}

Event& Event::add(std::string_view key, const std::vector<int>& values) {
  std::string s = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) s += ",";
    s += std::to_string(values[i]);
  }
  s += "]";
  fields_.push_back(Field{std::string(key), s, s});
  return *this;
}

std::string Event::get(std::string_view key) const {
  for (const Field& f : fields_)
    if (f.key == key) return f.text;
  return {};
}

std::string Event::json() const {
  std::string s = "{\"t_ns\":" + std::to_string(t_ / 1000) + ",\"type\":" + json_string(type_);
  for (const Field& f : fields_) s += "," + json_string(f.key) + ":" + f.raw;
  s += "}";
  return s;
}

}  // namespace vb
