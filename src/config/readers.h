// One reader per configuration syntax. Each parses a whole file's contents
// into a Node tree (a Map at the top) or fails with the parser's message,
// which names the line; loadConfig puts "While parsing config: " before it.
// Keys come back as written: lower-casing is loadConfig's.
#pragma once

#include <string_view>

#include "base/error.h"
#include "config/tree.h"

namespace config {

base::Result<Node> parseYaml(std::string_view content);
base::Result<Node> parseJson(std::string_view content);
base::Result<Node> parseToml(std::string_view content);
base::Result<Node> parseIni(std::string_view content);
base::Result<Node> parseProperties(std::string_view content);
base::Result<Node> parseHcl(std::string_view content);
base::Result<Node> parseDotenv(std::string_view content);

}  // namespace config
