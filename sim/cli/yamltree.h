// A YAML document as a small tree (scalars, sequences, mappings) with the
// line of each node, read with libyaml.
//
// The tree is bounded by the limits below, whatever the input: aliases are
// copied into the tree (so a few lines of aliases to aliases could otherwise
// stand for billions of nodes), an alias inside the node it names is an
// error, and so are a duplicate key in a mapping and a second document.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vb {

struct YPair;

struct YNode {
  enum class Type { Scalar, Sequence, Mapping } type = Type::Scalar;
  std::string value;  // scalars
  bool plain = true;  // an unquoted scalar
  int line = 0;       // 1-based
  std::vector<YNode> items;
  std::vector<YPair> pairs;  // key, value (complete after YPair below)

  bool is_scalar() const { return type == Type::Scalar; }
  bool is_map() const { return type == Type::Mapping; }
  bool is_seq() const { return type == Type::Sequence; }
};

struct YPair {
  YNode first;   // the key
  YNode second;  // its value
};

struct YamlLimits {
  static constexpr size_t kFileBytes = 1u << 20;  // a scenario file
  static constexpr int kDepth = 64;               // nested collections
  static constexpr size_t kNodes = 100'000;       // in the tree, aliases expanded
};

// Parses the only document of `text` (named `name` in messages). UsageError
// "NAME:LINE: problem" for bad YAML or a limit exceeded; an empty stream is
// an error too.
YNode parse_yaml(const std::string& name, std::string_view text);
// Reads a file (UsageError for an unreadable or oversized one) and parses it.
YNode load_yaml(const std::string& path);

}  // namespace vb
