#include "sim/cli/scenario.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "sim/board/brindlemark.h"
#include "sim/cli/commands.h"
#include "sim/cli/common.h"
#include "sim/cli/yamltree.h"
#include "sim/devices/key.h"
#include "sim/devices/ledrow.h"
#include "sim/devices/segdisplay.h"

namespace vb {

namespace {

struct Where {
  const std::string& file;
  [[noreturn]] void fail(int line, const std::string& msg) const {
    throw UsageError(file + ":" + std::to_string(line) + ": " + msg);
  }
};

const std::string& scalar(const Where& w, const YNode& n, const std::string& what) {
  if (!n.is_scalar()) w.fail(n.line, what + " wants a single value");
  return n.value;
}

// Six glyphs, each optionally followed by its decimal point; in patterns
// '*' stands for any glyph (with or without its point).
void check_display_text(const Where& w, int line, const std::string& t) {
  static const std::string kGlyphs = "0123456789AbCdEF-tP ?*";
  int glyphs = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '.') {
      if (i == 0 || t[i - 1] == '.') w.fail(line, "display text \"" + t + "\": a '.' must follow a digit");
      continue;
    }
    if (kGlyphs.find(t[i]) == std::string::npos)
      w.fail(line, "display text \"" + t + "\": '" + std::string(1, t[i]) +
                       "' is not a glyph of the display (0-9 A b C d E F - t P, space, ?, or * for any)");
    ++glyphs;
  }
  if (glyphs != 6) w.fail(line, "display text \"" + t + "\" has " + std::to_string(glyphs) + " digits, not 6");
}

// "RB5=1" or {pin: RB5, value: 1}
void parse_pin_level(const Where& w, const YNode& n, Step& s) {
  std::string pin, value;
  if (n.is_scalar()) {
    size_t eq = n.value.find('=');
    if (eq == std::string::npos) w.fail(n.line, s.keyword + " wants PIN=0|1 or {pin: PIN, value: 0|1}");
    pin = n.value.substr(0, eq);
    value = n.value.substr(eq + 1);
  } else if (n.is_map()) {
    for (auto& [k, v] : n.pairs) {
      const std::string& key = scalar(w, k, s.keyword);
      if (key == "pin")
        pin = scalar(w, v, "pin");
      else if (key == "value")
        value = scalar(w, v, "value");
      else
        w.fail(k.line, s.keyword + ": unknown key '" + key + "' (pin, value)");
    }
  } else {
    w.fail(n.line, s.keyword + " wants PIN=0|1 or {pin: PIN, value: 0|1}");
  }
  if (pin.empty()) w.fail(n.line, s.keyword + ": no pin");
  if (value != "0" && value != "1") w.fail(n.line, s.keyword + ": value must be 0 or 1, not '" + value + "'");
  s.text = pin;
  s.level = value == "1";
}

void parse_fields(const Where& w, const YNode& n, Step& s) {
  if (n.is_map()) {
    for (auto& [k, v] : n.pairs) s.fields.emplace_back(scalar(w, k, s.keyword), scalar(w, v, s.keyword));
  } else if (n.is_seq() && s.kind == Step::Kind::Set) {
    for (const YNode& item : n.items) {
      const std::string& a = scalar(w, item, "set");
      size_t eq = a.find('=');
      if (eq == std::string::npos) w.fail(item.line, "set wants DEVICE.PARAM=VALUE: '" + a + "'");
      s.fields.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
  } else {
    w.fail(n.line, s.keyword + " wants a mapping");
  }
  if (s.fields.empty()) w.fail(n.line, s.keyword + " is empty");
}

struct Keyword {
  const char* word;
  Step::Kind kind;
};
constexpr Keyword kKeywords[] = {
    {"delay", Step::Kind::Delay},           {"wait-display", Step::Kind::WaitDisplay},
    {"expect-display", Step::Kind::ExpectDisplay}, {"expect-no-display", Step::Kind::ExpectNoDisplay},
    {"expect-leds", Step::Kind::ExpectLeds},
    {"press", Step::Kind::Press},           {"release", Step::Kind::Release},
    {"expect-pin", Step::Kind::ExpectPin},  {"wait-pin", Step::Kind::WaitPin},
    {"wait-uart", Step::Kind::WaitUart},    {"write-uart", Step::Kind::WriteUart},
    {"set", Step::Kind::Set},               {"wait-event", Step::Kind::WaitEvent},
    {"expect-no-event", Step::Kind::ExpectNoEvent},
};

Step parse_step(const Where& w, const YNode& n) {
  if (!n.is_map()) w.fail(n.line, "a step is a mapping such as 'delay: 100ms'");
  Step s{};
  s.line = n.line;
  const YNode* arg = nullptr;
  for (auto& [k, v] : n.pairs) {
    const std::string& key = scalar(w, k, "step");
    if (key == "name") {
      s.name = scalar(w, v, "name");
      continue;
    }
    const Keyword* kw = nullptr;
    for (const Keyword& c : kKeywords)
      if (key == c.word) kw = &c;
    if (!kw) w.fail(k.line, "unknown step '" + key + "'");
    if (arg) w.fail(k.line, "one step per list item ('" + s.keyword + "' and '" + key + "')");
    s.kind = kw->kind;
    s.keyword = key;
    s.line = k.line;
    arg = &v;
  }
  if (!arg) w.fail(n.line, "a step without an action");
  const YNode& v = *arg;
  const std::string what = s.keyword;
  try {
    switch (s.kind) {
      case Step::Kind::Delay:
        s.duration = parse_duration(what, scalar(w, v, what));
        break;
      case Step::Kind::WaitDisplay:
      case Step::Kind::ExpectDisplay:
      case Step::Kind::ExpectNoDisplay:
        s.text = scalar(w, v, what);
        check_display_text(w, v.line, s.text);
        break;
      case Step::Kind::ExpectLeds: {
        long long x = parse_int(what, scalar(w, v, what));
        if (x < 0 || x > 255) w.fail(v.line, what + ": 0 to 255 (0xFF), not " + v.value);
        s.value = static_cast<unsigned>(x);
        break;
      }
      case Step::Kind::Press:
      case Step::Kind::Release:
        s.text = scalar(w, v, what);
        break;
      case Step::Kind::ExpectPin:
      case Step::Kind::WaitPin:
        parse_pin_level(w, v, s);
        break;
      case Step::Kind::WaitUart:
      case Step::Kind::WriteUart:
        s.text = scalar(w, v, what);
        if (s.text.empty()) w.fail(v.line, what + ": empty text");
        break;
      case Step::Kind::Set:
      case Step::Kind::WaitEvent:
      case Step::Kind::ExpectNoEvent:
        parse_fields(w, v, s);
        if (s.kind != Step::Kind::Set) {
          bool typed = false;
          for (auto& f : s.fields) typed |= f.first == "type";
          if (!typed) w.fail(v.line, what + " needs the event's type");
        }
        break;
    }
  } catch (const UsageError& e) {
    std::string m = e.what();
    if (m.rfind(w.file + ":", 0) == 0) throw;
    w.fail(v.line, m);
  }
  return s;
}

// Display text as (glyph, point) cells.
std::vector<std::pair<char, bool>> cells(const std::string& t) {
  std::vector<std::pair<char, bool>> out;
  for (char ch : t) {
    if (ch == '.' && !out.empty())
      out.back().second = true;
    else
      out.emplace_back(ch, false);
  }
  return out;
}

bool display_matches(const std::string& pattern, const std::string& text) {
  auto p = cells(pattern), t = cells(text);
  if (p.size() != t.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i].first == '*') continue;
    if (p[i] != t[i]) return false;
  }
  return true;
}

std::string secs(Time t) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f s", static_cast<double>(t) / 1e12);
  return b;
}

bool event_matches(const Event& e, const std::vector<std::pair<std::string, std::string>>& fields) {
  for (auto& [k, v] : fields) {
    if (k == "type") {
      if (e.type() != v) return false;
    } else if (e.get(k) != v) {
      return false;
    }
  }
  return true;
}

std::string describe(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string s = "{";
  for (size_t i = 0; i < fields.size(); ++i) s += (i ? ", " : "") + fields[i].first + ": " + fields[i].second;
  return s + "}";
}

}  // namespace

namespace {

Scenario scenario_from(const std::string& path, const YNode& root) {
  Scenario sc;
  sc.file = path;
  sc.dir = std::filesystem::path(path).parent_path().string();
  Where w{sc.file};
  if (!root.is_map()) w.fail(root.line, "a scenario is a mapping (name, image, for, steps, ...)");
  bool have_steps = false;
  for (auto& [k, v] : root.pairs) {
    const std::string& key = scalar(w, k, "key");
    try {
      if (key == "name") {
        sc.name = scalar(w, v, key);
      } else if (key == "image") {
        sc.image = scalar(w, v, key);
        sc.image_line = v.line;
      } else if (key == "for") {
        sc.limit = parse_duration("for", scalar(w, v, key));
      } else if (key == "seed") {
        sc.seed = parse_seed(scalar(w, v, key));
      } else if (key == "strict") {
        sc.strict = parse_bool("strict", scalar(w, v, key));
      } else if (key == "set") {
        Step s{};
        s.kind = Step::Kind::Set;
        s.keyword = "set";
        parse_fields(w, v, s);
        sc.set = s.fields;
        // Each entry's own line: a key of a mapping, an item of a list.
        sc.set_lines.clear();
        if (v.is_map())
          for (auto& kv : v.pairs) sc.set_lines.push_back(kv.first.line);
        else
          for (const YNode& item : v.items) sc.set_lines.push_back(item.line);
      } else if (key == "steps") {
        if (!v.is_seq()) w.fail(v.line, "steps is a list");
        for (const YNode& item : v.items) sc.steps.push_back(parse_step(w, item));
        have_steps = true;
      } else {
        w.fail(k.line, "unknown key '" + key + "' (name, image, for, set, seed, strict, steps)");
      }
    } catch (const UsageError& e) {
      std::string m = e.what();
      if (m.rfind(sc.file + ":", 0) == 0) throw;
      w.fail(v.line, m);
    }
  }
  if (sc.image.empty()) w.fail(root.line, "no image");
  if (!have_steps) w.fail(root.line, "no steps");
  if (sc.limit == 0) w.fail(root.line, "for: the time limit must be above 0");
  return sc;
}

}  // namespace

Scenario load_scenario(const std::string& path) { return scenario_from(path, load_yaml(path)); }

Scenario parse_scenario(const std::string& path, std::string_view text) {
  return scenario_from(path, parse_yaml(path, text));
}

namespace {

class Runner {
 public:
  Runner(const Scenario& sc, const ScenarioOptions& opt)
      : sc_(sc), board_(Board::Options{opt.seed_given ? opt.seed : sc.seed, sc.strict}) {
    if (!opt.events.empty()) log_ = std::make_unique<EventLog>(opt.events);
  }

  int run() {
    validate();
    board_.events().listen([this](const Event& e) { on_event(e); });
    board_.start();
    for (size_t i = 0; i < sc_.steps.size(); ++i) {
      int rc = step(i, sc_.steps[i]);
      if (rc) return rc;
    }
    finish_log();
    std::fprintf(stderr, "%s: pass: %s (%zu steps, board time %s)\n", sc_.file.c_str(),
                 sc_.name.empty() ? "scenario" : sc_.name.c_str(), sc_.steps.size(), secs(now()).c_str());
    return 0;
  }

 private:
  [[noreturn]] void bad(int line, const std::string& m) { Where{sc_.file}.fail(line, m); }

  // What only the board knows: devices, parameters, pins, keys, the terminal.
  void validate() {
    std::string image;
    try {
      image = resolve_image(sc_.image, sc_.dir);
    } catch (const UsageError& e) {
      bad(sc_.image_line, e.what());
    }
    auto check_param = [&](int line, const std::string& dp) {
      size_t dot = dp.find('.');
      if (dot == std::string::npos || dot == 0 || dot + 1 == dp.size())
        bad(line, "set wants DEVICE.PARAM: '" + dp + "'");
      std::string dev = dp.substr(0, dot), param = dp.substr(dot + 1);
      Device* d = nullptr;
      try {
        d = &board_.device(dev);
      } catch (const UsageError& e) {
        bad(line, e.what());
      }
      for (const DeviceParam& p : d->params())
        if (p.name == param) return;
      bad(line, "device " + dev + " has no parameter " + param);
    };
    for (size_t i = 0; i < sc_.set.size(); ++i) {
      check_param(sc_.set_lines[i], sc_.set[i].first);
      try {
        board_.set(sc_.set[i].first.substr(0, sc_.set[i].first.find('.')),
                   sc_.set[i].first.substr(sc_.set[i].first.find('.') + 1), sc_.set[i].second);
      } catch (const UsageError& e) {
        bad(sc_.set_lines[i], e.what());
      }
    }
    for (const Step& s : sc_.steps) {
      switch (s.kind) {
        case Step::Kind::Press:
        case Step::Kind::Release:
          if (!board_.key(s.text)) bad(s.line, s.keyword + ": no key on " + s.text + " (RB2, RB3, RB6, RB7 or key1-key4)");
          break;
        case Step::Kind::ExpectPin:
        case Step::Kind::WaitPin:
          if (!board_.has_net(s.text)) bad(s.line, s.keyword + ": no pin " + s.text + " on the board");
          if (s.kind == Step::Kind::WaitPin) watch_pin(s.text);
          break;
        case Step::Kind::WaitUart:
        case Step::Kind::WriteUart:
          if (!board_.serial()) bad(s.line, s.keyword + ": no serial terminal is wired on this board");
          break;
        case Step::Kind::Set:
          for (auto& f : s.fields) check_param(s.line, f.first);
          break;
        case Step::Kind::ExpectNoEvent:
        case Step::Kind::ExpectNoDisplay:
          never_.push_back({&s, kNever, ""});
          if (s.kind == Step::Kind::ExpectNoEvent) break;
          [[fallthrough]];
        case Step::Kind::WaitDisplay:
        case Step::Kind::ExpectDisplay:
          if (!board_.find<SevenSegDisplay>()) bad(s.line, "no display on this board");
          break;
        default:
          break;
      }
    }
    try {
      board_.load_image(image);
    } catch (const UsageError& e) {
      bad(sc_.image_line, e.what());
    }
  }

  void watch_pin(const std::string& pin) {
    for (auto& p : watched_)
      if (p == pin) return;
    watched_.push_back(pin);
    board_.net(pin).watch([this](bool) { check(); });
  }

  void on_event(const Event& e) {
    if (log_) log_->write(e);
    if (e.type() == "uart-tx") {
      std::string b = e.get("byte");
      if (!b.empty()) uart_ += static_cast<char>(std::stoi(b));
    }
    for (auto& n : never_)
      if (n.first == kNever && (n.step->kind == Step::Kind::ExpectNoEvent
                                    ? event_matches(e, n.step->fields)
                                    : e.type() == "display" && display_matches(n.step->text, e.get("text")))) {
        n.first = e.t();
        n.json = e.json();
      }
    if (waiting_ && event_pred_ && event_pred_(e)) satisfied();
    else check();
  }

  void satisfied() {
    met_ = true;
    waiting_ = false;
    board_.stop();
  }
  void check() {
    if (waiting_ && pred_ && pred_()) satisfied();
  }

  Time now() { return board_.sched().now(); }
  std::string display_text() {
    auto* d = board_.find<SevenSegDisplay>();
    return d ? d->text() : "";
  }
  unsigned leds() {
    auto* l = board_.find<LedRow>();
    return l ? l->value() : 0;
  }
  std::string where(size_t i, const Step& s) {
    return sc_.file + ":" + std::to_string(s.line) + ": step " + std::to_string(i + 1) + " (" + s.keyword +
           (s.name.empty() ? "" : ", " + s.name) + ")";
  }
  void finish_log() {
    board_.events().flush(now());
    if (log_) log_->close();
  }
  int fail(size_t i, const Step& s, const std::string& m) {
    finish_log();
    std::fprintf(stderr, "%s: %s [t = %s]\n", where(i, s).c_str(), m.c_str(), secs(now()).c_str());
    return 1;
  }
  int timeout(size_t i, const Step& s, const std::string& state) {
    finish_log();
    std::fprintf(stderr, "%s: time limit of %s reached %s\n", where(i, s).c_str(),
                 secs(sc_.limit).c_str(), state.c_str());
    return 42;
  }

  // Runs until the predicate holds (checked now, after every event and after
  // every change of a watched pin) or the time limit; true when it held.
  bool wait(std::function<bool()> pred, std::function<bool(const Event&)> event_pred = {}) {
    if (pred && pred()) return true;
    pred_ = std::move(pred);
    event_pred_ = std::move(event_pred);
    met_ = false;
    waiting_ = true;
    while (!met_ && now() < sc_.limit) board_.run_until(sc_.limit);
    waiting_ = false;
    pred_ = nullptr;
    event_pred_ = nullptr;
    return met_;
  }

  int step(size_t i, const Step& s) {
    switch (s.kind) {
      case Step::Kind::Delay: {
        Time end = now() + s.duration;
        if (end > sc_.limit) {
          board_.run_until(sc_.limit);
          return timeout(i, s, "the delay ends at " + secs(end));
        }
        board_.run_until(end);
        return 0;
      }
      case Step::Kind::WaitDisplay:
        if (!wait([&] { return display_matches(s.text, display_text()); }))
          return timeout(i, s, "waiting for the display to show \"" + s.text + "\"; it shows \"" + display_text() + "\"");
        return 0;
      case Step::Kind::ExpectDisplay:
        if (!display_matches(s.text, display_text()))
          return fail(i, s, "expected the display to show \"" + s.text + "\", it shows \"" + display_text() + "\"");
        return 0;
      case Step::Kind::ExpectNoDisplay:
        for (auto& n : never_)
          if (n.step == &s && n.first != kNever)
            return fail(i, s, "the display showed \"" + s.text + "\" at " + secs(n.first) + ": " + n.json);
        return 0;
      case Step::Kind::ExpectLeds:
        if (leds() != s.value) {
          char m[96];
          std::snprintf(m, sizeof m, "expected the LEDs to show 0x%02X, they show 0x%02X", s.value, leds());
          return fail(i, s, m);
        }
        return 0;
      case Step::Kind::Press:
        board_.key(s.text)->press();
        return 0;
      case Step::Kind::Release:
        board_.key(s.text)->release();
        return 0;
      case Step::Kind::ExpectPin: {
        bool l = board_.net(s.text).level();
        if (l != s.level)
          return fail(i, s, "expected " + s.text + " = " + (s.level ? "1" : "0") + ", it is " + (l ? "1" : "0"));
        return 0;
      }
      case Step::Kind::WaitPin: {
        Net& n = board_.net(s.text);
        if (!wait([&] { return n.level() == s.level; }))
          return timeout(i, s, "waiting for " + s.text + " = " + (s.level ? "1" : "0"));
        return 0;
      }
      case Step::Kind::WaitUart: {
        size_t found = std::string::npos;
        auto pred = [&] {
          found = uart_.find(s.text, uart_pos_);
          return found != std::string::npos;
        };
        if (!wait(pred)) {
          std::string tail = uart_.substr(uart_pos_);
          if (tail.size() > 80) tail = "..." + tail.substr(tail.size() - 80);
          return timeout(i, s, "waiting for \"" + s.text + "\" on the serial line; received since the last match: \"" +
                                   json_escape(tail) + "\"");
        }
        uart_pos_ = found + s.text.size();
        return 0;
      }
      case Step::Kind::WriteUart:
        board_.serial()->send(s.text);
        return 0;
      case Step::Kind::Set:
        for (auto& [dp, v] : s.fields) {
          size_t dot = dp.find('.');
          try {
            board_.set(dp.substr(0, dot), dp.substr(dot + 1), v);
          } catch (const UsageError& e) {
            bad(s.line, e.what());
          }
        }
        return 0;
      case Step::Kind::WaitEvent:
        if (!wait({}, [&](const Event& e) { return event_matches(e, s.fields); }))
          return timeout(i, s, "waiting for an event " + describe(s.fields));
        return 0;
      case Step::Kind::ExpectNoEvent:
        for (auto& n : never_)
          if (n.step == &s && n.first != kNever)
            return fail(i, s, "an event " + describe(s.fields) + " happened at " + secs(n.first) + ": " + n.json);
        return 0;
    }
    return 0;
  }

  struct Never {
    const Step* step;
    Time first;
    std::string json;
  };

  const Scenario& sc_;
  Board board_;
  std::unique_ptr<EventLog> log_;
  std::vector<std::string> watched_;
  std::vector<Never> never_;
  std::string uart_;
  size_t uart_pos_ = 0;
  bool waiting_ = false;
  bool met_ = false;
  std::function<bool()> pred_;
  std::function<bool(const Event&)> event_pred_;
};

}  // namespace

int run_scenario(const Scenario& sc, const ScenarioOptions& opt) {
  Runner r(sc, opt);
  return r.run();
}

int cmd_test(const Args& args) {
  std::string file;
  ScenarioOptions opt;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError("test: " + a + " needs a value");
      return args[++i];
    };
    if (a == "--events") {
      opt.events = value();
      if (opt.events.empty()) throw UsageError("--events: empty file name (\"-\" is standard output)");
    } else if (a == "--seed") {
      opt.seed = parse_seed(value());
      opt.seed_given = true;
    } else if (!a.empty() && a[0] == '-') {
      throw UsageError("test: unknown option " + a);
    } else if (file.empty()) {
      file = a;
    } else {
      throw UsageError("test: one scenario file at a time");
    }
  }
  if (file.empty()) throw UsageError("test: no scenario file given");
  Scenario sc = load_scenario(file);
  return run_scenario(sc, opt);
}

}  // namespace vb
