#include "config/nested_keys.h"

#include <utility>

std::vector<std::string> splitDots(std::string_view name) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t dot = name.find('.', start);
    parts.emplace_back(name.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

Node& childMap(Node& map, const std::string& key) {
  for (auto& [name, child] : map.members) {
    if (name != key) continue;
    if (child.kind != Node::Kind::Map) child = Node::map();
    return child;
  }
  map.members.emplace_back(key, Node::map());
  return map.members.back().second;
}

Node& mapAt(Node& root, const std::vector<std::string>& path) {
  Node* node = &root;
  for (const std::string& part : path) node = &childMap(*node, part);
  return *node;
}

void setLeaf(Node& map, const std::string& key, Node value) {
  for (auto& [name, child] : map.members) {
    if (name != key) continue;
    if (child.kind != Node::Kind::Map) child = std::move(value);
    return;
  }
  map.members.emplace_back(key, std::move(value));
}
