// A YAML document as a small tree (scalars, sequences, mappings) with the
// line of each node, read with libyaml.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace vb {

struct YNode {
  enum class Type { Scalar, Sequence, Mapping } type = Type::Scalar;
  std::string value;  // scalars
  bool plain = true;  // an unquoted scalar
  int line = 0;       // 1-based
  std::vector<YNode> items;
  std::vector<std::pair<YNode, YNode>> pairs;

  bool is_scalar() const { return type == Type::Scalar; }
  bool is_map() const { return type == Type::Mapping; }
  bool is_seq() const { return type == Type::Sequence; }
};

// Parses the first document of a file. UsageError "FILE:LINE: problem" for
// an unreadable file or bad YAML; an empty document is an error too.
YNode load_yaml(const std::string& path);

}  // namespace vb
