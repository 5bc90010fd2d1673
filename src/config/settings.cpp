#include "config/settings.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>

#include "config/nested_keys.h"

namespace config {

namespace {

// Members are kept sorted by key (see lowerCaseKeys), so lookups stay cheap
// even for very large files.
auto memberPosition(Node& map, std::string_view key) {
  return std::lower_bound(map.members.begin(), map.members.end(), key,
                          [](const auto& m, std::string_view k) { return m.first < k; });
}

Node* findMember(Node& map, std::string_view key) {
  auto it = memberPosition(map, key);
  return it != map.members.end() && it->first == key ? &it->second : nullptr;
}

const Node* findMember(const Node& map, std::string_view key) {
  return findMember(const_cast<Node&>(map), key);
}

bool present(const Node* n) {
  return n != nullptr && n->kind != Node::Kind::Null;
}

std::vector<std::string> splitKey(std::string_view key) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = key.find('.', start);
    parts.emplace_back(key.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

std::string joinKey(std::span<const std::string> parts) {
  std::string key;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) key += '.';
    key += parts[i];
  }
  return key;
}

// For each map of the file, the most dotted parts any of its keys has: no
// longer prefix of a path can name one of its members, so the search below
// tries a handful of prefixes per level instead of every one.
using WidestKeys = std::unordered_map<const Node*, size_t>;

void collectWidest(const Node& map, WidestKeys& widest) {
  size_t most = 0;
  for (const auto& [key, value] : map.members) {
    most = std::max(most, dottedParts(key));
    if (value.kind == Node::Kind::Map) collectWidest(value, widest);
  }
  widest[&map] = most;
}

// The file's value for path: at each level the longest dotted prefix first.
const Node* searchWithPrefixes(const Node& map, std::span<const std::string> path,
                               const WidestKeys& widest) {
  for (size_t i = std::min(path.size(), widest.at(&map)); i > 0; --i) {
    const Node* next = findMember(map, joinKey(path.first(i)));
    if (!present(next)) continue;
    if (i == path.size()) return next;
    if (next->kind == Node::Kind::Map) {
      if (const Node* found = searchWithPrefixes(*next, path.subspan(i), widest)) return found;
    }
  }
  return nullptr;
}

// Plain nested lookup, one path element per level.
const Node* searchNested(const Node& map, std::span<const std::string> path) {
  const Node* next = findMember(map, path.front());
  if (!present(next)) return nullptr;
  if (path.size() == 1) return next;
  if (next->kind != Node::Kind::Map) return nullptr;
  return searchNested(*next, path.subspan(1));
}

// True when a proper prefix of path holds a value that is not a mapping.
bool shadowed(const Node& map, std::span<const std::string> path) {
  for (size_t i = 1; i < path.size(); ++i) {
    const Node* parent = searchNested(map, path.first(i));
    if (parent == nullptr) return false;
    if (parent->kind != Node::Kind::Map) return true;
  }
  return false;
}

// Sets path to value, turning missing or non-mapping intermediates into
// mappings.
void insertAt(Node& root, std::span<const std::string> path, const Node& value) {
  Node* map = &root;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    Node* next = findMember(*map, path[i]);
    if (next == nullptr) {
      next = &map->members.emplace(memberPosition(*map, path[i]), path[i], Node::map())->second;
    } else if (next->kind != Node::Kind::Map) {
      *next = Node::map();
    }
    map = next;
  }
  auto it = memberPosition(*map, path.back());
  if (it != map->members.end() && it->first == path.back()) {
    it->second = value;
  } else {
    map->members.emplace(it, path.back(), value);
  }
}

// Every key path in the file; a path ends at the first value that is not a
// non-empty mapping.
void collectKeys(const Node& map, const std::string& prefix, std::set<std::string>& keys) {
  for (const auto& [key, value] : map.members) {
    std::string path = prefix.empty() ? key : prefix + "." + key;
    if (value.kind == Node::Kind::Map) {
      collectKeys(value, path, keys);
    } else {
      keys.insert(std::move(path));
    }
  }
}

}  // namespace

void lowerCaseKeys(Node& node) {
  for (Node& item : node.items) lowerCaseKeys(item);
  if (node.kind != Node::Kind::Map) return;
  for (auto& [key, value] : node.members) {
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lowerCaseKeys(value);
  }
  // Sorted by key, and of keys that now collide the later one in the file
  // wins: stable_sort keeps file order among equals, and the last is kept.
  auto& m = node.members;
  std::stable_sort(m.begin(), m.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t out = 0;
  for (size_t i = 0; i < m.size(); ++i) {
    if (i + 1 < m.size() && m[i + 1].first == m[i].first) continue;
    if (out != i) m[out] = std::move(m[i]);
    ++out;
  }
  m.erase(m.begin() + static_cast<std::ptrdiff_t>(out), m.end());
}

Node settingsTree(const Node& file, const Defaults& defaults,
                  const std::vector<std::string>& wanted) {
  Node defaultTree = Node::map();
  std::set<std::string> keys;
  for (const auto& [key, text] : defaults) {
    insertAt(defaultTree, splitKey(key), Node::string(text));
    keys.insert(key);
  }
  keys.insert(wanted.begin(), wanted.end());
  collectKeys(file, "", keys);
  WidestKeys widest;
  collectWidest(file, widest);

  // Sorted order puts a key before the keys below it, so a deeper setting
  // replaces a scalar written for its section.
  Node tree = Node::map();
  for (const std::string& key : keys) {
    std::vector<std::string> path = splitKey(key);
    const Node* value = searchWithPrefixes(file, path, widest);
    if (value == nullptr && !shadowed(file, path)) value = searchNested(defaultTree, path);
    if (value != nullptr) insertAt(tree, path, *value);
  }
  return tree;
}

}  // namespace config
