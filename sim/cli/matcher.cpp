#include "sim/cli/matcher.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "sim/cli/yamltree.h"
#include "sim/core/types.h"

namespace vb {

namespace {

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i];
  return s;
}

size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Decimal or 0x hexadecimal, optionally negative; no octal surprises.
bool to_int(const std::string& t, long long& out) {
  if (t.empty()) return false;
  size_t i = t[0] == '-' ? 1 : 0;
  int base = 10;
  if (t.size() > i + 2 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) base = 16;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(t.c_str(), &end, base);
  if (*end || errno || end == t.c_str()) return false;
  out = v;
  return true;
}

bool to_double(const std::string& t, double& out) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  if (t.empty() || *end || errno || !std::isfinite(v)) return false;
  out = v;
  return true;
}

[[noreturn]] void load_error(const std::string& file, int line, const std::string& m) {
  throw UsageError(file + ":" + std::to_string(line) + ": " + m);
}

}  // namespace

std::string closest_name(const std::string& word, const std::vector<std::string>& names) {
  std::string best;
  size_t best_d = std::max<size_t>(2, word.size() / 3) + 1;
  for (const std::string& n : names) {
    size_t d = edit_distance(word, n);
    if (d < best_d) {
      best_d = d;
      best = n;
    }
  }
  return best;
}

EventPattern EventPattern::parse(const std::string& file, const YNode& map, const std::string& what,
                                 const EventCatalog& catalog) {
  auto fail = [&](int line, const std::string& m) { load_error(file, line, what + ": " + m); };
  if (!map.is_map()) fail(map.line, "wants a mapping such as {type: reset, cause: watchdog}");
  EventPattern p;
  const YNode* type_node = nullptr;
  for (auto& [k, v] : map.pairs)
    if (k.is_scalar() && k.value == "type") type_node = &v;
  if (!type_node) fail(map.line, "needs the event's type ({type: ...})");
  if (!type_node->is_scalar()) fail(type_node->line, "type wants a single name");
  std::vector<std::string> types;
  for (const EventType* t : catalog.sorted()) types.push_back(t->type);
  const EventType* et = catalog.find(type_node->value);
  if (!et) {
    std::string near = closest_name(type_node->value, types);
    fail(type_node->line, "unknown event type '" + type_node->value + "'" +
                              (near.empty() ? "" : " (did you mean " + near + "?)") + "; the types are " + join(types));
  }
  p.type_ = et->type;
  for (const auto& pair : map.pairs) {
    const YNode& k = pair.first;
    const YNode& v = pair.second;  // a name of its own: lambdas below capture it
    if (!k.is_scalar()) fail(k.line, "a field name is a single word");
    if (k.value == "type") continue;
    const EventField* f = et->field(k.value);
    if (!f) {
      std::vector<std::string> names;
      for (const EventField& ef : et->fields) names.push_back(ef.name);
      std::string near = closest_name(k.value, names);
      fail(k.line, "event " + et->type + " has no field '" + k.value + "'" +
                       (near.empty() ? "" : " (did you mean " + near + "?)") + "; its fields are " + join(names));
    }
    Field m;
    m.name = f->name;
    m.kind = f->kind;
    const std::string field = et->type + "." + f->name;
    auto wrong = [&](const std::string& want) {
      fail(v.line, field + " is " + want + ", not " + (v.is_scalar() ? "'" + v.value + "'" : "a list or mapping"));
    };
    if (f->kind == FieldKind::IntList) {
      if (!v.is_seq()) wrong("a list of integers such as [135, 140]");
      for (const YNode& item : v.items) {
        long long x;
        if (!item.is_scalar() || !to_int(item.value, x)) wrong("a list of integers");
        m.list.push_back(x);
      }
    } else {
      if (!v.is_scalar()) wrong(std::string("a single ") + field_kind_name(f->kind));
      m.text = v.value;
    }
    switch (f->kind) {
      case FieldKind::Bool:
        if ((v.value != "true" && v.value != "false")) wrong("a boolean (true or false)");
        m.b = v.value == "true";
        break;
      case FieldKind::Int:
        if (!to_int(v.value, m.i)) wrong("an integer (such as 65 or 0x41)");
        break;
      case FieldKind::Number:
        if (!to_double(v.value, m.d)) wrong("a number");
        break;
      case FieldKind::String:
        if (!f->values.empty() && std::find(f->values.begin(), f->values.end(), v.value) == f->values.end())
          fail(v.line, field + " is one of " + join(f->values) + ", not '" + v.value + "'");
        break;
      case FieldKind::IntList:
        break;
    }
    p.fields_.push_back(std::move(m));
  }
  return p;
}

bool EventPattern::matches(const Event& e) const {
  if (e.type() != type_) return false;
  for (const Field& f : fields_) {
    std::string have = e.get(f.name);
    if (have.empty()) return false;  // the event does not carry this field
    switch (f.kind) {
      case FieldKind::String:
        if (have != f.text) return false;
        break;
      case FieldKind::Bool:
        if (have != (f.b ? "true" : "false")) return false;
        break;
      case FieldKind::Int: {
        long long x;
        if (!to_int(have, x) || x != f.i) return false;
        break;
      }
      case FieldKind::Number: {
        double x;
        if (!to_double(have, x) || x != f.d) return false;
        break;
      }
      case FieldKind::IntList: {
        std::string want = "[";
        for (size_t i = 0; i < f.list.size(); ++i) want += (i ? "," : "") + std::to_string(f.list[i]);
        if (have != want + "]") return false;
        break;
      }
    }
  }
  return true;
}

std::string EventPattern::describe() const {
  std::string s = "{type: " + type_;
  for (const Field& f : fields_) {
    s += ", " + f.name + ": ";
    if (f.kind == FieldKind::IntList) {
      s += "[";
      for (size_t i = 0; i < f.list.size(); ++i) s += (i ? ", " : "") + std::to_string(f.list[i]);
      s += "]";
    } else {
      s += f.text;
    }
  }
  return s + "}";
}

}  // namespace vb
