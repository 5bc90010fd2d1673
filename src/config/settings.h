// From a parsed file to the settings tree that decode reads.
//
// Every key is a dotted path in lower case. A key's value is looked up in
// the file first, trying the longest dotted prefix as one key at each level
// (so a top-level "server.addr" wins over "addr" inside "server"), then in
// the defaults. A null counts as absent; a section that is a scalar or a
// list hides the keys below it from the defaults too. Absent keys are left
// out of the tree.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/tree.h"

namespace config {

// Lower-cases every mapping key at every depth and sorts each mapping's
// members by key, which settingsTree relies on. When two keys of one mapping
// then collide, the later one in the file wins.
void lowerCaseKeys(Node& node);

using Defaults = std::vector<std::pair<std::string, std::string>>;  // dotted key, text

// file: a Map passed through lowerCaseKeys. wanted: keys looked up even when the file lacks
// them (the fields of Config).
Node settingsTree(const Node& file, const Defaults& defaults,
                  const std::vector<std::string>& wanted);

}  // namespace config
