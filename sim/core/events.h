// Observable events: what a person or an analyser would see, one object per
// change. Serialised as JSON Lines: {"t_ns":N,"type":"...",...fields}.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/types.h"

namespace vb {

class Event {
 public:
  Event(Time t, std::string type) : t_(t), type_(std::move(type)) {}

  Event& add(std::string_view key, std::string_view value);
  Event& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
  Event& add(std::string_view key, i64 value);
  Event& add(std::string_view key, u64 value) { return add(key, static_cast<i64>(value)); }
  Event& add(std::string_view key, int value) { return add(key, static_cast<i64>(value)); }
  Event& add(std::string_view key, unsigned value) { return add(key, static_cast<i64>(value)); }
  Event& add(std::string_view key, bool value);
  Event& add(std::string_view key, double value);
  Event& add(std::string_view key, const std::vector<int>& values);

  Time t() const { return t_; }
  const std::string& type() const { return type_; }
  // Raw lookup of a field as written ("text" -> "tP-25.5" without quotes for
  // strings, the number's text for numbers). Empty when absent.
  std::string get(std::string_view key) const;
  std::string json() const;

 private:
  struct Field {
    std::string key;
    std::string raw;   // JSON text of the value
    std::string text;  // plain text (unquoted) for get()
  };
  Time t_;
  std::string type_;
  std::vector<Field> fields_;
};

std::string json_escape(std::string_view s);

// Fan-out of events to listeners (the JSONL writer, the scenario runner, the
// live view). Listeners run synchronously, in registration order.
class EventBus {
 public:
  using Listener = std::function<void(const Event&)>;
  void listen(Listener l) { listeners_.push_back(std::move(l)); }
  void emit(const Event& e) {
    for (auto& l : listeners_) l(e);
  }

 private:
  std::vector<Listener> listeners_;
};

}  // namespace vb
