#include "config/readers.h"

// This syntax is not supported yet: fail clearly rather than read it wrongly.
Result<Node> parseToml(std::string_view) {
  return Error::make("toml configuration files are not supported yet");
}
