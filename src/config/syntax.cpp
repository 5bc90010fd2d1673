/*
 * Takes the extension from a path and finds its parser by a linear scan of a fixed table, in which
 * several spellings can share one reader.
 */
#include "config/syntax.h"

#include "config/readers.h"

namespace config {

std::string_view configExtension(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;) {
    // A slash ends the search, so a dot in a directory name never counts: "conf.d/app" gives an
    // empty extension.
    if (path[i] == '/') break;
    if (path[i] == '.') return path.substr(i + 1);
  }
  return {};
}

ConfigReader readerForExtension(std::string_view extension) {
  static constexpr struct {
    std::string_view extension;
    ConfigReader reader;
  } kTable[] = {
      {"yaml", parseYaml},        {"yml", parseYaml},        {"json", parseJson},
      {"toml", parseToml},        {"ini", parseIni},         {"properties", parseProperties},
      {"props", parseProperties}, {"prop", parseProperties}, {"hcl", parseHcl},
      {"tfvars", parseHcl},       {"dotenv", parseDotenv},   {"env", parseDotenv},
  };
  for (const auto& row : kTable) {
    if (row.extension == extension) return row.reader;
  }
  return nullptr;
}

}  // namespace config
