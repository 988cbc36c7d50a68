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
//
// The rate of each event type is capped at kCap events per kWindow of board
// time, so that a runaway guest cannot flood the listeners: the first event
// over the cap in a window brings a notice
//   {"type":"events-capped","of":TYPE,"limit":N,"window_ns":N}
// and the rest of that type in the window are dropped, then counted by
//   {"type":"events-dropped","of":TYPE,"count":N,"from_ns":N}
// with the next event of that type in a later window, or by flush().
class EventBus {
 public:
  static constexpr size_t kCap = 5000;
  static constexpr Time kWindow = ms(10);

  using Listener = std::function<void(const Event&)>;
  void listen(Listener l) { listeners_.push_back(std::move(l)); }
  void emit(const Event& e);
  // Reports drops not yet counted (at the end of a run).
  void flush(Time now);

 private:
  struct Rate {
    std::string type;
    u64 window = 0;
    size_t count = 0;
    u64 dropped = 0;
    Time first_drop = 0;
  };
  void deliver(const Event& e) {
    for (auto& l : listeners_) l(e);
  }
  void report_drops(size_t i, Time now);

  std::vector<Listener> listeners_;
  std::vector<Rate> rates_;  // one per type seen; there are few
};

}  // namespace vb
