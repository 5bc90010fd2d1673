// Decodes the settings tree into a Config. Every field is visited; all
// faults are collected into one error, "N error(s) decoding:\n\n* ...", its
// entries sorted. The database password never appears in an error.
#pragma once

#include "base/error.h"
#include "config/config.h"
#include "config/tree.h"

namespace config {

// settings: the tree from settingsTree.
base::Result<Config> decodeConfig(const Node& settings);

// The text a scalar field takes; false for a list, a mapping, a null or an
// Other value.
bool scalarText(const Node& value, std::string& out);

}  // namespace config
