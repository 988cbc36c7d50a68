#include "sim/cli/yamltree.h"

#include <yaml.h>

#include <cstdio>
#include <memory>

#include "sim/core/types.h"

namespace vb {

namespace {

YNode convert(yaml_document_t* doc, yaml_node_t* n, int depth) {
  YNode out;
  out.line = static_cast<int>(n->start_mark.line) + 1;
  if (depth > 64) throw UsageError("nesting too deep");
  switch (n->type) {
    case YAML_SCALAR_NODE:
      out.type = YNode::Type::Scalar;
      out.value.assign(reinterpret_cast<const char*>(n->data.scalar.value), n->data.scalar.length);
      out.plain = n->data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
      break;
    case YAML_SEQUENCE_NODE:
      out.type = YNode::Type::Sequence;
      for (yaml_node_item_t* it = n->data.sequence.items.start; it < n->data.sequence.items.top; ++it)
        out.items.push_back(convert(doc, yaml_document_get_node(doc, *it), depth + 1));
      break;
    case YAML_MAPPING_NODE:
      out.type = YNode::Type::Mapping;
      for (yaml_node_pair_t* p = n->data.mapping.pairs.start; p < n->data.mapping.pairs.top; ++p)
        out.pairs.emplace_back(convert(doc, yaml_document_get_node(doc, p->key), depth + 1),
                               convert(doc, yaml_document_get_node(doc, p->value), depth + 1));
      break;
    default:
      throw UsageError("empty YAML node");
  }
  return out;
}

}  // namespace

YNode load_yaml(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) throw UsageError(path + ": cannot open the scenario file");
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) throw UsageError(path + ": cannot start the YAML parser");
  yaml_parser_set_input_file(&parser, f.get());
  yaml_document_t doc;
  if (!yaml_parser_load(&parser, &doc)) {
    std::string msg = path + ":" + std::to_string(parser.problem_mark.line + 1) + ": bad YAML: " +
                      (parser.problem ? parser.problem : "unreadable");
    yaml_parser_delete(&parser);
    throw UsageError(msg);
  }
  yaml_parser_delete(&parser);
  yaml_node_t* root = yaml_document_get_root_node(&doc);
  if (!root) {
    yaml_document_delete(&doc);
    throw UsageError(path + ": the scenario file is empty");
  }
  try {
    YNode tree = convert(&doc, root, 0);
    yaml_document_delete(&doc);
    return tree;
  } catch (const UsageError& e) {
    yaml_document_delete(&doc);
    throw UsageError(path + ": " + e.what());
  }
}

}  // namespace vb
