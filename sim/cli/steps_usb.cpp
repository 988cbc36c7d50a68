// The USB steps. They reach the host through its device record "usbhost":
// its `usb` and `usb-cdc-rx` events and its parameters (plugged, suspended).
//
//   wait-usb: configured     until the host reports that state (or already has)
//   wait-cdc: "25.5"         until the text has come over the serial port
//                            since the last wait-cdc matched
//   unplug / plug            the cable (argument: the host's name, optional)
//   suspend / resume         the host suspends or resumes the bus
#include "sim/cli/steps_usb.h"

#include <any>
#include <memory>

#include "sim/cli/yamltree.h"

namespace vb {

namespace {

const char* const kStates[] = {"attached", "reset", "addressed", "configured", "suspended", "resumed", "detached",
                               "failed"};

struct UsbSeen {
  std::string state;   // the latest "usb" state
  std::vector<std::string> states_since;  // since the running step began
  std::string cdc;     // everything received over the serial port
  size_t cdc_pos = 0;  // where the next wait-cdc looks from
};

std::shared_ptr<UsbSeen> seen(StepContext& c) {
  std::any& a = c.state("usb");
  if (!a.has_value()) {
    auto s = std::make_shared<UsbSeen>();
    a = s;
    c.listen([s](const Event& e) {
      if (e.type() == "usb") {
        s->state = e.get("state");
        s->states_since.push_back(s->state);
      } else if (e.type() == "usb-cdc-rx") {
        s->cdc += e.get("text");
      }
    });
  }
  return std::any_cast<std::shared_ptr<UsbSeen>>(a);
}

int set_host(StepContext& c, const Step& s, const char* param, const char* value) {
  c.set_param(s.line, s.text + "." + param, value);
  return kPass;
}

}  // namespace

void parse_usb_state(const std::string& file, const YNode& arg, Step& s) {
  s.text = scalar_of(file, arg, s.keyword);
  for (const char* k : kStates)
    if (s.text == k) return;
  fail_at(file, arg.line, s.keyword + ": no USB state '" + s.text + "' (attached, reset, addressed, configured, "
                                      "suspended, resumed, detached, failed)");
}

void parse_cdc_text(const std::string& file, const YNode& arg, Step& s) {
  s.text = scalar_of(file, arg, s.keyword);
  if (s.text.empty()) fail_at(file, arg.line, s.keyword + ": empty text");
}

// unplug, plug, suspend, resume: the host's name, or nothing for "usbhost".
void parse_usb_host(const std::string& file, const YNode& arg, Step& s) {
  s.text = arg.is_scalar() && !arg.value.empty() ? arg.value : "usbhost";
  if (!arg.is_scalar()) fail_at(file, arg.line, s.keyword + " wants the USB host's name or nothing");
}

void check_usb(StepContext& c, const Step& s) {
  const std::string host = s.text.empty() || s.keyword.rfind("wait-", 0) == 0 ? "usbhost" : s.text;
  if (!c.device(host)) c.bad(s.line, s.keyword + ": no USB host '" + host + "' on this board");
  seen(c);
}

int run_wait_usb(StepContext& c, const Step& s) {
  auto u = seen(c);
  u->states_since.clear();
  auto reached = [&] {
    if (u->state == s.text) return true;
    for (const std::string& st : u->states_since)
      if (st == s.text) return true;
    return false;
  };
  if (!c.wait(reached))
    return c.timeout("waiting for the USB host to report " + s.text + " (last: " +
                     (u->state.empty() ? "nothing yet" : u->state) + ")");
  return kPass;
}

int run_wait_cdc(StepContext& c, const Step& s) {
  auto u = seen(c);
  size_t found = std::string::npos;
  auto pred = [&] {
    found = u->cdc.find(s.text, u->cdc_pos);
    return found != std::string::npos;
  };
  if (!c.wait(pred))
    return c.timeout("waiting for \"" + s.text + "\" over the USB serial port; received since the last match: \"" +
                     json_escape(u->cdc.substr(u->cdc_pos)) + "\"");
  u->cdc_pos = found + s.text.size();
  return kPass;
}

int run_unplug(StepContext& c, const Step& s) { return set_host(c, s, "plugged", "0"); }
int run_plug(StepContext& c, const Step& s) { return set_host(c, s, "plugged", "1"); }
int run_suspend(StepContext& c, const Step& s) { return set_host(c, s, "suspended", "1"); }
int run_resume(StepContext& c, const Step& s) { return set_host(c, s, "suspended", "0"); }

}  // namespace vb
