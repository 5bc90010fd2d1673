#include "config/readers.h"

// This syntax is not supported yet: fail clearly rather than read it wrongly.
Result<Node> parseHcl(std::string_view) {
  return Error::make("hcl configuration files are not supported yet");
}
