#include "sim/core/events.h"

#include <cstdio>

namespace vb {

std::string json_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u >= 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

Event& Event::add(std::string_view key, std::string_view value) {
  fields_.push_back(Field{std::string(key), "\"" + json_escape(value) + "\"", std::string(value)});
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
  std::string s = "{\"t_ns\":" + std::to_string(t_ / 1000) + ",\"type\":\"" + json_escape(type_) + "\"";
  for (const Field& f : fields_) s += ",\"" + json_escape(f.key) + "\":" + f.raw;
  s += "}";
  return s;
}

}  // namespace vb
