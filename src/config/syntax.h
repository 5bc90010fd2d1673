// Which reader parses a configuration file: chosen by the extension of the
// file name alone, compared exactly (lower case only).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/tree.h"

namespace config {

using ConfigReader = base::Result<Node> (*)(std::string_view content);

// The characters after the last '.' of the last path component; empty when
// that component has no dot or ends in one.
std::string_view configExtension(std::string_view path);

// nullptr when the extension names no supported syntax.
ConfigReader readerForExtension(std::string_view extension);

}  // namespace config
