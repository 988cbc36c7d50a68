// The scenario steps: the table at the end, each row's functions above it.
#include "sim/cli/steps.h"

#include <cstdio>

#include "sim/cli/steps_usb.h"
#include "sim/cli/yamltree.h"

namespace vb {

void fail_at(const std::string& file, int line, const std::string& message) {
  throw UsageError(file + ":" + std::to_string(line) + ": " + message);
}

const std::string& scalar_of(const std::string& file, const YNode& n, const std::string& what) {
  if (!n.is_scalar()) fail_at(file, n.line, what + " wants a single value");
  return n.value;
}

std::string secs(Time t) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f s", static_cast<double>(t) / 1e12);
  return b;
}

namespace {

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i];
  return s;
}

// ------------------------------------------------------------------ delay

void parse_duration_arg(const std::string& file, const YNode& v, Step& s) {
  s.duration = parse_duration(s.keyword, scalar_of(file, v, s.keyword));
}

int run_delay(StepContext& c, const Step& s) {
  Time end = c.now() + s.duration;
  if (!c.run_to(end)) return c.timeout("the delay ends at " + secs(end));
  return kPass;
}

// ---------------------------------------------------------------- display
// What the display shows comes from its "display" events; before the first
// one it is dark.

constexpr const char* kDark = "      ";

// Six glyphs, each optionally followed by its decimal point; in patterns
// '*' stands for any glyph (with or without its point).
void parse_display_text(const std::string& file, const YNode& v, Step& s) {
  static const std::string kGlyphs = "0123456789AbCdEF-tP ?*";
  const std::string& t = scalar_of(file, v, s.keyword);
  int glyphs = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '.') {
      if (i == 0 || t[i - 1] == '.') fail_at(file, v.line, "display text \"" + t + "\": a '.' must follow a digit");
      continue;
    }
    if (kGlyphs.find(t[i]) == std::string::npos)
      fail_at(file, v.line,
              "display text \"" + t + "\": '" + std::string(1, t[i]) +
                  "' is not a glyph of the display (0-9 A b C d E F - t P, space, ?, or * for any)");
    ++glyphs;
  }
  if (glyphs != 6) fail_at(file, v.line, "display text \"" + t + "\" has " + std::to_string(glyphs) + " digits, not 6");
  s.text = t;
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

std::string display_text(StepContext& c) {
  const Event* e = c.last("display");
  return e ? e->get("text") : kDark;
}

void check_display(StepContext& c, const Step& s) {
  if (!c.device("display")) c.bad(s.line, s.keyword + ": no display on this board");
}

int run_wait_display(StepContext& c, const Step& s) {
  if (!c.wait([&] { return display_matches(s.text, display_text(c)); }))
    return c.timeout("waiting for the display to show \"" + s.text + "\"; it shows \"" + display_text(c) + "\"");
  return kPass;
}

int run_expect_display(StepContext& c, const Step& s) {
  if (!display_matches(s.text, display_text(c)))
    return c.fail("expected the display to show \"" + s.text + "\", it shows \"" + display_text(c) + "\"");
  return kPass;
}

// expect-no-display and expect-no-event look back over the whole run: each
// such step watches from the start and keeps the first event that matched.
struct FirstMatch {
  Time t = kNever;
  std::string json;
};

std::string step_key(const Step& s) { return "never:" + std::to_string(reinterpret_cast<uintptr_t>(&s)); }

void watch_never(StepContext& c, const Step& s, std::function<bool(const Event&)> pred) {
  std::any& slot = c.state(step_key(s));
  slot = std::make_shared<FirstMatch>();
  auto first = std::any_cast<std::shared_ptr<FirstMatch>>(slot);
  c.listen([first, pred](const Event& e) {
    if (first->t == kNever && pred(e)) {
      first->t = e.t();
      first->json = e.json();
    }
  });
}

const FirstMatch& first_match(StepContext& c, const Step& s) {
  return *std::any_cast<std::shared_ptr<FirstMatch>>(c.state(step_key(s)));
}

void check_no_display(StepContext& c, const Step& s) {
  check_display(c, s);
  std::string pattern = s.text;
  watch_never(c, s, [pattern](const Event& e) {
    return e.type() == "display" && display_matches(pattern, e.get("text"));
  });
}

int run_expect_no_display(StepContext& c, const Step& s) {
  const FirstMatch& m = first_match(c, s);
  if (m.t != kNever) return c.fail("the display showed \"" + s.text + "\" at " + secs(m.t) + ": " + m.json);
  return kPass;
}

// ------------------------------------------------------------------- LEDs

void parse_leds(const std::string& file, const YNode& v, Step& s) {
  long long x = parse_int(s.keyword, scalar_of(file, v, s.keyword));
  if (x < 0 || x > 255) fail_at(file, v.line, s.keyword + ": 0 to 255 (0xFF), not " + v.value);
  s.value = x;
}

void check_leds(StepContext& c, const Step& s) {
  if (!c.device("leds")) c.bad(s.line, s.keyword + ": no LED row on this board");
}

int run_expect_leds(StepContext& c, const Step& s) {
  const Event* e = c.last("leds");
  long long have = e ? std::stoll(e->get("value")) : 0;
  if (have != s.value) {
    char m[96];
    std::snprintf(m, sizeof m, "expected the LEDs to show 0x%02llX, they show 0x%02llX", s.value, have);
    return c.fail(m);
  }
  return kPass;
}

// ------------------------------------------------------------------- keys
// A key is a device with a `pressed` parameter, named or found by its pin.

void parse_text(const std::string& file, const YNode& v, Step& s) { s.text = scalar_of(file, v, s.keyword); }

void check_key(StepContext& c, const Step& s) {
  if (!c.device_on(s.text, "pressed"))
    c.bad(s.line, s.keyword + ": no key on " + s.text + " (the keys: " + join(c.devices_with("pressed")) +
                      ", by name or by pin)");
}

int run_press(StepContext& c, const Step& s) {
  c.device_on(s.text, "pressed")->set_param("pressed", "1");
  return kPass;
}

int run_release(StepContext& c, const Step& s) {
  c.device_on(s.text, "pressed")->set_param("pressed", "0");
  return kPass;
}

// ------------------------------------------------------------------- pins

// "RB5=1" or {pin: RB5, value: 1}
void parse_pin_level(const std::string& file, const YNode& n, Step& s) {
  std::string pin, value;
  const std::string form = s.keyword + " wants PIN=0|1 or {pin: PIN, value: 0|1}";
  if (n.is_scalar()) {
    size_t eq = n.value.find('=');
    if (eq == std::string::npos) fail_at(file, n.line, form);
    pin = n.value.substr(0, eq);
    value = n.value.substr(eq + 1);
  } else if (n.is_map()) {
    for (auto& [k, v] : n.pairs) {
      const std::string& key = scalar_of(file, k, s.keyword);
      if (key == "pin")
        pin = scalar_of(file, v, "pin");
      else if (key == "value")
        value = scalar_of(file, v, "value");
      else
        fail_at(file, k.line, s.keyword + ": unknown key '" + key + "' (pin, value)");
    }
  } else {
    fail_at(file, n.line, form);
  }
  if (pin.empty()) fail_at(file, n.line, s.keyword + ": no pin");
  if (value != "0" && value != "1") fail_at(file, n.line, s.keyword + ": value must be 0 or 1, not '" + value + "'");
  s.text = pin;
  s.level = value == "1";
}

void check_pin(StepContext& c, const Step& s) {
  if (!c.has_pin(s.text)) c.bad(s.line, s.keyword + ": no pin " + s.text + " on the board");
}

void check_wait_pin(StepContext& c, const Step& s) {
  check_pin(c, s);
  c.watch_pin(s.text);
}

std::string level_of(const Step& s) { return s.text + " = " + (s.level ? "1" : "0"); }

int run_expect_pin(StepContext& c, const Step& s) {
  bool l = c.pin(s.text).level();
  if (l != s.level) return c.fail("expected " + level_of(s) + ", it is " + (l ? "1" : "0"));
  return kPass;
}

int run_wait_pin(StepContext& c, const Step& s) {
  Net& n = c.pin(s.text);
  if (!c.wait([&] { return n.level() == s.level; })) return c.timeout("waiting for " + level_of(s));
  return kPass;
}

// ------------------------------------------------------------ serial line
// What the terminal received, from its uart-tx events since the start;
// each wait-uart searches from the end of the previous one's match.

struct Received {
  std::string text;
  size_t pos = 0;
};

std::shared_ptr<Received> received(StepContext& c) {
  std::any& slot = c.state("uart-rx");
  if (!slot.has_value()) {
    auto r = std::make_shared<Received>();
    slot = r;
    c.listen([r](const Event& e) {
      if (e.type() != "uart-tx") return;
      std::string b = e.get("byte");
      if (!b.empty()) r->text += static_cast<char>(std::stoi(b));
    });
  }
  return std::any_cast<std::shared_ptr<Received>>(slot);
}

void parse_uart_text(const std::string& file, const YNode& v, Step& s) {
  s.text = scalar_of(file, v, s.keyword);
  if (s.text.empty()) fail_at(file, v.line, s.keyword + ": empty text");
}

void check_serial(StepContext& c, const Step& s) {
  if (!c.serial()) c.bad(s.line, s.keyword + ": no serial terminal is wired on this board");
}

void check_wait_uart(StepContext& c, const Step& s) {
  check_serial(c, s);
  received(c);
}

int run_wait_uart(StepContext& c, const Step& s) {
  auto r = received(c);
  size_t found = std::string::npos;
  auto pred = [&] {
    found = r->text.find(s.text, r->pos);
    return found != std::string::npos;
  };
  if (!c.wait(pred)) {
    std::string tail = r->text.substr(r->pos);
    if (tail.size() > 80) tail = "..." + tail.substr(tail.size() - 80);
    return c.timeout("waiting for \"" + s.text + "\" on the serial line; received since the last match: \"" +
                     json_escape(tail) + "\"");
  }
  r->pos = found + s.text.size();
  return kPass;
}

int run_write_uart(StepContext& c, const Step& s) {
  c.serial()->send(s.text);
  return kPass;
}

// -------------------------------------------------------------------- set

// {DEVICE.PARAM: VALUE, ...} or a list of "DEVICE.PARAM=VALUE".
void parse_params(const std::string& file, const YNode& n, Step& s) {
  if (n.is_map()) {
    for (auto& [k, v] : n.pairs) s.params.emplace_back(scalar_of(file, k, s.keyword), scalar_of(file, v, s.keyword));
  } else if (n.is_seq()) {
    for (const YNode& item : n.items) {
      const std::string& a = scalar_of(file, item, s.keyword);
      size_t eq = a.find('=');
      if (eq == std::string::npos) fail_at(file, item.line, s.keyword + " wants DEVICE.PARAM=VALUE: '" + a + "'");
      s.params.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
  } else {
    fail_at(file, n.line, s.keyword + " wants a mapping of DEVICE.PARAM: VALUE");
  }
  if (s.params.empty()) fail_at(file, n.line, s.keyword + " is empty");
}

void check_set(StepContext& c, const Step& s) {
  for (auto& p : s.params) c.check_param(s.arg_line, p.first);
}

int run_set(StepContext& c, const Step& s) {
  for (auto& [dp, v] : s.params) c.set_param(s.arg_line, dp, v);
  return kPass;
}

// ----------------------------------------------------------------- events

void parse_event(const std::string& file, const YNode& v, Step& s) {
  s.events.push_back(EventPattern::parse(file, v, s.keyword));
}

void check_none(StepContext&, const Step&) {}

int run_wait_event(StepContext& c, const Step& s) {
  const EventPattern& p = s.events.front();
  if (!c.wait_event([&](const Event& e) { return p.matches(e); }))
    return c.timeout("waiting for an event " + p.describe());
  return kPass;
}

void check_no_event(StepContext& c, const Step& s) {
  EventPattern p = s.events.front();
  watch_never(c, s, [p](const Event& e) { return p.matches(e); });
}

int run_expect_no_event(StepContext& c, const Step& s) {
  const FirstMatch& m = first_match(c, s);
  if (m.t != kNever)
    return c.fail("an event " + s.events.front().describe() + " happened at " + secs(m.t) + ": " + m.json);
  return kPass;
}

}  // namespace

// One row per step: keyword, usage, parse, check, run.
const std::vector<StepType>& step_types() {
  static const std::vector<StepType> kSteps = {
      {"delay", "delay: DURATION", parse_duration_arg, check_none, run_delay},
      {"wait-display", "wait-display: TEXT", parse_display_text, check_display, run_wait_display},
      {"expect-display", "expect-display: TEXT", parse_display_text, check_display, run_expect_display},
      {"expect-no-display", "expect-no-display: TEXT", parse_display_text, check_no_display, run_expect_no_display},
      {"expect-leds", "expect-leds: VALUE", parse_leds, check_leds, run_expect_leds},
      {"press", "press: KEY", parse_text, check_key, run_press},
      {"release", "release: KEY", parse_text, check_key, run_release},
      {"expect-pin", "expect-pin: PIN=0|1", parse_pin_level, check_pin, run_expect_pin},
      {"wait-pin", "wait-pin: PIN=0|1", parse_pin_level, check_wait_pin, run_wait_pin},
      {"wait-uart", "wait-uart: TEXT", parse_uart_text, check_wait_uart, run_wait_uart},
      {"write-uart", "write-uart: TEXT", parse_uart_text, check_serial, run_write_uart},
      {"set", "set: {DEVICE.PARAM: VALUE}", parse_params, check_set, run_set},
      {"wait-event", "wait-event: {type: TYPE, FIELD: VALUE}", parse_event, check_none, run_wait_event},
      {"expect-no-event", "expect-no-event: {type: TYPE, FIELD: VALUE}", parse_event, check_no_event,
       run_expect_no_event},
      {"wait-usb", "wait-usb: STATE", parse_usb_state, check_usb, run_wait_usb},
      {"wait-cdc", "wait-cdc: TEXT", parse_cdc_text, check_usb, run_wait_cdc},
      {"unplug", "unplug: [HOST]", parse_usb_host, check_usb, run_unplug},
      {"plug", "plug: [HOST]", parse_usb_host, check_usb, run_plug},
      {"suspend", "suspend: [HOST]", parse_usb_host, check_usb, run_suspend},
      {"resume", "resume: [HOST]", parse_usb_host, check_usb, run_resume},
  };
  return kSteps;
}

const StepType* find_step_type(const std::string& keyword) {
  for (const StepType& t : step_types())
    if (keyword == t.keyword) return &t;
  return nullptr;
}

}  // namespace vb
