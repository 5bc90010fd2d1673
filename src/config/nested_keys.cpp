/*
 * Splits dotted names and builds nested maps from the parts. addMap and setText walk down from the
 * root through mapAt, creating absent branches on the way; toNode then copies the branches into a
 * Node tree and leaves them unchanged. A branch stores maps and texts apart, so a name used as
 * both is settled only in toNode.
 */
#include "config/nested_keys.h"

#include <algorithm>
#include <utility>

namespace config {

struct NestedKeys::Branch {
  std::vector<std::string> order;  // every key, in first appearance
  std::unordered_map<std::string, std::unique_ptr<Branch>> maps;
  std::unordered_map<std::string, std::string> texts;

  Branch& child(const std::string& key) {
    std::unique_ptr<Branch>& slot = maps[key];
    if (!slot) {
      slot = std::make_unique<Branch>();
      // A key already held as text has its place in order; a second entry would make toNode emit
      // it twice.
      if (texts.count(key) == 0) order.push_back(key);
    }
    return *slot;
  }

  void text(const std::string& key, std::string value) {
    bool added = texts.insert_or_assign(key, std::move(value)).second;
    if (added && maps.count(key) == 0) order.push_back(key);
  }

  Node toNode() const {
    Node node = Node::map();
    for (const std::string& key : order) {
      auto map = maps.find(key);
      node.members.emplace_back(
          key, map != maps.end() ? map->second->toNode() : Node::string(texts.at(key)));
    }
    return node;
  }
};

std::vector<std::string> splitDots(std::string_view name) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t dot = name.find('.', start);
    // Without a further dot the count is huge and substr cuts it at the end of the name. An empty
    // name thus gives one empty part, in step with dottedParts.
    parts.emplace_back(name.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

size_t dottedParts(std::string_view name) {
  return static_cast<size_t>(std::count(name.begin(), name.end(), '.')) + 1;
}

NestedKeys::NestedKeys() : root_(std::make_unique<Branch>()) {}
NestedKeys::~NestedKeys() = default;

// parts must not exceed path.size(); 0 gives the root.
NestedKeys::Branch& NestedKeys::mapAt(const std::vector<std::string>& path, size_t parts) {
  Branch* branch = root_.get();
  for (size_t i = 0; i < parts; ++i) branch = &branch->child(path[i]);
  return *branch;
}

void NestedKeys::addMap(const std::vector<std::string>& path) {
  mapAt(path, path.size());
}

void NestedKeys::setText(const std::vector<std::string>& path, std::string value) {
  // An empty path has no last part to serve as the key, and size() - 1 would wrap around.
  if (path.empty()) return;
  mapAt(path, path.size() - 1).text(path.back(), std::move(value));
}

Node NestedKeys::toNode() const {
  return root_->toNode();
}

}  // namespace config
