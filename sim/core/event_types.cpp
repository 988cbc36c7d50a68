#include "sim/core/event_types.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vb {

const char* field_kind_name(FieldKind k) {
  switch (k) {
    case FieldKind::String: return "string";
    case FieldKind::Int: return "integer";
    case FieldKind::Number: return "number";
    case FieldKind::Bool: return "boolean";
    case FieldKind::IntList: return "list of integers";
  }
  return "?";
}

const EventField* EventType::field(std::string_view name) const {
  for (const EventField& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

EventCatalog& EventCatalog::global() {
  static EventCatalog catalog;  // built on first use, whatever the order of static initialisation
  return catalog;
}

void EventCatalog::add(EventType t) {
  for (EventType& have : types_) {
    if (have.type != t.type) continue;
    for (EventField& f : t.fields) {
      EventField* old = nullptr;
      for (EventField& o : have.fields)
        if (o.name == f.name) old = &o;
      if (!old) {
        have.fields.push_back(std::move(f));
        continue;
      }
      if (old->kind != f.kind) {
        std::fprintf(stderr, "vboard: event %s: field %s registered as %s and as %s\n", t.type.c_str(),
                     f.name.c_str(), field_kind_name(old->kind), field_kind_name(f.kind));
        std::abort();
      }
      if (old->values.empty() || f.values.empty()) {
        old->values.clear();  // one of them takes any text
        continue;
      }
      for (std::string& v : f.values)
        if (std::find(old->values.begin(), old->values.end(), v) == old->values.end()) old->values.push_back(v);
    }
    if (have.source.find(t.source) == std::string::npos) have.source += ", " + t.source;
    return;
  }
  types_.push_back(std::move(t));
}

const EventType* EventCatalog::find(std::string_view type) const {
  for (const EventType& t : types_)
    if (t.type == type) return &t;
  return nullptr;
}

std::vector<const EventType*> EventCatalog::sorted() const {
  std::vector<const EventType*> out;
  for (const EventType& t : types_) out.push_back(&t);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->type < b->type; });
  return out;
}

}  // namespace vb
