#include "sim/cli/scenario.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "sim/board/brindlemark.h"
#include "sim/cli/boardinfo.h"
#include "sim/cli/common.h"
#include "sim/cli/progress.h"
#include "sim/cli/yamltree.h"

namespace vb {

namespace {

std::string step_list() {
  std::string s;
  for (const StepType& t : step_types()) s += std::string(s.empty() ? "" : ", ") + t.keyword;
  return s;
}

Step parse_step(const std::string& file, const YNode& n) {
  if (!n.is_map()) fail_at(file, n.line, "a step is a mapping such as 'delay: 100ms'");
  Step s{};
  s.line = n.line;
  const YNode* arg = nullptr;
  for (auto& [k, v] : n.pairs) {
    const std::string& key = scalar_of(file, k, "step");
    if (key == "name") {
      s.name = scalar_of(file, v, "name");
      continue;
    }
    const StepType* type = find_step_type(key);
    if (!type) {
      std::vector<std::string> words;
      for (const StepType& t : step_types()) words.push_back(t.keyword);
      std::string near = closest_name(key, words);
      fail_at(file, k.line,
              "unknown step '" + key + "'" + (near.empty() ? "" : " (did you mean " + near + "?)") + "; the steps are " +
                  step_list());
    }
    if (arg) fail_at(file, k.line, "one step per list item ('" + s.keyword + "' and '" + key + "')");
    s.type = type;
    s.keyword = key;
    s.line = k.line;
    arg = &v;
  }
  if (!arg) fail_at(file, n.line, "a step without an action");
  s.arg_line = arg->line;
  try {
    s.type->parse(file, *arg, s);
  } catch (const UsageError& e) {
    std::string m = e.what();
    if (m.rfind(file + ":", 0) == 0) throw;
    fail_at(file, arg->line, m);
  }
  return s;
}

}  // namespace

namespace {

Scenario scenario_from(const std::string& path, const YNode& root) {
  Scenario sc;
  sc.file = path;
  sc.dir = std::filesystem::path(path).parent_path().string();
  if (!root.is_map()) fail_at(path, root.line, "a scenario is a mapping (name, image, for, steps, ...)");
  bool have_steps = false;
  for (auto& [k, v] : root.pairs) {
    const std::string& key = scalar_of(path, k, "key");
    try {
      if (key == "name") {
        sc.name = scalar_of(path, v, key);
      } else if (key == "image") {
        sc.image = scalar_of(path, v, key);
        sc.image_line = v.line;
      } else if (key == "for") {
        sc.limit = parse_duration("for", scalar_of(path, v, key));
      } else if (key == "seed") {
        sc.seed = parse_seed(scalar_of(path, v, key));
      } else if (key == "strict") {
        sc.strict = parse_bool("strict", scalar_of(path, v, key));
      } else if (key == "set") {
        Step s{};
        s.keyword = "set";
        find_step_type("set")->parse(path, v, s);
        sc.set = s.params;
        // Each entry's own line: a key of a mapping, an item of a list.
        sc.set_lines.clear();
        if (v.is_map())
          for (auto& kv : v.pairs) sc.set_lines.push_back(kv.first.line);
        else
          for (const YNode& item : v.items) sc.set_lines.push_back(item.line);
      } else if (key == "steps") {
        if (!v.is_seq()) fail_at(path, v.line, "steps is a list");
        for (const YNode& item : v.items) sc.steps.push_back(parse_step(path, item));
        have_steps = true;
      } else {
        fail_at(path, k.line, "unknown key '" + key + "' (name, image, for, set, seed, strict, steps)");
      }
    } catch (const UsageError& e) {
      std::string m = e.what();
      if (m.rfind(path + ":", 0) == 0) throw;
      fail_at(path, v.line, m);
    }
  }
  if (sc.image.empty()) fail_at(path, root.line, "no image");
  if (!have_steps) fail_at(path, root.line, "no steps");
  if (sc.limit == 0) fail_at(path, root.line, "for: the time limit must be above 0");
  return sc;
}

}  // namespace

Scenario load_scenario(const std::string& path) { return scenario_from(path, load_yaml(path)); }

Scenario parse_scenario(const std::string& path, std::string_view text) {
  return scenario_from(path, parse_yaml(path, text));
}

namespace {

class Runner final : public StepContext {
 public:
  Runner(const Scenario& sc, const ScenarioOptions& opt)
      : sc_(sc),
        board_(Board::Options{opt.seed_given ? opt.seed : sc.seed, sc.strict}),
        progress_(opt.progress, sc.limit, sc.file + ": ") {
    if (opt.events_given) log_ = std::make_unique<EventLog>(opt.events);
  }

  int run() {
    prepare();
    board_.events().listen([this](const Event& e) { on_event(e); });
    board_.start();
    for (size_t i = 0; i < sc_.steps.size(); ++i) {
      current_ = i;
      int rc = sc_.steps[i].type->run(*this, sc_.steps[i]);
      if (rc) return rc;
    }
    finish_log();
    progress_.clear();
    std::fprintf(stderr, "%s: pass: %s (%zu steps, board time %s)\n", sc_.file.c_str(),
                 sc_.name.empty() ? "scenario" : sc_.name.c_str(), sc_.steps.size(), secs(now()).c_str());
    return 0;
  }

  // --- StepContext -----------------------------------------------------------
  [[noreturn]] void bad(int line, const std::string& m) override { fail_at(sc_.file, line, m); }
  Device* device(const std::string& name) override { return find_device(board_, name); }
  Device* device_on(const std::string& pin_or_name, const std::string& param) override {
    return vb::device_on(board_, pin_or_name, param);
  }
  std::vector<std::string> devices_with(const std::string& param) override { return vb::devices_with(board_, param); }
  void check_param(int line, const std::string& dp) override {
    size_t dot = dp.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == dp.size())
      bad(line, "set wants DEVICE.PARAM: '" + dp + "'");
    std::string dev = dp.substr(0, dot), param = dp.substr(dot + 1);
    Device* d = device(dev);
    if (!d) bad(line, "unknown device " + dev + " (the devices: " + device_names() + ")");
    for (const DeviceParam& p : d->params())
      if (p.name == param) return;
    bad(line, "device " + dev + " has no parameter " + param);
  }
  void set_param(int line, const std::string& dp, const std::string& value) override {
    check_param(line, dp);
    size_t dot = dp.find('.');
    try {
      board_.set(dp.substr(0, dot), dp.substr(dot + 1), value);
    } catch (const UsageError& e) {
      bad(line, e.what());
    }
  }
  bool has_pin(const std::string& pin) override { return board_.has_net(pin); }
  Net& pin(const std::string& pin) override { return board_.net(pin); }
  HostSerial* serial() override { return board_.serial(); }
  void listen(std::function<void(const Event&)> l) override { listeners_.push_back(std::move(l)); }
  const Event* last(const std::string& type) override {
    auto it = last_.find(type);
    return it == last_.end() ? nullptr : &it->second;
  }
  std::any& state(const std::string& key) override { return state_[key]; }

  Time now() override { return board_.sched().now(); }
  Time limit() override { return sc_.limit; }
  bool run_to(Time until) override {
    Time end = std::min(until, sc_.limit);
    while (now() < end) advance(end);
    return until <= sc_.limit;
  }
  bool wait(std::function<bool()> pred) override { return wait_for(std::move(pred), {}); }
  bool wait_event(std::function<bool(const Event&)> pred) override { return wait_for({}, std::move(pred)); }
  void watch_pin(const std::string& pin) override {
    for (auto& p : watched_)
      if (p == pin) return;
    watched_.push_back(pin);
    board_.net(pin).watch([this](bool) { check(); });
  }
  int fail(const std::string& m) override {
    finish_log();
    progress_.clear();
    std::fprintf(stderr, "%s: %s [t = %s]\n", where().c_str(), m.c_str(), secs(now()).c_str());
    return 1;
  }
  int timeout(const std::string& state) override {
    finish_log();
    progress_.clear();
    std::fprintf(stderr, "%s: time limit of %s reached %s\n", where().c_str(), secs(sc_.limit).c_str(), state.c_str());
    return 42;
  }

 private:
  std::string device_names() {
    std::string s;
    for (auto& d : board_.devices()) s += (s.empty() ? "" : ", ") + d->name();
    return s;
  }

  // What only the board knows: devices, parameters, pins, keys, the terminal.
  void prepare() {
    std::string image;
    try {
      image = resolve_image(sc_.image, sc_.dir);
    } catch (const UsageError& e) {
      bad(sc_.image_line, e.what());
    }
    for (size_t i = 0; i < sc_.set.size(); ++i) set_param(sc_.set_lines[i], sc_.set[i].first, sc_.set[i].second);
    for (const Step& s : sc_.steps) s.type->check(*this, s);
    try {
      board_.load_image(image);
    } catch (const UsageError& e) {
      bad(sc_.image_line, e.what());
    }
  }

  void finish_log() {
    board_.events().flush(now());
    if (log_) log_->close();
  }

  // Board time in slices, so that the progress line can move.
  void advance(Time end) {
    board_.run_until(std::min(end, now() + ms(10)));
    progress_.update(now());
  }

  void on_event(const Event& e) {
    if (log_) log_->write(e);
    last_.insert_or_assign(e.type(), e);
    for (auto& l : listeners_) l(e);
    if (waiting_ && event_pred_ && event_pred_(e))
      satisfied();
    else
      check();
  }

  void satisfied() {
    met_ = true;
    waiting_ = false;
    board_.stop();
  }
  void check() {
    if (waiting_ && pred_ && pred_()) satisfied();
  }

  bool wait_for(std::function<bool()> pred, std::function<bool(const Event&)> event_pred) {
    if (pred && pred()) return true;
    pred_ = std::move(pred);
    event_pred_ = std::move(event_pred);
    met_ = false;
    waiting_ = true;
    while (!met_ && now() < sc_.limit) advance(sc_.limit);
    waiting_ = false;
    pred_ = nullptr;
    event_pred_ = nullptr;
    return met_;
  }

  std::string where() {
    const Step& s = sc_.steps[current_];
    return sc_.file + ":" + std::to_string(s.line) + ": step " + std::to_string(current_ + 1) + " (" + s.keyword +
           (s.name.empty() ? "" : ", " + s.name) + ")";
  }

  const Scenario& sc_;
  Board board_;
  Progress progress_;
  std::unique_ptr<EventLog> log_;
  std::vector<std::function<void(const Event&)>> listeners_;
  std::map<std::string, Event> last_;
  std::map<std::string, std::any> state_;
  std::vector<std::string> watched_;
  size_t current_ = 0;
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

}  // namespace vb
