// Nesting for the line-based syntaxes (INI sections, properties keys): a
// dotted name becomes maps inside maps. Where a name is both a value and a
// map (key "db" and key "db.port"), the map is kept, whatever the order, so
// no setting below it is lost. Members keep the order they first appear in.
// Built in time linear in the number of names; single-threaded.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/tree.h"

namespace config {

// More parts than this in one key path is a parse error in every syntax: the
// parts of a key and of every key it sits in, each split at its dots, as the
// settings tree will nest them. It bounds the depth of the tree that every
// later step walks recursively.
constexpr size_t kMaxNameParts = 100;
// The kind of that parse error, after the reader's position.
inline constexpr std::string_view kTooManyParts = "too many parts in a dotted key";

// The parts of a name split at each dot ("a..b" gives a, "", b).
std::vector<std::string> splitDots(std::string_view name);
// How many parts splitDots gives, without splitting.
size_t dottedParts(std::string_view name);

class NestedKeys {
 public:
  NestedKeys();
  ~NestedKeys();
  NestedKeys(const NestedKeys&) = delete;
  NestedKeys& operator=(const NestedKeys&) = delete;

  // The map at path exists (an empty one if nothing else is put there).
  void addMap(const std::vector<std::string>& path);
  // The text value at path; a later value for the same path replaces it.
  void setText(const std::vector<std::string>& path, std::string value);
  // The whole tree, a Map at the top.
  Node toNode() const;

 private:
  struct Branch;
  Branch& mapAt(const std::vector<std::string>& path, size_t parts);
  std::unique_ptr<Branch> root_;
};

}  // namespace config
