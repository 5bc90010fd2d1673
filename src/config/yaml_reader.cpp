// YAML through libfyaml's document API. Only the first document counts.
// Aliases are followed while the tree is walked, within a budget, so a small
// file cannot expand into an unbounded tree; libfyaml itself rejects nesting
// deeper than 64. Duplicate keys are found while walking: libfyaml's own
// check compares each key with every earlier one of its mapping, which made
// a mapping of 20,000 keys take seconds. Diagnostics are collected, never
// printed, and reach the error text as position and kind only: quoted
// excerpts of the file are dropped from libfyaml's messages.
#include <libfyaml.h>

#include <memory>
#include <set>
#include <string>

#include "base/quote.h"
#include "base/utf8.h"
#include "config/nested_keys.h"
#include "config/readers.h"
#include "config/yaml_scalar.h"

namespace config {

namespace {

constexpr int kAliasBudget = 10000;  // nodes visited through aliases
constexpr int kMaxDepth = 256;       // nesting once aliases are expanded

struct DiagDeleter {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};
struct ParserDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};

void discardOutput(fy_diag*, void*, const char*, size_t) {}

// Keeps the kind of a libfyaml message and drops what it quotes from the
// file: '...' excerpts, (...) asides and anything after '='.
std::string messageKind(std::string_view msg) {
  std::string out;
  for (size_t i = 0; i < msg.size(); ++i) {
    char c = msg[i];
    if (c == '=') break;
    if (c == '\'' || c == '(') {
      size_t end = msg.find(c == '\'' ? '\'' : ')', i + 1);
      if (end == std::string_view::npos) break;
      while (!out.empty() && out.back() == ' ') out.pop_back();
      i = end;
      continue;
    }
    out += c;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ':')) out.pop_back();
  if (out.rfind("cannot set anchor", 0) == 0) out = "cannot set anchor";
  if (out.empty()) out = "syntax error";
  std::string safe;
  base::appendConsoleSafe(safe, out);
  return safe;
}

std::string position(int line, int column) {
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
}

// The first position inside a node that libfyaml can tell (scalars carry
// their token); 1-based.
std::string nodePosition(fy_node* n) {
  for (int guard = 0; n != nullptr && guard < kMaxDepth; ++guard) {
    if (fy_node_get_type(n) == FYNT_SCALAR) {
      fy_token* t = fy_node_get_scalar_token(n);
      const fy_mark* m = t != nullptr ? fy_token_start_mark(t) : nullptr;
      if (m != nullptr) return position(m->line + 1, m->column + 1);
      break;
    }
    void* iter = nullptr;
    if (fy_node_get_type(n) == FYNT_SEQUENCE) {
      n = fy_node_sequence_iterate(n, &iter);
    } else {
      fy_node_pair* p = fy_node_mapping_iterate(n, &iter);
      if (p == nullptr) break;
      n = fy_node_pair_key(p) != nullptr ? fy_node_pair_key(p) : fy_node_pair_value(p);
    }
  }
  return position(1, 1);
}

// Where the content first breaks YAML's character set, as "line L, column
// C: kind", or "" when it does not. libfyaml 0.7.12 loops forever on some
// invalid UTF-8, reads other bytes as an empty stream and crashes on a NUL,
// so such content never reaches it.
std::string characterFault(std::string_view s) {
  int line = 1, column = 1;
  for (size_t i = 0; i < s.size();) {
    base::DecodedRune d = base::decodeRune(s, i);
    if (!d.valid) return position(line, column) + "invalid UTF-8";
    char32_t r = d.rune;
    bool allowed = r == '\t' || r == '\n' || r == '\r' || (r >= 0x20 && r <= 0x7E) || r == 0x85 ||
                   (r >= 0xA0 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) || r >= 0x10000;
    if (!allowed) return position(line, column) + "a character YAML does not allow";
    if (r == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += d.length;
  }
  return {};
}

// A block scalar's value from the source: its lines run from the token's
// start to its end; the header is on the line before, from the indicator on.
std::optional<std::string> blockText(fy_node* n, char indicator, std::string_view source) {
  fy_token* t = fy_node_get_scalar_token(n);
  const fy_mark* start = t != nullptr ? fy_token_start_mark(t) : nullptr;
  const fy_mark* end = t != nullptr ? fy_token_end_mark(t) : nullptr;
  if (start == nullptr || end == nullptr || start->input_pos == 0 ||
      start->input_pos > end->input_pos || end->input_pos > source.size()) {
    return std::nullopt;
  }
  std::string_view before = source.substr(0, start->input_pos);
  if (before.back() != '\n' && before.back() != '\r') return std::nullopt;
  before.remove_suffix(before.compare(before.size() - std::min<size_t>(2, before.size()),
                                      std::string_view::npos, "\r\n") == 0
                           ? 2
                           : 1);
  std::string_view headerLine = before.substr(before.find_last_of("\r\n") + 1);
  // The indicator is the first one that stands after a blank (or at the
  // line's start) and is followed only by indicators, blanks and perhaps a
  // comment: a key or a comment may hold the same character.
  for (size_t p = headerLine.find(indicator); p != std::string_view::npos;
       p = headerLine.find(indicator, p + 1)) {
    if (p > 0 && headerLine[p - 1] != ' ' && headerLine[p - 1] != '\t') continue;
    std::string_view header = headerLine.substr(p);
    size_t rest = header.find_first_not_of("+-0123456789", 1);
    size_t after = rest == std::string_view::npos ? rest : header.find_first_not_of(" \t", rest);
    bool blankFirst = rest == std::string_view::npos || header[rest] == ' ' || header[rest] == '\t';
    if (blankFirst && (after == std::string_view::npos || header[after] == '#')) {
      return blockScalarValue(header,
                              source.substr(start->input_pos, end->input_pos - start->input_pos));
    }
  }
  return std::nullopt;
}

// A scalar's text. Quoted scalars are rebuilt from the source, as
// libfyaml 0.7.12 unescapes some of them wrongly.
std::string scalarText(fy_node* n, std::string_view source) {
  enum fy_node_style style = fy_node_get_style(n);
  if (style == FYNS_SINGLE_QUOTED || style == FYNS_DOUBLE_QUOTED) {
    char quote = style == FYNS_SINGLE_QUOTED ? '\'' : '"';
    fy_token* t = fy_node_get_scalar_token(n);
    const fy_mark* start = t != nullptr ? fy_token_start_mark(t) : nullptr;
    const fy_mark* end = t != nullptr ? fy_token_end_mark(t) : nullptr;
    if (start != nullptr && end != nullptr && start->input_pos > 0 &&
        start->input_pos <= end->input_pos && end->input_pos < source.size() &&
        source[start->input_pos - 1] == quote && source[end->input_pos] == quote) {
      std::string_view inner = source.substr(start->input_pos, end->input_pos - start->input_pos);
      if (style == FYNS_SINGLE_QUOTED) return singleQuotedValue(inner);
      if (std::optional<std::string> v = doubleQuotedValue(inner)) return std::move(*v);
    }
  }
  if (style == FYNS_LITERAL || style == FYNS_FOLDED) {
    if (std::optional<std::string> v = blockText(n, style == FYNS_FOLDED ? '>' : '|', source)) {
      return std::move(*v);
    }
  }
  size_t len = 0;
  const char* text = fy_node_get_scalar(n, &len);
  return text != nullptr ? std::string(text, len) : std::string();
}

class Walker {
 public:
  explicit Walker(std::string_view source) : source_(source) {}

  // On failure returns false and error() says why.
  // parts: of the key path down to this node (see kMaxNameParts).
  // via: the outermost alias this node is reached through, if any; limits
  // are reported at its position, where the expansion starts.
  bool convert(fy_node* n, int depth, size_t parts, fy_node* via, Node& out) {
    if (n == nullptr) {
      out = Node::null();
      return true;
    }
    if (via != nullptr && ++aliasVisits_ > kAliasBudget) return overBudget(via);
    if (depth > kMaxDepth) return fail(via != nullptr ? via : n, "nesting too deep");
    if (fy_node_is_alias(n)) {
      fy_node* target = fy_node_resolve_alias(n);
      if (target == nullptr) return fail(n, "unknown or recursive alias");
      return convert(target, depth, parts, via != nullptr ? via : n, out);
    }

    size_t tagLen = 0;
    const char* tagText = fy_node_get_tag(n, &tagLen);
    CoreTag tag = tagText != nullptr ? coreTag(std::string_view(tagText, tagLen)) : CoreTag::None;

    switch (fy_node_get_type(n)) {
      case FYNT_SCALAR: {
        std::string value = scalarText(n, source_);
        if (tag == CoreTag::Map || tag == CoreTag::Seq) {
          return fail(n, "a scalar cannot take a collection tag");
        }
        if (tag != CoreTag::None) {
          std::optional<Node> typed = resolveTaggedScalar(tag, value);
          if (!typed) return fail(n, "the scalar does not match its tag");
          out = std::move(*typed);
        } else if (fy_node_get_style(n) == FYNS_PLAIN) {
          out = resolvePlainScalar(value);
        } else {
          out = Node::string(std::move(value));
        }
        return true;
      }
      case FYNT_SEQUENCE: {
        if (tag != CoreTag::None && tag != CoreTag::Seq) {
          return fail(n, "a sequence cannot take this tag");
        }
        out = Node::list();
        void* iter = nullptr;
        while (fy_node* item = fy_node_sequence_iterate(n, &iter)) {
          out.items.emplace_back();
          if (!convert(item, depth + 1, parts, via, out.items.back())) return false;
        }
        return true;
      }
      case FYNT_MAPPING: {
        if (tag != CoreTag::None && tag != CoreTag::Map) {
          return fail(n, "a mapping cannot take this tag");
        }
        out = Node::map();
        std::set<std::string> seen;
        void* iter = nullptr;
        while (fy_node_pair* pair = fy_node_mapping_iterate(n, &iter)) {
          std::string key;
          fy_node* keyNode = fy_node_pair_key(pair);
          if (!keyText(keyNode, key)) return false;
          // By value: 'a' repeats a, and so does an alias to either.
          if (!seen.insert(key).second) return fail(keyNode, "duplicate key");
          size_t keyParts = parts + dottedParts(key);
          if (keyParts > kMaxNameParts) {
            return fail(keyNode != nullptr ? keyNode : n, kTooManyParts);
          }
          out.members.emplace_back(std::move(key), Node());
          if (!convert(fy_node_pair_value(pair), depth + 1, keyParts, via,
                       out.members.back().second)) {
            return false;
          }
        }
        return true;
      }
    }
    return fail(n, "unexpected node");
  }

  const std::string& error() const { return error_; }

 private:
  bool keyText(fy_node* k, std::string& key) {
    if (k == nullptr) return true;  // an empty key
    if (fy_node_is_alias(k)) {
      if (++aliasVisits_ > kAliasBudget) return overBudget(k);
      fy_node* target = fy_node_resolve_alias(k);
      if (target == nullptr) return fail(k, "unknown or recursive alias");
      k = target;
    }
    if (fy_node_get_type(k) != FYNT_SCALAR) return fail(k, "a mapping key must be a scalar");
    key = scalarText(k, source_);
    return true;
  }

  bool overBudget(fy_node* at) {
    return fail(at, "aliases expand to more than " + std::to_string(kAliasBudget) + " nodes");
  }

  bool fail(fy_node* n, std::string_view what) {
    error_ = nodePosition(n);
    error_ += what;
    return false;
  }

  std::string_view source_;
  int aliasVisits_ = 0;
  std::string error_;
};

}  // namespace

base::Result<Node> parseYaml(std::string_view content) {
  if (std::string fault = characterFault(content); !fault.empty()) return base::Error::make(fault);

  fy_diag_cfg diagCfg;
  fy_diag_cfg_default(&diagCfg);
  diagCfg.fp = nullptr;
  diagCfg.output_fn = discardOutput;
  diagCfg.colorize = false;
  std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&diagCfg));
  if (!diag) return base::Error::make("cannot create the YAML parser");
  fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg parseCfg{};
  parseCfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_ALLOW_DUPLICATE_KEYS);
  parseCfg.diag = diag.get();
  std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&parseCfg));
  if (!parser || fy_parser_set_string(parser.get(), content.data(), content.size()) != 0) {
    return base::Error::make("cannot create the YAML parser");
  }

  fy_document* doc = fy_parse_load_document(parser.get());
  auto destroyDoc = [&](fy_document* d) { fy_parse_document_destroy(parser.get(), d); };
  std::unique_ptr<fy_document, decltype(destroyDoc)> owned(doc, destroyDoc);
  if (doc == nullptr) {
    // An error diagnostic fails the file even without a stream error.
    void* iter = nullptr;
    while (fy_diag_error* e = fy_diag_errors_iterate(diag.get(), &iter)) {
      if (e->type < FYET_ERROR) continue;
      return base::Error::make(position(e->line, e->column) + messageKind(e->msg ? e->msg : ""));
    }
    if (fy_parser_get_stream_error(parser.get())) return base::Error::make("syntax error");
    return Node::null();  // empty or comments only
  }

  fy_node* root = fy_document_root(doc);
  Walker walker(content);
  Node tree;
  if (!walker.convert(root, 0, 0, nullptr, tree)) return base::Error::make(walker.error());
  if (tree.kind != Node::Kind::Map && tree.kind != Node::Kind::Null) {
    return base::Error::make(nodePosition(root) + "the top level is not a mapping");
  }
  return tree;
}

}  // namespace config
