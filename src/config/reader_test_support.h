// For the reader tests: a Node tree written out compactly, so a table of
// cases can state a whole expected tree in one string:
//   {key: "text", n: 3306 float64, i: 7 int64, b: true, l: [1 int], z: null,
//    d: date(2024-01-02)}
#pragma once

#include <fmt/format.h>

#include <string>

#include "base/quote.h"
#include "config/tree.h"

inline std::string dumpNode(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::String:
      return ::quoted(n.text);
    case Node::Kind::Bool:
      return n.boolean ? "true" : "false";
    case Node::Kind::Int:
      return fmt::format("{} {}", n.integer, n.typeName);
    case Node::Kind::Float:
      return fmt::format("{} {}", n.number, n.typeName);
    case Node::Kind::Other:
      return n.typeName + "(" + n.text + ")";
    case Node::Kind::List: {
      std::string out = "[";
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out += ", ";
        out += dumpNode(n.items[i]);
      }
      return out + "]";
    }
    case Node::Kind::Map: {
      std::string out = "{";
      for (size_t i = 0; i < n.members.size(); ++i) {
        if (i) out += ", ";
        out += n.members[i].first + ": " + dumpNode(n.members[i].second);
      }
      return out + "}";
    }
  }
  return "?";
}

struct ReaderCase {
  const char* name;
  const char* content;
  const char* want;  // dumpNode of the tree, or the exact error text
};
