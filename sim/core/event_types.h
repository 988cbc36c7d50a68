// The catalogue of event types: every kind of event vboard can emit, with its
// fields and their value types. Scenario matchers are checked against it when
// a file is loaded (an unknown type or field, or a value of the wrong type,
// is an error there rather than a check that silently never matches), and
// `vboard events` prints it.
//
// A model registers the events it emits in its own .cpp, next to the code
// that emits them:
//
//   const RegisterEvent kLedsEvent{{"leds", "the LED row", "per change as seen",
//                                  {{"value", FieldKind::Int, "LED 0 = bit 0, 1 lights"}}}};
//
// The registration runs before main, from the model's own object file, which
// the program links because the board or the chip table uses the model.
// Registering a type twice (two models both emit "warning") merges the field
// lists; a field registered with two different kinds is a programming error.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vb {

enum class FieldKind { String, Int, Number, Bool, IntList };
const char* field_kind_name(FieldKind k);  // "string", "integer", ...

struct EventField {
  std::string name;
  FieldKind kind = FieldKind::String;
  std::string help;
  // For strings: the values it can take (empty: any text).
  std::vector<std::string> values = {};
};

struct EventType {
  std::string type;    // "reset"
  std::string source;  // "the chip"
  std::string help;    // when it is emitted
  std::vector<EventField> fields;

  const EventField* field(std::string_view name) const;
};

class EventCatalog {
 public:
  // The process-wide catalogue the models register into.
  static EventCatalog& global();

  void add(EventType t);
  const EventType* find(std::string_view type) const;
  // Every type, sorted by name.
  std::vector<const EventType*> sorted() const;

 private:
  std::vector<EventType> types_;
};

struct RegisterEvent {
  explicit RegisterEvent(EventType t) { EventCatalog::global().add(std::move(t)); }
};

}  // namespace vb
