// Event matchers of scenario steps ({type: key, pin: RB6, pressed: true}),
// checked against the event catalogue when the file is loaded: the type and
// every field must exist, and each value must have the field's type (a
// boolean is true or false, an integer is written as a number, a string
// with a fixed set of values takes one of them). Matching compares by type:
// `byte: 0x41` matches {"byte":65}.
#pragma once
#include <string>
#include <vector>

#include "sim/core/event_types.h"
#include "sim/core/events.h"

namespace vb {

struct YNode;

class EventPattern {
 public:
  // UsageError "FILE:LINE: ..." for what the catalogue does not allow.
  static EventPattern parse(const std::string& file, const YNode& map, const std::string& what,
                            const EventCatalog& catalog = EventCatalog::global());

  bool matches(const Event& e) const;
  const std::string& type() const { return type_; }
  std::string describe() const;  // {type: key, pin: RB6}

 private:
  struct Field {
    std::string name;
    FieldKind kind;
    std::string text;  // as written; strings compare on it
    long long i = 0;
    double d = 0;
    bool b = false;
    std::vector<long long> list;
  };
  std::string type_;
  std::vector<Field> fields_;
};

// The known name closest to `word` when it is a likely typo, else "".
std::string closest_name(const std::string& word, const std::vector<std::string>& names);

}  // namespace vb
