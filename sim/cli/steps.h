// The steps of scenario files, as a table: each row is a keyword with three
// functions of its own.
//
//   parse  when the file is loaded: the form of the step's argument, without
//          the board (a bad value is a load error, FILE:LINE);
//   check  before the run, against the board: its devices, pins, parameters
//          and event types (a step that names something the board lacks is a
//          load error too); may set up listeners the step needs;
//   run    during the run: acts or checks, waits through StepContext, and
//          returns kPass, or what StepContext::fail / timeout return.
//
// Steps reach the board through StepContext only: devices by name and their
// parameters, pins, the serial terminal's host end, and the events (never a
// concrete device class). docs/recipes/scenario-step.md shows how to add one.
#pragma once
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/cli/matcher.h"
#include "sim/core/device.h"
#include "sim/core/events.h"
#include "sim/core/net.h"
#include "sim/core/serial.h"
#include "sim/core/types.h"

namespace vb {

struct YNode;
struct StepType;

// One step as read from the file. The argument's parsed form lives in the
// fields a step type's parse fills (most use one or two of them).
struct Step {
  const StepType* type = nullptr;
  std::string keyword;  // as written
  std::string name;     // optional description
  int line = 0;         // of the keyword
  int arg_line = 0;     // of the argument
  Time duration = 0;
  std::string text;
  bool level = false;
  long long value = 0;
  std::vector<std::pair<std::string, std::string>> params;  // DEVICE.PARAM -> value
  std::vector<EventPattern> events;
};

constexpr int kPass = 0;

// What a step sees of the running board.
class StepContext {
 public:
  virtual ~StepContext() = default;

  // --- before the run (check) and during it ---------------------------------
  [[noreturn]] virtual void bad(int line, const std::string& message) = 0;  // a load error
  // A device by name; nullptr when the board has none.
  virtual Device* device(const std::string& name) = 0;
  // The device wired to a pin ("RB2") that has the parameter `param`, or the
  // device of that name; nullptr when there is none.
  virtual Device* device_on(const std::string& pin_or_name, const std::string& param) = 0;
  // Names of the devices that have the parameter (for messages).
  virtual std::vector<std::string> devices_with(const std::string& param) = 0;
  // DEVICE.PARAM names a device and one of its parameters (else a load error).
  virtual void check_param(int line, const std::string& device_param) = 0;
  // Sets it now (a bad value is a load error too).
  virtual void set_param(int line, const std::string& device_param, const std::string& value) = 0;
  virtual bool has_pin(const std::string& pin) = 0;
  virtual Net& pin(const std::string& pin) = 0;
  virtual HostSerial* serial() = 0;
  // Every event from the start of the run, in order.
  virtual void listen(std::function<void(const Event&)> l) = 0;
  // The latest event of a type so far, nullptr before the first.
  virtual const Event* last(const std::string& type) = 0;
  // Per-run state a step type keeps (a buffer, a first match), by key.
  virtual std::any& state(const std::string& key) = 0;

  // --- during the run --------------------------------------------------------
  virtual Time now() = 0;
  virtual Time limit() = 0;
  // Runs the board until `until` or the time limit; false at the limit.
  virtual bool run_to(Time until) = 0;
  // Runs until the predicate holds, checked now, after every event and after
  // every change of a watched pin; false when the time limit came first.
  virtual bool wait(std::function<bool()> pred) = 0;
  virtual bool wait_event(std::function<bool(const Event&)> pred) = 0;
  // Before the run: `pred` of wait() is also checked after this pin changes.
  virtual void watch_pin(const std::string& pin) = 0;
  // Report and return the exit code: 1 failed expectation, 42 the time limit.
  virtual int fail(const std::string& message) = 0;
  virtual int timeout(const std::string& state) = 0;
};

struct StepType {
  const char* keyword;
  const char* usage;  // "wait-uart: TEXT"
  void (*parse)(const std::string& file, const YNode& arg, Step& s);
  void (*check)(StepContext& c, const Step& s);
  int (*run)(StepContext& c, const Step& s);
};

const std::vector<StepType>& step_types();
const StepType* find_step_type(const std::string& keyword);

// Shared by the step functions and the scenario loader.
[[noreturn]] void fail_at(const std::string& file, int line, const std::string& message);
const std::string& scalar_of(const std::string& file, const YNode& n, const std::string& what);
std::string secs(Time t);

}  // namespace vb
