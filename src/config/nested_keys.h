// Nesting for the line-based syntaxes (INI sections, properties keys): a
// dotted name becomes maps inside maps. Where a name is both a value and a
// map (key "db" and key "db.port"), the map is kept, whatever the order, so
// no setting below it is lost.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/tree.h"

// The parts of a name split at each dot ("a..b" gives a, "", b).
std::vector<std::string> splitDots(std::string_view name);
// The map under key in map, created or replacing a value there.
Node& childMap(Node& map, const std::string& key);
// The map at path below root, created as needed.
Node& mapAt(Node& root, const std::vector<std::string>& path);
// Sets key in map to value unless a map is already there.
void setLeaf(Node& map, const std::string& key, Node value);
