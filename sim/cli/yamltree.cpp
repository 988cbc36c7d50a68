#include "sim/cli/yamltree.h"

#include <yaml.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "sim/core/types.h"

namespace vb {

namespace {

int line_of(const yaml_mark_t& m) { return static_cast<int>(m.line) + 1; }

// The tree built from libyaml's events: each event carries its own line,
// aliases included, so every problem is reported where it is.
class Builder {
 public:
  explicit Builder(const std::string& name) : name_(name) {}

  [[noreturn]] void fail(int line, const std::string& msg) const {
    throw UsageError(name_ + ":" + std::to_string(line) + ": " + msg);
  }

  // One event; false at the end of the stream.
  bool take(const yaml_event_t& ev) {
    int line = line_of(ev.start_mark);
    switch (ev.type) {
      case YAML_DOCUMENT_START_EVENT:
        if (++documents_ > 1) fail(line, "a second YAML document; a scenario is one document");
        break;
      case YAML_SCALAR_EVENT: {
        YNode n;
        n.line = line;
        n.value.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
        n.plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        count(line, 1);
        finish(std::move(n), anchor_of(ev.data.scalar.anchor), 0);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (static_cast<int>(open_.size()) >= YamlLimits::kDepth)
          fail(line, "nesting deeper than " + std::to_string(YamlLimits::kDepth) + " levels");
        Open o;
        o.node.line = line;
        o.node.type = ev.type == YAML_SEQUENCE_START_EVENT ? YNode::Type::Sequence : YNode::Type::Mapping;
        o.anchor = anchor_of(ev.type == YAML_SEQUENCE_START_EVENT ? ev.data.sequence_start.anchor
                                                                  : ev.data.mapping_start.anchor);
        count(line, 1);
        open_.push_back(std::move(o));
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Open o = std::move(open_.back());
        open_.pop_back();
        finish(std::move(o.node), o.anchor, o.depth + 1, o.nodes + 1);
        break;
      }
      case YAML_ALIAS_EVENT: {
        std::string a = reinterpret_cast<const char*>(ev.data.alias.anchor);
        auto it = anchors_.find(a);
        if (it == anchors_.end()) {
          for (const Open& o : open_)
            if (o.anchor == a) fail(line, "alias *" + a + " inside the node it names");
          fail(line, "alias *" + a + " names no anchor before it");
        }
        const Anchored& src = it->second;
        if (static_cast<int>(open_.size()) + src.depth > YamlLimits::kDepth)
          fail(line, "alias *" + a + " nests deeper than " + std::to_string(YamlLimits::kDepth) + " levels");
        count(line, src.nodes);
        YNode copy = src.node;
        copy.line = line;
        finish(std::move(copy), "", src.depth, src.nodes);
        break;
      }
      case YAML_STREAM_END_EVENT:
        return false;
      default:
        break;
    }
    return true;
  }

  bool has_root() const { return have_root_; }
  YNode take_root() { return std::move(root_); }

 private:
  struct Open {
    YNode node;
    std::string anchor;
    int depth = 0;     // of its deepest child collection
    size_t nodes = 0;  // below it
    bool have_key = false;
    YNode key;
  };
  struct Anchored {
    YNode node;
    int depth;
    size_t nodes;
  };

  static std::string anchor_of(const yaml_char_t* a) { return a ? reinterpret_cast<const char*>(a) : ""; }

  void count(int line, size_t n) {
    nodes_ += n;
    if (nodes_ > YamlLimits::kNodes)
      fail(line, "more than " + std::to_string(YamlLimits::kNodes) + " nodes (with aliases expanded)");
  }

  // A complete node: into its parent (or the root), and named by its anchor.
  void finish(YNode n, const std::string& anchor, int depth, size_t nodes = 1) {
    if (!anchor.empty()) {
      count(n.line, nodes);  // the kept copy
      anchors_[anchor] = Anchored{n, depth, nodes};
    }
    if (open_.empty()) {
      root_ = std::move(n);
      have_root_ = true;
      return;
    }
    Open& p = open_.back();
    p.depth = std::max(p.depth, depth);
    p.nodes += nodes;
    if (p.node.is_seq()) {
      p.node.items.push_back(std::move(n));
    } else if (!p.have_key) {
      if (n.is_scalar())
        for (const YPair& kv : p.node.pairs)
          if (kv.first.is_scalar() && kv.first.value == n.value)
            fail(n.line, "duplicate key '" + n.value + "' (first on line " + std::to_string(kv.first.line) + ")");
      p.key = std::move(n);
      p.have_key = true;
    } else {
      p.node.pairs.push_back(YPair{std::move(p.key), std::move(n)});
      p.key = YNode{};
      p.have_key = false;
    }
  }

  const std::string& name_;
  std::vector<Open> open_;
  std::map<std::string, Anchored> anchors_;
  size_t nodes_ = 0;
  int documents_ = 0;
  YNode root_;
  bool have_root_ = false;
};

}  // namespace

YNode parse_yaml(const std::string& name, std::string_view text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) throw UsageError(name + ": cannot start the YAML parser");
  std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> guard(&parser, yaml_parser_delete);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  Builder b(name);
  for (;;) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&parser, &ev)) {
      // The reader (encoding, control characters) gives a byte offset; the
      // scanner and parser a mark.
      int line = line_of(parser.problem_mark);
      if (parser.error == YAML_READER_ERROR) {
        size_t end = std::min(parser.problem_offset, text.size());
        line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
      }
      b.fail(line, std::string("bad YAML: ") + (parser.problem ? parser.problem : "unreadable"));
    }
    std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> held(&ev, yaml_event_delete);
    if (!b.take(ev)) break;
  }
  if (!b.has_root()) throw UsageError(name + ": the scenario file is empty");
  return b.take_root();
}

YNode load_yaml(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) throw UsageError(path + ": cannot open the scenario file");
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    text.append(buf, n);
    if (text.size() > YamlLimits::kFileBytes)
      throw UsageError(path + ": larger than " + std::to_string(YamlLimits::kFileBytes >> 10) +
                       " KiB; not a scenario file");
  }
  if (std::ferror(f.get())) throw UsageError(path + ": cannot read the scenario file");
  return parse_yaml(path, text);
}

}  // namespace vb
