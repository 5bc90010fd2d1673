// Shared body of the configuration reader fuzz targets: any input either
// parses into a map or fails with a message that starts with its position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/readers.h"

inline int fuzzConfigReader(base::Result<config::Node> (*parse)(std::string_view),
                            const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  base::Result<config::Node> result = parse(input);
  bool sound = result.ok() ? result.value.kind == config::Node::Kind::Map
                           : result.error.text().rfind("line ", 0) == 0;
  if (!sound) __builtin_trap();
  return 0;
}
