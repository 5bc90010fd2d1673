// The keys of one INI or properties file in the order they first appear,
// each with its value and the line that set it: a key written again keeps
// its place and takes the later value and line. Values and lines stand in
// two vectors, as expandReferences takes them.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace config {

template <typename Key>
class KeyedValues {
 public:
  void set(Key key, std::string value, size_t line) {
    auto [at, added] = index_.try_emplace(key, keys_.size());
    if (added) {
      keys_.push_back(std::move(key));
      values_.push_back(std::move(value));
      lines_.push_back(line);
    } else {
      values_[at->second] = std::move(value);
      lines_[at->second] = line;
    }
  }

  // The place of key, or -1 when it was never set.
  template <typename K>
  int find(const K& key) const {
    auto at = index_.find(key);
    return at == index_.end() ? -1 : static_cast<int>(at->second);
  }

  size_t size() const { return keys_.size(); }
  const Key& key(size_t i) const { return keys_[i]; }
  const std::vector<std::string>& values() const { return values_; }
  const std::vector<size_t>& lines() const { return lines_; }

 private:
  std::map<Key, size_t, std::less<>> index_;
  std::vector<Key> keys_;
  std::vector<std::string> values_;
  std::vector<size_t> lines_;
};

}  // namespace config
