#include "sim/core/events.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "sim/core/event_types.h"

namespace vb {

namespace {
const RegisterEvent kCapped{{"events-capped", "the event bus", "too many events of one type in a window: the rest are dropped",
                             {{"of", FieldKind::String, "the type"}, {"limit", FieldKind::Int, "events per window"},
                              {"window_ns", FieldKind::Int, "the window"}}}};
const RegisterEvent kDropped{{"events-dropped", "the event bus", "how many of a type were dropped",
                              {{"of", FieldKind::String, "the type"}, {"count", FieldKind::Int, "dropped"},
                               {"from_ns", FieldKind::Int, "the first one dropped"}}}};
}  // namespace

namespace {
// A JSON string literal for any bytes: UTF-8 text stays as it is (escaped
// only where JSON requires it); a byte that is not part of valid UTF-8
// becomes U+FFFD rather than breaking the line.
std::string json_string(std::string_view s) {
  // Printable ASCII other than the quote and the backslash needs no
  // escaping (every type, key and most values): quoted as it is.
  bool plain = true;
  for (char c : s)
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  if (plain) {
    std::string q;
    q.reserve(s.size() + 2);
    q += '"';
    q += s;
    q += '"';
    return q;
  }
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
