#include "config/readers.h"

// This syntax is not supported yet: fail clearly rather than read it wrongly.
Result<Node> parseJson(std::string_view) {
  return Error::make("json configuration files are not supported yet");
}
