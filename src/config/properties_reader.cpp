#include "config/readers.h"

// This syntax is not supported yet: fail clearly rather than read it wrongly.
Result<Node> parseProperties(std::string_view) {
  return Error::make("properties configuration files are not supported yet");
}
