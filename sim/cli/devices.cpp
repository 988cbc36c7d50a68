// vboard devices: the board's wiring, its pull-ups and every device's
// parameters with their current (default) values.
// vboard events: the catalogue of event types and their fields.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "sim/board/brindlemark.h"
#include "sim/cli/commands.h"
#include "sim/core/event_types.h"

namespace vb {

int cmd_devices() {
  Board board(Board::Options{});
  std::printf("Brindlemark V1 devices (set with --set DEVICE.PARAM=VALUE):\n");
  auto wiring = Board::wiring();
  for (const auto& w : wiring) {
    std::printf("\n%s: %s\n", w.device.c_str(), w.pins.c_str());
    for (const DeviceParam& p : board.device(w.device).params())
      std::printf("  %-10s %-10s %s\n", p.name.c_str(), p.value.c_str(), p.help.c_str());
  }
  std::printf("\nboard pull-ups:");
  for (const auto& p : Board::pulls()) std::printf(" %s (%s)", p.pin.c_str(), p.what.c_str());
  std::printf("\npin aliases:");
  const char* sep = " ";
  for (const auto& [alias, pin] : Board::aliases()) {
    std::printf("%s%s = %s", sep, alias.c_str(), pin.c_str());
    sep = ", ";
  }
  std::printf("\n");
  return 0;
}

int cmd_events(bool json) {
  if (json) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const EventType* t : EventCatalog::global().sorted()) {
      nlohmann::ordered_json fields = nlohmann::ordered_json::object();
      for (const EventField& f : t->fields)
        fields[f.name] = {{"kind", field_kind_name(f.kind)}, {"help", f.help}, {"values", f.values}};
      doc[t->type] = {{"source", t->source}, {"help", t->help}, {"fields", fields}};
    }
    std::printf("%s\n", doc.dump(2).c_str());
    return 0;
  }
  std::printf("Event types (one JSON object per line, with t_ns and type; match them in scenarios with\n"
              "wait-event / expect-no-event: {type: TYPE, FIELD: VALUE}):\n");
  for (const EventType* t : EventCatalog::global().sorted()) {
    std::printf("\n%s  (from %s: %s)\n", t->type.c_str(), t->source.c_str(), t->help.c_str());
    for (const EventField& f : t->fields) {
      std::string values;
      for (const std::string& v : f.values) values += (values.empty() ? "; one of " : ", ") + v;
      std::printf("  %-12s %-16s %s%s\n", f.name.c_str(), field_kind_name(f.kind), f.help.c_str(), values.c_str());
    }
  }
  return 0;
}

}  // namespace vb
