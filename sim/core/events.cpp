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

void EventBus::emit(const Event& e) {
  // By index: a listener may emit, and a new type grows the table.
  size_t i = 0;
  while (i < rates_.size() && rates_[i].type != e.type()) ++i;
  if (i == rates_.size()) rates_.push_back(Rate{e.type()});
  u64 w = e.t() / kWindow;
  if (w != rates_[i].window) {
    report_drops(i, e.t());
    rates_[i].window = w;
    rates_[i].count = 0;
  }
  if (++rates_[i].count <= kCap) {
    deliver(e);
    return;
  }
  if (rates_[i].dropped++ == 0) {
    rates_[i].first_drop = e.t();
    deliver(Event(e.t(), "events-capped")
                .add("of", e.type())
                .add("limit", static_cast<u64>(kCap))
                .add("window_ns", static_cast<u64>(kWindow / 1000)));
  }
}

void EventBus::report_drops(size_t i, Time now) {
  Rate& r = rates_[i];
  if (!r.dropped) return;
  Event n(now, "events-dropped");
  n.add("of", r.type).add("count", r.dropped).add("from_ns", static_cast<u64>(r.first_drop / 1000));
  r.dropped = 0;
  deliver(n);
}

void EventBus::flush(Time now) {
  for (size_t i = 0; i < rates_.size(); ++i) report_drops(i, now);
}

}  // namespace vb
